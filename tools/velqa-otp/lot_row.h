#pragma once
// One dump of a lot: read, judged against the limits, and written as one row of CSV or one
// line of NDJSON. Both formats come from one list of columns, so they always agree.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/lsc_stats.h"
#include "tools/common/module_view.h"
#include "tools/velqa-otp/lot_limits.h"

namespace velqa::tools {

enum class CheckId : std::uint8_t {
	Blocks,
	WbRg,
	WbBg,
	WbGbGr,
	AfStroke,
	AfInfinity,
	AfMacro,
	AfStarting,
	LscCornerToCentre,
	LscMonotone,
};
inline constexpr int kCheckCount = 10;

struct CheckInfo {
	const char *key;   // in column names: check_<key>
	const char *title; // for people
};
extern const CheckInfo kChecks[kCheckCount];

// Skip: the block the check reads is not valid, or no limit is set.
enum class Outcome : std::uint8_t { Pass, Fail, Skip };
const char *outcomeName(Outcome o);

struct CheckResult {
	Outcome outcome = Outcome::Skip;
	std::string reason;
	// How bad the module is on this check, higher worse, for the lot's worst modules: the
	// value over an upper limit, the distance past a range in units of its width, a count.
	double badness = 0;
};

// The block verdicts as the rows and statistics name them.
const char *verdictKey(Verdict v);

struct ModuleRow {
	std::uint64_t index = 0; // position in the input, from 1
	std::string path;        // as given
	std::string error;       // why the dump could not be used; empty when it could
	std::string sha256;      // of the dump's bytes; empty when they could not be read

	std::array<BlockState, otp::kBlockCount> blocks{};

	bool hasInfo = false;
	std::uint8_t mid = 0;
	std::uint64_t moduleId = 0; // the eight id bytes, first byte highest

	bool hasWb = false;
	std::array<std::uint16_t, 6> wbCodes{};
	std::array<float, 6> wbRatios{};    // module r/g, b/g, gb/gr, golden r/g, b/g, gb/gr
	std::array<float, 3> wbDeviation{}; // |module - golden| / golden, as the plug-in has it

	bool hasAf = false;
	std::int16_t infinity = 0, macro = 0, starting = 0;
	std::int32_t stroke = 0; // macro - infinity, in full

	bool hasLsc = false;
	std::array<Plane, 4> lsc{};
	std::array<float, 4> lscCentre{}, lscCornerToCentre{};
	int lscNonMonotone = 0; // the most steps against the fall-off in any plane
	GridPoint opticalCentre;

	std::array<CheckResult, kCheckCount> checks;

	bool readable() const { return error.empty(); }
	bool pass() const;
	const CheckResult &check(CheckId id) const { return checks[static_cast<int>(id)]; }
};

struct LotSettings {
	Limits limits = Limits::defaults();
	Grid grid;
};

// A file shorter than the EEPROM's first region holds no image the host could have read.
inline constexpr std::size_t kMinDumpBytes = std::size_t(otp::kRegions[0].length);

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
