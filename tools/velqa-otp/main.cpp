// velqa-otp: inspect, check, compare and build EEPROM dumps of the Velqa module, and judge lots
// of them.

#include <cstdio>
#include <iostream>
#include <sstream>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "otp/decode.h"
#include "tools/common/file_io.h"
#include "tools/common/input_kind.h"
#include "tools/common/json_meta.h"
#include "tools/common/json_text.h"
#include "tools/common/lsc_stats.h"
#include "tools/common/dump_image.h"
#include "tools/common/text_format.h"
#include "tools/common/completion.h"
#include "tools/common/tool_error.h"
#include "tools/common/version.h"
#include "tools/velqa-otp/build_dump.h"
#include "tools/model/module_result.h"
#include "tools/writers/result_json.h"
#include "tools/velqa-otp/diff_dumps.h"
#include "tools/velqa-otp/lot.h"
#include "tools/velqa-otp/lot_limits.h"

namespace velqa::tools {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using otp::block;
using otp::BlockId;

std::string hex(unsigned v, int width = 4)
{
	return hexText(v, width);
}

// A dump decoded, and the SHA-256 of its bytes.
DecodedModule loadDump(const std::string &path, std::string &sha256)
{
	const std::vector<std::uint8_t> dump = readDump(path);
	sha256 = sha256Hex(dump);
	return decodeImage(imageFromDump(dump));
}

// inspect --------------------------------------------------------------

json blockJson(const BlockResult &s)
{
	const otp::Block &b = block(s.id);
	json j = { { "name", b.name },
		   { "image_offset", b.flagOffset },
		   { "eeprom_address", eepromAddress(b.flagOffset) },
		   { "data_length", b.length },
		   { "verdict", verdictInfo(s.verdict).key } };
	if (s.verdict != Verdict::Short) {
		j["flag"] = s.flag;
		j["stored_checksum"] = s.stored;
		j["computed_checksum"] = s.computed;
	}
	return j;
}

void printBlockTable(const std::string &path, const DecodedModule &v)
{
	std::printf("%s\n", path.c_str());
	std::printf("  %-20s %7s %6s %5s %7s %9s  %s\n", "block", "eeprom", "image", "flag",
	            "stored", "computed", "verdict");
	for (const BlockResult &s : v.blocks) {
		const otp::Block &b = block(s.id);
		const std::string verdict = verdictWords(s);
		if (s.verdict == Verdict::Short) {
			std::printf("  %-20s %7s %6d %5s %7s %9s  %s\n", b.name,
			            hex(eepromAddress(b.flagOffset)).c_str(), b.flagOffset, "-",
			            "-", "-", verdict.c_str());
			continue;
		}
		std::printf("  %-20s %7s %6d %5s %7s %9s  %s\n", b.name,
		            hex(eepromAddress(b.flagOffset)).c_str(), b.flagOffset,
		            hex(s.flag, 2).c_str(), hex(s.stored).c_str(), hex(s.computed).c_str(),
		            verdict.c_str());
	}
}

void progress(std::size_t done, std::size_t total)
{
	const int width = 40;
	const int filled = int(width * done / total);
	std::fprintf(stderr, "\r[%s%s] %zu/%zu", std::string(std::size_t(filled), '#').c_str(),
	             std::string(std::size_t(width - filled), '.').c_str(), done, total);
	if (done == total)
		std::fprintf(stderr, "\n");
}

int inspect(const std::vector<std::string> &dumps, bool asJson)
{
	const bool many = dumps.size() > 1;
	const bool bar = dumps.size() >= 10 && isatty(STDERR_FILENO) && !asJson;
	// The JSON document streams, one dump a line, so that memory does not grow with the lot.
	std::size_t emitted = 0;
	ordered_json header;
	setDocumentHeader(header, kInspectSchema, "velqa-otp");
	std::string opening = jsonText(header);
	opening.pop_back(); // the closing brace: the dumps follow
	opening += ",\n\"dumps\": [";
	auto emit = [&](const json &entry) {
		std::cout << (emitted++ ? ",\n  " : opening + "\n  ") << jsonText(entry);
	};
	int invalidDumps = 0, unreadable = 0;
	for (std::size_t i = 0; i < dumps.size(); ++i) {
		const std::string &path = dumps[i];
		try {
			std::string sha256;
			const DecodedModule v = loadDump(path, sha256);
			const int valid = v.validCount();
			invalidDumps += valid != otp::kBlockCount;
			if (asJson) {
				json blocks = json::array();
				for (const BlockResult &s : v.blocks)
					blocks.push_back(blockJson(s));
				emit({ { "dump", utf8Text(path) },
				       { "sha256", sha256 },
				       { "valid", valid == otp::kBlockCount },
				       { "blocks", blocks } });
			} else if (many) {
				std::string bad;
				for (const BlockResult &s : v.blocks)
					if (!s.valid())
						bad += std::string(bad.empty() ? "" : ", ") +
						       block(s.id).name + " (" +
						       verdictInfo(s.verdict).title + ")";
				if (bar)
					std::fprintf(stderr, "\r\033[K");
				std::printf("%s: %d/%d blocks valid%s%s\n", path.c_str(), valid,
				            otp::kBlockCount,
				            bad.empty() ? "" : "; invalid: ", bad.c_str());
			} else {
				printBlockTable(path, v);
			}
		} catch (const ToolError &e) {
			++unreadable;
			if (asJson)
				emit({ { "dump", utf8Text(path) },
				       { "error", utf8Text(e.what()) } });
			else
				std::fprintf(stderr, "velqa-otp: %s\n", e.what());
		}
		if (bar)
			progress(i + 1, dumps.size());
	}
	if (asJson) {
		std::cout << (emitted ? "\n]" : opening + "]") << ",\n\"total\": "
		          << json{ { "dumps", dumps.size() },
			           { "invalid", invalidDumps },
			           { "unreadable", unreadable } }
		                     .dump()
		          << "}\n";
	} else if (many) {
		std::printf(
		        "total: %zu dumps, %zu all valid, %d with invalid blocks, %d unreadable\n",
		        dumps.size(), dumps.size() - std::size_t(invalidDumps + unreadable),
		        invalidDumps, unreadable);
	}
	if (unreadable)
		return kExitBadInput;
	return invalidDumps ? kExitFindings : kExitOk;
}

// check --------------------------------------------------------------

// One dump that cannot be read is one error, on its own line or in its own JSON entry; the
// other dumps are checked all the same, and the exit status is then 2.
int check(const std::vector<std::string> &dumps, bool asJson, const Limits &limits,
          const Grid &grid)
{
	ordered_json out = ordered_json::array();
	bool anyFail = false, unreadable = false;
	for (const std::string &path : dumps) {
		ModuleResult result;
		std::string sha256;
		try {
			judgeModule(loadDump(path, sha256), limits, grid, result);
		} catch (const ToolError &e) {
			unreadable = true;
			if (asJson)
				out.push_back({ { "dump", utf8Text(path) },
				                { "error", utf8Text(e.what()) } });
			else
				std::fprintf(stderr, "velqa-otp: %s\n", e.what());
			continue;
		}
		anyFail |= !result.pass();
		if (asJson) {
			out.push_back({ { "dump", utf8Text(path) },
			                { "sha256", sha256 },
			                { "verdict", outcomeKey(result.verdict()) },
			                { "checks", findingsJson(result, FindingSet::All) } });
		} else {
			std::printf("%s\n", path.c_str());
			for (const Finding &f : result.findings)
				std::printf("  %-4s  %-50s %s\n", outcomeKey(f.outcome),
				            checkInfo(f.check).title, f.words.c_str());
		}
	}
	if (asJson) {
		ordered_json doc;
		setDocumentHeader(doc, kCheckSchema, "velqa-otp");
		doc["dumps"] = std::move(out);
		std::cout << jsonText(doc, 2) << "\n";
	}
	if (unreadable)
		return kExitBadInput;
	return anyFail ? kExitFindings : kExitOk;
}

// diff --------------------------------------------------------------

int diff(const std::string &a, const std::string &b, bool asJson)
{
	std::string shaA, shaB;
	const DecodedModule x = loadDump(a, shaA), y = loadDump(b, shaB);
	const std::vector<DiffChange> changes = diffModules(x, y);
	if (asJson) {
		ordered_json doc;
		setDocumentHeader(doc, kDiffSchema, "velqa-otp");
		doc["a"] = { { "dump", utf8Text(a) }, { "sha256", shaA } };
		doc["b"] = { { "dump", utf8Text(b) }, { "sha256", shaB } };
		doc["identical"] = changes.empty();
		doc["changes"] = diffJson(changes);
		std::cout << jsonText(doc, 2) << "\n";
	} else {
		std::cout << diffText(changes);
	}
	return changes.empty() ? kExitOk : kExitFindings;
}

// build --------------------------------------------------------------

// The dump goes to a temporary file beside the output and replaces it only once complete, so a
// failure (a full disk) leaves the old output as it was; an output that is the description
// itself is refused before anything is read or written.
int build(const std::string &descriptionPath, const std::string &outPath)
{
	const bool toStdout = outPath == "-";
	if (!toStdout && (outPath == descriptionPath || sameFile(descriptionPath, outPath)))
		throw ToolError(outPath + ": is the description itself; write the dump elsewhere");
	const std::vector<std::uint8_t> text = readInputFile(descriptionPath);
	const std::vector<std::uint8_t> dump = buildDumpFromText(
	        std::string_view(reinterpret_cast<const char *>(text.data()), text.size()),
	        descriptionPath);
	const std::string_view bytes(reinterpret_cast<const char *>(dump.data()), dump.size());
	if (toStdout) {
		if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
		    std::fflush(stdout) != 0)
			throw ToolError("-: standard output cannot be written");
	} else {
		writeFileAtomically(outPath, bytes);
	}
	return kExitOk;
}

