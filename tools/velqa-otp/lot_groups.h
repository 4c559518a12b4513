#pragma once
// The lot split into groups (lot --group-by KEY[,KEY]): yield, block verdicts, check outcomes
// and the distribution of every quantity per group, mergeable like the rest of the statistics.
//
// A key is `production_date` (the module information's date bytes, "YY/MM/DD" as the row
// writes them), `golden` (the golden codes, as goldenText writes them) or `directory` (the
// directory of the input's key: the path below the walked directory, or as given or listed;
// "." for a file at the top), or, with lot --manifest, a column of the manifest (its cell as
// written). Several keys: the group is their tuple. A dump without the value (not judged, its
// block invalid, no manifest row joined, or the cell empty) is in the group "(none)" for that
// key.
//
// At most kMaxGroups groups are kept apart: those of the smallest keys (byte order). A group
// that would pass the bound is pooled into one group named kPooledName and counted there; a
// key once pooled stays pooled, so what is kept does not depend on the order of the dumps or of
// merges (as the golden table's). Each group's histograms use bins kGroupBinFactor times the
// lot's (kGroupBinFactor codes, or steps of the quantity), kept sparse: about 16 bytes per bin
// holding values.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/common/statistics.h"
#include "tools/model/outcome.h"
#include "tools/model/verdict.h"
#include "otp/layout.h"

namespace velqa::tools {

struct ModuleRow;
struct Quantity;

// The keys of --group-by, as given ("directory", "production_date"); empty: no groups.
using GroupBy = std::vector<std::string>;

// "KEY[,KEY]": each a built-in key or one of `columns` (a manifest's), at most once; throws
// ToolError saying why not, and for a column named as a built-in key.
GroupBy parseGroupBy(const std::string &text, const std::vector<std::string> &columns = {});
// The keys of "KEY[,KEY]", none empty and none twice, whatever they name; throws ToolError.
GroupBy splitGroupBy(const std::string &text);
// A key of --group-by that is no built-in one: a manifest's column.
bool isManifestGroupKey(std::string_view key);
// "production_date,directory"; "" for none.
std::string groupByText(const GroupBy &by);

// A group's key: one part per key of --group-by, each ending in a NUL (so that keys compare
// part by part and a part of one key cannot run into the next).
std::string groupKeyOf(const GroupBy &by, const ModuleRow &row);
std::vector<std::string> groupKeyParts(std::string_view key);

// The counts of one group's values on bins kGroupBinFactor times the lot's, by bin.
class SparseBins {
public:
	void add(std::uint32_t bin, std::uint64_t count = 1);
	void merge(const SparseBins &o);
	const std::vector<std::pair<std::uint32_t, std::uint64_t>> &bins() const { return bins_; }
	std::uint64_t count() const { return n_; }
	// The bin at which the nearest-rank percentile p (0 to 100) falls; none without values.
	std::optional<std::uint32_t> percentileBin(double p) const;

private:
	std::vector<std::pair<std::uint32_t, std::uint64_t>> bins_; // by bin
	std::uint64_t n_ = 0;
	std::int64_t shift_ = 0; // the last bin added less its place: where the next may be
};

inline constexpr std::uint32_t kGroupBinFactor = 4;

struct GroupQuantity {
	Moments moments;
	SparseBins bins;
};

struct LotGroup {
	std::string key;
	std::uint64_t dumps = 0, unreadable = 0, passed = 0, failed = 0;
	std::array<PerVerdict<std::uint64_t>, otp::kBlockCount> blockVerdicts{};
	PerCheck<PerOutcome<std::uint64_t>> checkOutcomes{};
	std::vector<GroupQuantity> quantities; // as the lot's

	std::uint64_t readable() const { return dumps - unreadable; }
	void merge(const LotGroup &o);
};

class LotGroups {
public:
	static constexpr std::size_t kMaxGroups = 256;
	static constexpr const char *kPooledName = "(other groups)";

	// The group of `key` for a dump about to be added, created when new; the pooled group
	// when the key falls past the bound.
	LotGroup &at(const std::string &key, std::size_t quantities);
	// Adds a group made elsewhere (a merge, a partial), by its key.
	void add(const LotGroup &g);
	void merge(const LotGroups &o);

	// Kept groups, by key.
	const std::vector<LotGroup> &groups() const { return groups_; }
	// The groups pooled past the bound (key empty), with no dump while none was.
	const LotGroup &pooled() const { return pooled_; }
	LotGroup &pooled() { return pooled_; }

private:
	LotGroup &pool(std::size_t quantities);
	std::vector<LotGroup> groups_;
	LotGroup pooled_;
};

// The bin of a group's histogram a value falls in, from the key the lot's bins counted it at
// (on the grid): over kGroupBinFactor; and the value at which such a bin begins.
inline std::uint32_t groupBinOfKey(std::size_t lotKey)
{
	return std::uint32_t(lotKey / kGroupBinFactor);
}
double groupBinValue(const Quantity &q, std::uint32_t bin);

// The Cpk subgroup of a dump of day `day` in group `key`: the day in the high bits, a 39-bit
// hash of the key (FNV-1a) below, so that the smallest subgroups kept are the earliest days.
std::uint64_t groupSubgroup(std::uint64_t day, const std::string &key);

} // namespace velqa::tools
