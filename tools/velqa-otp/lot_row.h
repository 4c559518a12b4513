#pragma once
// One dump of a lot: read, judged against the limits by the one judge, and written as one row
// of CSV or one line of NDJSON: the judge's result flattened into columns. Both formats come from one list of columns, so they always agree.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/file_io.h"
#include "tools/common/lsc_stats.h"
#include "tools/model/module_result.h"
#include "tools/velqa-otp/lot_groups.h"
#include "tools/velqa-otp/lot_limits.h"
#include "tools/velqa-otp/lot_manifest.h"

namespace velqa::tools {

struct ModuleRow {
	std::uint64_t index = 0; // position in the input, from 1
	std::string path;        // as given
	std::string key;         // the input's key: the path below the walked directory, or as
	                         // given or listed (LotInputs)
	std::string error;       // why the dump could not be used; empty when it could
	std::string sha256;      // of the dump's bytes; empty when they could not be read
	ModuleResult result;     // the judge's, when the dump could be used
	bool notADump = false;   // the error: the file is too short or of another format
	Provenance provenance;   // its manifest row, when the run has a manifest

	bool readable() const { return error.empty(); }
	bool pass() const { return readable() && result.pass(); }
	const Finding &check(CheckId id) const { return result.finding(id); }
	bool has(otp::BlockId id) const { return readable() && result.module.valid(id); }
};

struct LotSettings {
	Limits limits = Limits::defaults();
	Grid grid;
	GroupBy groupBy;                    // lot --group-by
	const Manifest *manifest = nullptr; // the rows' provenance; null: none
};

// Fills `row` (reused from dump to dump) from the bytes of one dump.
void evaluateDump(const std::vector<std::uint8_t> &dump, const LotSettings &settings,
                  ModuleRow &row);
// Joins `row`, judged, to its row of `manifest` (null: none) by the input's `key` (the key
// LotInputs gives) or by the module's ID, as the manifest is keyed.
void joinManifest(const Manifest *manifest, std::string_view key, ModuleRow &row);
// Makes `row` the row of a dump that could not be used.
void markUnreadable(ModuleRow &row, std::string error);

// The row of one input as a lot makes it, whatever becomes of it: the file at `row.path`
// read into `buffer` (reused) and judged, or the reason it could not be used (notADump for a
// file of another format); `opened`, the path opened ahead (see openInputAhead), left open.
// Never throws for a bad input.
void evaluateFile(std::vector<std::uint8_t> &buffer, const LotSettings &settings, ModuleRow &row,
                  int opened = -1);
// The same for bytes a caller read itself, named by `row.path`.
void evaluateBytes(const std::vector<std::uint8_t> &bytes, const LotSettings &settings,
                   ModuleRow &row);

struct Column {
	std::string name;
	const char *type; // text, integer, real
	std::string meaning;
};
std::vector<Column> rowColumns();

// The cells of a row one at a time, in the columns' order, for a program that keeps them
// in its own types. A value the row does not have is empty text or nullopt.
class CellSink {
public:
	virtual ~CellSink() = default;
	virtual void text(std::string_view key, std::string_view value) = 0;
	virtual void integer(std::string_view key, std::optional<long long> value) = 0;
	virtual void real(std::string_view key, std::optional<float> value) = 0;
};
void visitCells(const ModuleRow &row, CellSink &sink);

// With a manifest, its columns come after the row's own: in the CSV under their names, in the
// NDJSON as one object "manifest" of them (null for a dump that joins no row).
void appendCsvHeader(std::string &out, const Manifest *manifest = nullptr);
void appendCsvRow(const ModuleRow &row, std::string &out);
// appendCsvRow(), and each cell to `also` as visitCells() gives it: one walk of the row for a
// program that keeps both.
void appendCsvRow(const ModuleRow &row, std::string &out, CellSink &also);
// An NDJSON row begins with the document fields (schema, schema_version, tool, tool_version),
// then the columns.
void appendJsonRow(const ModuleRow &row, std::string &out);

// RFC 4180: a field with a comma, a quote or a line break is quoted, its quotes doubled. A text
// cell a spreadsheet would run as a formula (beginning with =, +, -, @, a tab or a carriage
// return) is written with a leading apostrophe, and so is one that begins with an apostrophe:
// one leading apostrophe taken off any cell gives the text. Numbers are not text cells and stay
// as they are (-0.25).
void appendCsvField(std::string &out, std::string_view text);
// A cell of text as utf8Text gives it: a NUL, which a listed name can hold and a CSV reader
// cannot, written as \x00 by utf8Text's rule; then appendCsvField.
void appendCsvText(std::string &out, std::string_view text);
// A JSON string literal of valid UTF-8 text.
void appendJsonString(std::string &out, std::string_view text);

} // namespace velqa::tools