int printLotColumns()
{
	std::fputs(lotColumnsText().c_str(), stdout);
	return kExitOk;
}

} // namespace
} // namespace velqa::tools

int main(int argc, char **argv)
{
	using namespace velqa::tools;
	guardOutputs();
	CLI::App app{
		"Inspects, checks, compares and builds EEPROM dumps of the Velqa camera module,\n"
		"and judges whole lots of them.\n"
		"Exit codes: 0 all well, 1 the module has findings, 2 bad input."
	};
	app.require_subcommand(1);
	app.set_version_flag("--version", std::string("velqa-otp ") + kVersion);
	addBashCompletionFlag(app, "velqa-otp");

	// An empty name would be taken for no option at all, or name no file.
	const CLI::Validator kNamed(
	        [](std::string &value) {
		        return value.empty() ? std::string("an empty name names no file") : "";
	        },
	        "");

	std::vector<std::string> dumps;
	bool asJson = false;
	std::string gridText = gridName(Grid{});

	auto *inspectCmd = app.add_subcommand(
	        "inspect", "block table of each dump: flags, checksums, verdicts");
	inspectCmd->add_option("dumps", dumps, "EEPROM dumps")->required();
	inspectCmd->add_flag("--json", asJson, "print one JSON document");

	auto *checkCmd = app.add_subcommand(
	        "check", "judge the calibration values: white balance, autofocus, lens shading");
	checkCmd->add_option("dumps", dumps, "EEPROM dumps")->required();
	checkCmd->add_flag("--json", asJson, "print one JSON document");
	checkCmd->add_option("--grid", gridText, "lens-shading grid as COLSxROWS")
	        ->capture_default_str();
	std::string checkLimits;
	checkCmd->add_option("--limits", checkLimits,
	                     "limits file (JSON), as for lot; default the plug-in's");

	std::string a, b;
	auto *diffCmd = app.add_subcommand("diff", "compare two dumps field by field");
	diffCmd->add_option("a", a, "first dump (-: standard input)")->required();
	diffCmd->add_option("b", b, "second dump (-: standard input)")->required();
	diffCmd->add_flag("--json", asJson, "print one JSON document");

	std::string description, outPath;
	auto *buildCmd = app.add_subcommand("build", "write a dump from a JSON description");
	buildCmd->add_option("description", description,
	                     "module description (JSON; -: standard input)")
	        ->required();
	buildCmd->add_option("-o,--output", outPath, "dump to write (-: standard output)")
	        ->required()
	        ->check(kNamed);

	LotOptions lot;
	bool lotColumns = false;
	auto *lotCmd = app.add_subcommand(
	        "lot", "judge a lot of dumps on every core: rows as CSV or NDJSON, statistics");
	lotCmd->add_option("dumps", lot.inputs, "dumps, and directories to walk recursively");
	auto *filesFrom = lotCmd->add_option(
	        "--files-from", lot.filesFrom,
	        "read the paths of dumps from FILE, one a line (-: standard input)");
	lotCmd->add_flag("--null", lot.nul, "the list of --files-from is NUL-separated")
	        ->needs(filesFrom);
	lotCmd->add_option("-j,--jobs", lot.jobs, "threads (default: one per core)")
	        ->check(CLI::Range(1u, 256u));
	lotCmd->add_option("--include", lot.include,
	                   "walk only files whose name matches PATTERN (fnmatch, base name)");
	lotCmd->add_option("--exclude", lot.exclude,
	                   "leave out of the walk files whose name matches PATTERN");
	lotCmd->add_option("--csv", lot.csv, "write one CSV row per dump to FILE (-: stdout)");
	lotCmd->add_option("--ndjson", lot.ndjson,
	                   "write one JSON object per dump and line to FILE (-: stdout)");
	lotCmd->add_option("--stats", lot.stats, "write the lot's statistics as JSON to FILE");
	lotCmd->add_option("--html", lot.html,
	                   "write the lot's report as one self-contained HTML page to FILE");
	lotCmd->add_option("--limits", lot.limits, "limits file (JSON); default the plug-in's");
	for (const char *name : { "--files-from", "--csv", "--ndjson", "--stats", "--html",
	                          "--limits", "--include", "--exclude" })
		lotCmd->get_option(name)->check(kNamed);
	lotCmd->add_option("--grid", lot.grid, "lens-shading grid as COLSxROWS")
	        ->capture_default_str();
	lotCmd->add_flag("--summary", lot.summaryOnly, "print the statistics alone, no rows");
	lotCmd->add_flag("--columns", lotColumns, "list the columns of a row and stop");

	try {
		app.parse(argc, argv);
	} catch (const CLI::ParseError &e) {
		return app.exit(e) == 0 ? kExitOk : kExitBadInput;
	}

	int status = kExitBadInput;
	try {
		if (*inspectCmd)
			status = inspect(dumps, asJson);
		else if (*checkCmd)
			status = check(dumps, asJson,
			               checkLimits.empty() ? Limits::defaults()
			                                   : readLimits(checkLimits),
			               parseGrid(gridText));
		else if (*diffCmd)
			status = diff(a, b, asJson);
		else if (*lotCmd)
			status = lotColumns ? printLotColumns() : runLot(lot);
		else
			status = build(description, outPath);
	} catch (const ToolError &e) {
		std::fprintf(stderr, "velqa-otp: %s\n", e.what());
		return kExitBadInput;
	} catch (const std::exception &e) {
		// Not meant to happen; if it does, a message and the status of unusable input
		// rather than an abort.
		std::fprintf(stderr, "velqa-otp: cannot go on: %s\n", e.what());
		return kExitBadInput;
	}
	// A report that could not be written out (a full disk behind standard output) is no
	// report.
	std::cout.flush();
	if (std::fflush(stdout) != 0 || std::ferror(stdout) || !std::cout) {
		std::fprintf(stderr, "velqa-otp: standard output: write failed\n");
		return kExitBadInput;
	}
	return status;
}
