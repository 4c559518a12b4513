// velqa-host: runs a calibration plug-in the way the phone's camera host does, against an
// EEPROM dump, and checks what it did against the project's own reading of the same dump.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>

#include <CLI/CLI.hpp>

#include "tools/common/command_line.h"
#include "tools/common/completion.h"
#include "tools/common/json_meta.h"
#include "tools/common/json_text.h"
#include "tools/common/file_io.h"
#include "tools/common/tool_error.h"
#include "tools/common/tool_main.h"
#include "tools/common/version.h"
#include "tools/velqa-host/arm_child.h"
#include "tools/velqa-host/corpus.h"
#include "tools/velqa-host/lsc_figure_output.h"
#include "tools/velqa-host/report.h"

namespace {

// The plug-in that came with this program: installed, in the plug-in directory; in the build
// tree, <tree>/bin/velqa-host beside <tree>/lib/.
std::string defaultPlugin(const char *argv0)
{
	namespace fs = std::filesystem;
	std::error_code ec;
	fs::path self = fs::canonical("/proc/self/exe", ec);
	if (ec)
		self = argv0;
	const char *name = "libvistra_velqa_eeprom.so";
	const fs::path installed = self.parent_path() / velqa::tools::kInstalledPluginDir / name;
	if (fs::exists(installed, ec))
		return installed.lexically_normal().string();
	return (self.parent_path().parent_path() / "lib" / name).string();
}

constexpr char kDescription[] =
        "Runs a calibration plug-in as the camera host does, against an EEPROM dump, and checks "
        "it: for each item the report shows what the plug-in produced (record fields, item "
        "report, log lines, files) and what the dump holds by the project's own reading, then "
        "every difference between the plug-in and the project's calibration code run on the "
        "same image, field by field, and the module's findings (rejected blocks, limit lines "
        "the plug-in logged, files not written).\n"
        "The plug-in's code runs only in a process of its own: a plug-in that exits, is killed "
        "by a signal, stops or exceeds the time limit of a call has failed, and the host names "
        "the step and the cause; what it writes to standard output or error is kept apart from "
        "the report and listed as a difference.";

constexpr char kExitStatus[] =
        "Exit status: 0 the plug-in conforms and the module is sound; 1 the module has "
        "findings, or the plug-in disagrees or failed; 2 the input cannot be used (a file that "
        "is no plug-in among it). Over a corpus, the highest status of any dump.";

} // namespace

