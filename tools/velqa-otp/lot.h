#pragma once
// velqa-otp lot: every dump of a lot read once, on every core, judged against the limits and
// streamed out as rows in input order, with the lot's statistics at the end.

#include <string>
#include <vector>

#include "tools/common/file_io.h"
#include "tools/common/lsc_stats.h"

namespace velqa::tools {

class LotStats;

struct LotOptions {
	std::vector<std::string> inputs; // files and directories
	std::string filesFrom;           // a list of paths; "-": standard input
	bool nul = false;                // the list is NUL-separated
	unsigned jobs = 0;               // 0: one per core
	std::string csv, ndjson, stats, html, limits;
	std::string partial; // the run's partial statistics, for report
	std::string manifest; // a CSV of where each module came from, joined to the dumps
	std::string grid = gridName(Grid{});
	std::vector<std::string> include, exclude; // fnmatch patterns on walked files' names
	std::string shard;                         // "K/N": this shard of the inputs; empty: all
	std::string groupBy;                       // "KEY[,KEY]": the groups; empty: none
	std::string retest = "last";                // first, last or best: which dump stands for a module
	bool summaryOnly = false;
	bool progress = true; // on standard error, when it is a terminal
};

// Exit code: 2 when a dump could not be used, else 1 when a module failed a check, else 0;
// with the limits' acceptance gate, the gate's decision (0 accepted, 1 rejected, 2 unusable).
// Throws ToolError when the run itself cannot go on (a bad limits file, an output that cannot
// be written, a list that cannot be read).
int runLot(const LotOptions &options);

// The files a lot writes, each null when not asked for.
struct LotOutputFiles {
	OutputFile *csv = nullptr, *ndjson = nullptr, *stats = nullptr, *html = nullptr,
	           *partial = nullptr;
};

// The statistics written into `files` (--stats, --html) and every file committed, all or none;
// then, when `text`, the statistics' text on standard output.
void commitLotOutputs(const LotStats &stats, const LotOutputFiles &files, bool text);

// 2 when a dump could not be used, else 1 when a module failed a check, else 0.
int lotExitStatus(const LotStats &stats);

// The columns of a row, for people: name, type, meaning.
std::string lotColumnsText();

} // namespace velqa::tools
