#pragma once
// A lot's manifest: where each module came from (station, line, fixture, light source, time,
// whatever the factory records), as a CSV file with a header row, joined to the dumps.
//
// The join's key is the first of these columns the header has:
//   path       the dump's key as --shard takes it: its path below the directory operand walked
//              ("b/x.bin" for "/mnt/lot/b/x.bin" walked from "/mnt/lot"), or as given or
//              listed; compared byte for byte;
//   module_id  the module information's ID as the row writes it, 16 hex digits (either case);
//              every dump of the ID joins the row, and a dump without a valid module
//              information block joins none.
// A manifest with neither is refused. The key's column is the row's own and is not repeated;
// every other column is carried into each row, as text, after the row's own columns (CSV) or
// in its "manifest" object (NDJSON). A column named as one of the row's is refused, and so is
// a key that appears twice (naming both lines) or is empty.
//
// A column `time` holds when the module was tested, ISO 8601: YYYY-MM-DD, optionally followed
// by T (or a space) and hh:mm, :ss, a fraction of a second, and Z or an offset (+hh:mm, -hh:mm,
// +hhmm, +hh). Its day is the date as written (the station's own calendar day); its instant is
// the time with the offset taken off (no offset: read as UTC). An empty cell is no time.
//
// Memory: the file's bytes (its cells' text is kept in the buffer it was read into), four bytes
// a cell, four bytes a row for its line, eight to sixteen a row for the index on the key, eight
// more a row when joined by module ID and sixteen more when there is a time column; and, while
// the lot runs, one byte a row to count the dumps that joined it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/csv_input.h"

namespace velqa::tools {

// The largest manifest read: some ten million rows of a hundred bytes.
inline constexpr std::size_t kMaxManifestBytes = std::size_t{ 1 } << 30;

enum class ManifestKey { Path, ModuleId };

struct ManifestTime {
	std::int32_t day;       // days since 1970-01-01 of the date as written
	std::int64_t instantMs; // milliseconds since 1970-01-01T00:00Z
	bool operator==(const ManifestTime &) const = default;
};

// An ISO 8601 time as the time column takes it; nullopt when it is not one.
std::optional<ManifestTime> parseManifestTime(std::string_view text);

class Manifest {
public:
	static constexpr std::uint32_t kNoRow = UINT32_MAX;
	static constexpr std::string_view kTimeColumn = "time";

	// The table `table` read from `source`, joined on its key, indexed on up to `jobs`
	// threads; `rowColumns` are the names of the row's own columns. Throws ToolError
	// "SOURCE:LINE: reason" (or "SOURCE: reason").
	Manifest(CsvTable table, std::string source, const std::vector<std::string> &rowColumns,
	         unsigned jobs = 1);

	const std::string &source() const { return source_; }
	ManifestKey key() const { return key_; }
	// The columns carried into the rows: all but the key's, in the file's order.
	const std::vector<std::string> &columns() const { return columns_; }
	// The index in columns() of `name`, or nullopt.
	std::optional<std::size_t> column(std::string_view name) const;
	std::size_t rows() const { return table_.rows(); }
	std::uint32_t line(std::uint32_t row) const { return table_.line(row); }

	// The row of a key, or kNoRow. Safe from any number of threads at once. The row after
	// `previous` (the row the caller joined last) is looked at first: where the manifest lists
	// the dumps in the order they come, each joins in one comparison.
	std::uint32_t findPath(std::string_view path, std::uint32_t previous = kNoRow) const;
	std::uint32_t findModuleId(std::uint64_t id) const;

	std::string_view cell(std::uint32_t row, std::size_t column) const
	{
		return table_.cell(row, carried_[column]);
	}
	bool hasTime() const { return !times_.empty(); }
	std::optional<ManifestTime> time(std::uint32_t row) const;

	// What it holds, in bytes.
	std::size_t bytes() const;

private:
	std::uint64_t keyHash(std::uint32_t row) const;
	// Puts `row` in the index, safe from any number of threads at once: kNoRow, or the row
	// whose key it has, which is there already.
	std::uint32_t place(std::uint32_t row);
	std::uint32_t find(std::uint64_t hash, auto same) const;

	CsvTable table_;
	std::string source_;
	ManifestKey key_;
	std::size_t keyColumn_;
	std::vector<std::string> columns_;
	std::vector<std::size_t> carried_; // the table's column of each of columns_
	PartsVector<std::uint64_t> ids_;   // by row, when joined by module ID
	PartsVector<std::uint32_t> slots_; // open addressing: row + 1, 0 empty
	PartsVector<ManifestTime> times_;  // by row, when there is a time column; day
	                                   // INT32_MIN for an empty cell
};

// The manifest at `path` ("-": standard input), read below kMaxManifestBytes and parsed on up
// to `jobs` threads.
Manifest readManifest(const std::string &path, const std::vector<std::string> &rowColumns,
                      unsigned jobs = 1);

// Where a dump came from: its manifest row, if the run has a manifest and the dump joins one.
struct Provenance {
	const Manifest *manifest = nullptr; // null: the run has no manifest
	std::uint32_t row = Manifest::kNoRow;

	bool joined() const { return manifest && row != Manifest::kNoRow; }
	// The cell of column `name`: empty when the dump joins no row; nullopt when the manifest
	// has no such column (or there is none).
	std::optional<std::string_view> cell(std::string_view name) const
	{
		if (!manifest)
			return std::nullopt;
		const std::optional<std::size_t> c = manifest->column(name);
		if (!c)
			return std::nullopt;
		return joined() ? manifest->cell(row, *c) : std::string_view();
	}
	// The time column's value, when the dump joins a row that has one.
	std::optional<ManifestTime> time() const
	{
		return joined() ? manifest->time(row) : std::nullopt;
	}
};

} // namespace velqa::tools
