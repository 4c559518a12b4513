#pragma once
// One dump of a lot: read, judged against the limits by the one judge, and written as one row
// of CSV or one line of NDJSON: the judge's result flattened into columns. Both formats come from one list of columns, so they always agree.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/lsc_stats.h"
#include "tools/model/module_result.h"
#include "tools/velqa-otp/lot_limits.h"

namespace velqa::tools {

struct ModuleRow {
	std::uint64_t index = 0; // position in the input, from 1
	std::string path;        // as given
	std::string error;       // why the dump could not be used; empty when it could
	std::string sha256;      // of the dump's bytes; empty when they could not be read
	ModuleResult result;     // the judge's, when the dump could be used
	bool notADump = false;   // the error: the file is too short or of another format

	bool readable() const { return error.empty(); }
	bool pass() const { return readable() && result.pass(); }
	const Finding &check(CheckId id) const { return result.finding(id); }
	bool has(otp::BlockId id) const { return readable() && result.module.valid(id); }
};

struct LotSettings {
	Limits limits = Limits::defaults();
	Grid grid;
};

// Fills `row` (reused from dump to dump) from the bytes of one dump.
void evaluateDump(const std::vector<std::uint8_t> &dump, const LotSettings &settings,
                  ModuleRow &row);
// Makes `row` the row of a dump that could not be used.
void markUnreadable(ModuleRow &row, std::string error);

struct Column {
	std::string name;
	const char *type; // text, integer, real
	std::string meaning;
};
std::vector<Column> rowColumns();

void appendCsvHeader(std::string &out);
void appendCsvRow(const ModuleRow &row, std::string &out);
// An NDJSON row begins with the document fields (schema, schema_version, tool, tool_version),
// then the columns.
void appendJsonRow(const ModuleRow &row, std::string &out);

// RFC 4180: a field with a comma, a quote or a line break is quoted, its quotes doubled.
void appendCsvField(std::string &out, std::string_view text);
// A JSON string literal of valid UTF-8 text.
void appendJsonString(std::string &out, std::string_view text);

} // namespace velqa::tools
