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
#include "tools/velqa-otp/lot_groups.h"
#include "tools/common/json_text.h"
#include "tools/common/lsc_stats.h"
#include "tools/common/dump_image.h"
#include "tools/common/text_format.h"
#include "tools/common/command_line.h"
#include "tools/common/completion.h"
#include "tools/common/tool_error.h"
#include "tools/common/tool_main.h"
#include "tools/common/version.h"
#include "tools/velqa-otp/build_dump.h"
#include "tools/model/module_result.h"
#include "tools/writers/dump_writers.h"
#include "tools/velqa-otp/diff_dumps.h"
#include "tools/velqa-otp/lot.h"
#include "tools/velqa-otp/lot_inputs.h"
#include "tools/velqa-otp/lot_limits.h"
#include "tools/velqa-otp/report.h"

namespace velqa::tools {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using otp::block;
using otp::BlockId;

// A dump decoded, and the SHA-256 of its bytes.
DecodedModule loadDump(const std::string &path, std::string &sha256)
{
	const std::vector<std::uint8_t> dump = readDump(path);
	sha256 = sha256Hex(dump);
	return decodeImage(imageFromDump(dump));
}

// inspect and check --------------------------------------------------------------

// Each dump read one at a time and handed to the writer, so that memory does not grow with the
// lot. One dump that cannot be read is one error, in its place; the other dumps are read all
// the same, and the exit status is then 2.
template <typename Each>
int eachDump(const std::vector<std::string> &dumps, Each each, bool &findings)
{
	bool unreadable = false;
	for (const std::string &path : dumps) {
		DumpSource source{ path, {}, {} };
		DecodedModule module;
		try {
			module = loadDump(path, source.sha256);
		} catch (const ToolError &e) {
			source.error = e.what();
			unreadable = true;
		}
		each(source, std::move(module));
	}
	if (unreadable)
		return kExitBadInput;
	return findings ? kExitFindings : kExitOk;
}

int inspect(const std::vector<std::string> &dumps, Format format)
{
	const std::unique_ptr<InspectWriter> out = inspectWriter(format, dumps.size());
	bool invalid = false;
	const int status = eachDump(
	        dumps,
	        [&](const DumpSource &source, DecodedModule module) {
		        invalid |= source.readable() && !module.allValid();
		        out->add(source, module);
	        },
	        invalid);
	out->finish();
	return status;
}

int check(const std::vector<std::string> &dumps, Format format, const Limits &limits,
          const Grid &grid)
{
	const std::unique_ptr<CheckWriter> out = checkWriter(format);
	bool failed = false;
	ModuleResult result;
	const int status = eachDump(
	        dumps,
	        [&](const DumpSource &source, DecodedModule module) {
		        if (source.readable()) {
			        judgeModule(std::move(module), limits, grid, result);
			        failed |= !result.pass();
		        }
		        out->add(source, result);
	        },
	        failed);
	out->finish();
	return status;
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
	OutputTargets output;
	output.add("-o", outPath);
	if (output.matching(descriptionPath))
		throw ToolError(outPath + ": is the description itself (" + descriptionPath +
		                "); write the dump elsewhere");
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
	CLI::App app{ "Inspects, checks, compares and builds EEPROM dumps of the Velqa camera "
		      "module, and judges whole lots of them.",
		      "velqa-otp" };
	app.require_subcommand(1);
	app.set_version_flag("--version", std::string("velqa-otp ") + kVersion);
	addBashCompletionFlag(app, "velqa-otp");

	const CLI::Validator kNamed = namedValidator();

	const CLI::Validator kGrid = gridValidator();

	std::vector<std::string> dumps;
	bool asJson = false;
	std::string gridText = gridName(Grid{});

	auto *inspectCmd = app.add_subcommand(
	        "inspect", "block table of each dump: flags, checksums, verdicts");
	inspectCmd->add_option("dumps", dumps, "EEPROM dumps (-: standard input)")
	        ->required()
	        ->type_name(kFileValue)
	        ->check(kNamed);
	inspectCmd->add_flag("--json", asJson, "print one JSON document");

	auto *checkCmd = app.add_subcommand(
	        "check", "judge the calibration values: white balance, autofocus, lens shading");
	checkCmd->add_option("dumps", dumps, "EEPROM dumps (-: standard input)")
	        ->required()
	        ->type_name(kFileValue)
	        ->check(kNamed);
	checkCmd->add_flag("--json", asJson, "print one JSON document");
	checkCmd->add_option("--grid", gridText, "lens-shading grid")
	        ->type_name("COLSxROWS")
	        ->capture_default_str()
	        ->check(kGrid);
	std::string checkLimits;
	checkCmd->add_option("--limits", checkLimits,
	                     "limits file (JSON), as for lot; default the plug-in's (-: standard "
	                     "input)")
	        ->type_name(kFileValue)
	        ->check(kNamed);

	std::string a, b;
	auto *diffCmd = app.add_subcommand("diff", "compare two dumps field by field");
	diffCmd->add_option("a", a, "first dump (-: standard input)")
	        ->required()
	        ->type_name(kFileValue)
	        ->check(kNamed);
	diffCmd->add_option("b", b, "second dump (-: standard input)")
	        ->required()
	        ->type_name(kFileValue)
	        ->check(kNamed);
	diffCmd->add_flag("--json", asJson, "print one JSON document");

	std::string description, outPath;
	auto *buildCmd = app.add_subcommand("build", "write a dump from a JSON description");
	buildCmd->add_option("description", description,
	                     "module description (JSON; -: standard input)")
	        ->required()
	        ->type_name(kFileValue)
	        ->check(kNamed);
	buildCmd->add_option("-o,--output", outPath, "dump to write (-: standard output)")
	        ->required()
	        ->type_name(kFileValue)
	        ->check(kNamed);

	static const char *const kRetestHelp =
	        "which of a module's dumps (those of one module ID, ordered by the manifest's time "
	        "column, else in input order; byte-identical ones one sighting) stands for it in the "
	        "module-level counts: first, last (the default: a module reworked and passed is "
	        "good) or best (the last that passed, else the last)";
	LotOptions lot;
	bool lotColumns = false;
	auto *lotCmd = app.add_subcommand(
	        "lot", "judge a lot of dumps on every core: rows as CSV or NDJSON, statistics");
	lotCmd->add_option("dumps", lot.inputs,
	                   "dumps, and directories to walk recursively (-: standard input)")
	        ->type_name("PATH")
	        ->check(kNamed);
	auto *filesFrom =
	        lotCmd->add_option(
	                      "--files-from", lot.filesFrom,
	                      "read the paths of dumps from FILE, one a line (-: standard input)")
	                ->type_name(kFileValue);
	lotCmd->add_flag("--null", lot.nul, "the list of --files-from is NUL-separated")
	        ->needs(filesFrom);
	lotCmd->add_option("-j,--jobs", lot.jobs, "threads, 1 to 256 (default: one per core)")
	        ->type_name("N")
	        ->check(CLI::Range(1u, 256u).description(""));
	lotCmd->add_option("--include", lot.include,
	                   "walk only files whose name matches PATTERN (fnmatch, base name)")
	        ->type_name("PATTERN");
	lotCmd->add_option("--exclude", lot.exclude,
	                   "leave out of the walk files whose name matches PATTERN")
	        ->type_name("PATTERN");
	lotCmd->add_option("--shard", lot.shard,
	                   "judge only shard K of N of the inputs, by a hash of each one's path "
	                   "(relative to the directory walked, or as given or listed); rows keep "
	                   "their place in the whole")
	        ->type_name("K/N")
	        ->check(parserValidator("--shard", [](const std::string &v) { parseShard(v); }));
	lotCmd->add_option("--group-by", lot.groupBy,
	                   "split the statistics by KEY[,KEY]: production_date, golden, "
	                   "directory (below the directory walked, or as given or listed), or a "
	                   "column of the --manifest; at most 256 groups, the rest pooled")
	        ->type_name("KEY[,KEY]")
	        ->check(parserValidator("--group-by",
	                                [](const std::string &v) { splitGroupBy(v); }));
	lotCmd->add_option("--csv", lot.csv, "write one CSV row per dump to FILE (-: stdout)");
	lotCmd->add_option("--ndjson", lot.ndjson,
	                   "write one JSON object per dump and line to FILE (-: stdout)");
	lotCmd->add_option("--stats", lot.stats,
	                   "write the lot's statistics as JSON to FILE (-: stdout)");
	lotCmd->add_option("--html", lot.html,
	                   "write the lot's report as one self-contained HTML page to FILE (-: "
	                   "stdout)");
	lotCmd->add_option("--partial", lot.partial,
	                   "write the run's partial statistics to FILE, for report to merge with "
	                   "others (-: stdout, not a terminal)");
	lotCmd->add_option(
	        "--manifest", lot.manifest,
	        "a CSV with a header of where each module came from, joined to the dumps "
	        "by its column path or module_id; its other columns go into every row, "
	        "its column time (ISO 8601) sets the days of Cpk's subgroups (-: "
	        "standard input)");
	lotCmd->add_option("--limits", lot.limits,
	                   "limits file (JSON); default the plug-in's (-: standard input)");
	for (const char *name : { "--files-from", "--csv", "--ndjson", "--stats", "--html",
	                          "--partial", "--limits", "--manifest", "--include", "--exclude" })
		lotCmd->get_option(name)->check(kNamed);
	for (const char *name :
	     { "--csv", "--ndjson", "--stats", "--html", "--partial", "--limits", "--manifest" })
		lotCmd->get_option(name)->type_name(kFileValue);
	lotCmd->add_option("--grid", lot.grid, "lens-shading grid")
	        ->type_name("COLSxROWS")
	        ->capture_default_str()
	        ->check(kGrid);
	lotCmd->add_option("--retest", lot.retest, kRetestHelp)
	        ->type_name("{first,last,best}")
	        ->capture_default_str()
	        ->check(choiceValidator({ "first", "last", "best" }));
	lotCmd->add_flag("--summary", lot.summaryOnly, "print the statistics alone, no rows");
	lotCmd->add_flag("--columns", lotColumns, "list the columns of a row and stop");

	ReportOptions report;
	auto *reportCmd = app.add_subcommand(
	        "report", "merge the partials of lots, shards or machines into one lot's "
	                  "statistics and report");
	reportCmd
	        ->add_option("partials", report.partials,
	                     "partial statistics of lots, shards or machines (-: standard input)")
	        ->required()
	        ->type_name(kFileValue);
	reportCmd
	        ->add_option("--stats", report.stats,
	                     "write the statistics as JSON to FILE (-: stdout)")
	        ->type_name(kFileValue)
	        ->check(kNamed);
	reportCmd
	        ->add_option("--html", report.html,
	                     "write the report as one self-contained HTML page to FILE (-: "
	                     "stdout)")
	        ->type_name(kFileValue)
	        ->check(kNamed);

	reportCmd->add_option("--retest", report.retest, kRetestHelp)
	        ->type_name("{first,last,best}")
	        ->capture_default_str()
	        ->check(choiceValidator({ "first", "last", "best" }));

	inspectCmd->footer(
	        "Exit status: 0 every block of every dump valid, 1 a block not valid, 2 a "
	        "dump could not be read.");
	checkCmd->footer("Exit status: 0 every check passed (warnings alone included), 1 a check "
	                 "failed, 2 a dump, the limits or an option could not be used.");
	diffCmd->footer("Exit status: 0 the dumps are alike in every field, 1 they differ, 2 a "
	                "dump could not be read.");
	buildCmd->footer("Exit status: 0 the dump written, 2 the description could not be used or "
	                 "the dump not written.");
	lotCmd->footer("Exit status: 0 every module passed, 1 a module failed a check, 2 a dump "
	               "could not be used (or there was none), or the limits, an option or an "
	               "output could not be.");
	reportCmd->footer("Exit status: as lot's over the same dumps: 0 every module passed, 1 a "
	                  "module failed a check, 2 a dump could not be used; 2 also when a "
	                  "partial is none, was made with other settings or holds dumps another "
	                  "holds too, or an output could not be written.");
	setHelpHabits(app, "Exit status: 0 all well, 1 the module has findings, 2 the input "
	                   "could not be used.");
	if (const std::optional<int> status = parseCommandLine(app, argc, argv))
		return *status;

	return runToolMain("velqa-otp", [&] {
		if (*inspectCmd)
			return inspect(dumps, asJson ? Format::Json : Format::Text);
		if (*checkCmd)
			return check(dumps, asJson ? Format::Json : Format::Text,
			             checkLimits.empty() ? Limits::defaults()
			                                 : readLimits(checkLimits),
			             parseGrid(gridText));
		if (*diffCmd)
			return diff(a, b, asJson);
		if (*lotCmd && lotColumns) {
			for (const CLI::Option *o : lotCmd->get_options())
				if (o->count() && o->get_name() != "--columns")
					throw ToolError(
					        "lot: --columns lists the columns of a row and "
					        "stops; it takes no " +
					        o->get_name());
			return printLotColumns();
		}
		if (*lotCmd)
			return runLot(lot);
		if (*reportCmd)
			return runReport(report);
		return build(description, outPath);
	});
}