int main(int argc, char **argv)
{
	using namespace velqa::tools;
	guardOutputs();

	CLI::App app{ kDescription, "velqa-host" };
	app.set_version_flag("--version", std::string("velqa-host ") + kVersion);
	addBashCompletionFlag(app, "velqa-host");
	HostOptions options;
	options.pluginPath = defaultPlugin(argv[0]);
	bool asJson = false;
	std::string gridText = gridName(Grid{});
	LscFigureRequest figure;
	app.add_option("dump", options.dumpPath,
	               "EEPROM dump, addressed from 0x0000 (-: standard input)")
	        ->type_name(kFileValue)
	        ->check(namedValidator());
	app.add_option("--plugin", options.pluginPath,
	               "plug-in to load, a path as given: a bare name is a file in the working "
	               "directory, never one on the library path (default: the one installed or "
	               "built with this program)")
	        ->type_name(kFileValue)
	        ->check(namedValidator());
	app.add_option("--root", options.root,
	               "device root in which the plug-in runs, kept afterwards (default: a fresh "
	               "temporary directory, removed afterwards)")
	        ->type_name(kDirValue)
	        ->check(namedValidator("directory"));
	app.add_flag("--keep-root", options.keepRoot, "keep the temporary device root");
	app.add_option("--slave", options.slaveAddress,
	               "I2C slave address of the emulated EEPROM in its 8-bit form, 0 to 0xff")
	        ->type_name("ADDRESS")
	        ->capture_default_str()
	        ->check(CLI::Range(0u, 0xffu).description(""));
	app.add_option("--timeout", options.timeoutSeconds,
	               "time limit in seconds of each call into the plug-in (loading it, "
	               "velqa_eeprom_open_lib, each entry), above 0")
	        ->type_name("SECONDS")
	        ->capture_default_str()
	        ->check(aboveZeroValidator());
	app.add_flag("--json", asJson, "print the report as one JSON document");
	CLI::Option *figureOption =
	        app.add_option("--lsc-png,--lsc-figure", figure.path,
	                       "draw the lens-shading figure of the tables the plug-in stored "
	                       "into this file, .png, .svg or .pdf")
	                ->type_name(kFileValue)
	                ->check(namedValidator());
	CLI::Option *scaleOption =
	        app.add_option("--lsc-scale", figure.scale,
	                       "the figure's colour scale: shared (all planes), plane (each its "
	                       "own) or "
	                       "falloff (percent of each plane's centre)")
	                ->type_name("{shared,plane,falloff}")
	                ->capture_default_str()
	                ->check(choiceValidator({ "shared", "plane", "falloff" }));
	CLI::Option *namesOption =
	        app.add_option("--plane-names", figure.planeNames,
	                       "names for planes 0 to 3 in the figure, such as R,Gr,Gb,B")
	                ->type_name("NAMES")
	                ->check(namedValidator("plane"));
	app.add_option("--grid", gridText, "lens-shading grid")
	        ->type_name("COLSxROWS")
	        ->capture_default_str()
	        ->check(gridValidator());

	options.armHelper = defaultArmHelper();
	app.add_option("--arm-helper", options.armHelper,
	               "the armhf velqa-host-child, in which a 32-bit ARM plug-in runs under "
	               "qemu-arm on a machine of another architecture (default: the one installed "
	               "with the armhf plug-in under the same prefix)")
	        ->type_name(kFileValue)
	        ->check(namedValidator());
	app.add_option("--qemu", options.qemu,
	               "qemu-arm, to run a 32-bit ARM plug-in's process (a name without a slash is "
	               "looked up on PATH)")
	        ->type_name(kFileValue)
	        ->capture_default_str()
	        ->check(namedValidator());
	std::string corpusDir, filesFrom, junitPath;
	CLI::Option *corpusOption =
	        app.add_option("--corpus", corpusDir,
	                       "judge the plug-in over every file under this directory, each "
	                       "dump in a process and a device root of its own")
	                ->type_name(kDirValue)
	                ->check(namedValidator("directory"));
	CLI::Option *listOption =
	        app.add_option("--files-from", filesFrom,
	                       "judge the plug-in over the dumps this file lists, one path a line "
	                       "(-: standard input)")
	                ->type_name(kFileValue)
	                ->check(namedValidator());
	app.add_option("--junit", junitPath,
	               "with --corpus or --files-from: also write a JUnit XML report to this file, "
	               "one test case a dump")
	        ->type_name(kFileValue)
	        ->check(namedValidator());
	for (CLI::Option *o : { corpusOption, listOption })
		o->excludes("dump")
		        ->excludes("--root")
		        ->excludes("--keep-root")
		        ->excludes("--lsc-png");
	corpusOption->excludes(listOption);

	setHelpHabits(app, kExitStatus);
	if (const std::optional<int> status = parseCommandLine(app, argc, argv))
		return *status;
	const bool corpus = !corpusDir.empty() || !filesFrom.empty();
	if (!corpus && options.dumpPath.empty()) {
		std::cerr << "velqa-host: a dump is required, or --corpus or --files-from\n";
		return kExitBadInput;
	}
	if (!corpus && !junitPath.empty()) {
		std::cerr << "velqa-host: --junit needs --corpus or --files-from\n";
		return kExitBadInput;
	}
	// Options of the figure without a figure would be ignored.
	for (const CLI::Option *o : { scaleOption, namesOption })
		if (o->count() && !figureOption->count()) {
			std::cerr << "velqa-host: " << o->get_name()
			          << " sets the lens-shading figure's look; it needs --lsc-png\n";
			return kExitBadInput;
		}

	return runToolMain("velqa-host", [&]() -> int {
		try {
			if (!figure.path.empty() && (samePath(figure.path, options.dumpPath) ||
			                             samePath(figure.path, options.pluginPath)))
				throw ToolError(figure.path +
				                ": is an input of this run; write the figure "
				                "elsewhere");
			const Grid grid = parseGrid(gridText);
			if (corpus) {
				const std::vector<std::string> dumps =
				        corpusDir.empty() ? listedDumps(filesFrom)
				                          : corpusDumps(corpusDir);
				if (!junitPath.empty() &&
				    (samePath(junitPath, options.pluginPath) ||
				     std::any_of(dumps.begin(), dumps.end(),
				                 [&](const std::string &d) {
					                 return samePath(junitPath, d);
				                 })))
					throw ToolError(
					        junitPath +
					        ": is an input of this run; write the JUnit "
					        "report elsewhere");
				const CorpusRun run =
				        runCorpus(options, dumps, grid, asJson, std::cout);
				if (!junitPath.empty())
					writeFileAtomically(junitPath, corpusJunit(run));
				return run.exitStatus();
			} else {
				const std::optional<LscFigurePlan> plan =
				        figure.path.empty() ? std::nullopt
				                            : std::optional<LscFigurePlan>(
				                                      planLscFigure(figure));
				HostReport report = judgeRun(runHost(options), grid);
				if (plan)
					report.picture = drawLscFigure(*plan, report.run,
					                               options.dumpPath, grid);
				if (asJson)
					std::cout << jsonText(jsonReport(report, grid), 2) << "\n";
				else
					std::cout << textReport(report, grid);
				return report.exitStatus();
			}
		} catch (const PluginFailure &e) {
			// The plug-in misbehaved: a finding about it, not bad input.
			std::cerr << "velqa-host: "
			          << shownText(pluginPathAsGiven(options.pluginPath)) << ": "
			          << shownText(e.what()) << "\n";
			return kExitFindings;
		}
	});
}
