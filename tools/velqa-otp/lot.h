#pragma once
// velqa-otp lot: every dump of a lot read once, on every core, judged against the limits and
// streamed out as rows in input order, with the lot's statistics at the end.

#include <string>
#include <vector>

#include "tools/common/lsc_stats.h"

namespace velqa::tools {

struct LotOptions {
	std::vector<std::string> inputs; // files and directories
	std::string filesFrom;           // a list of paths; "-": standard input
	bool nul = false;                // the list is NUL-separated
	unsigned jobs = 0;               // 0: one per core
	std::string csv, ndjson, stats, html, limits;
	std::string grid = gridName(Grid{});
	std::vector<std::string> include, exclude; // fnmatch patterns on walked files' names
	std::string shard;                         // "K/N": this shard of the inputs; empty: all
	bool summaryOnly = false;
	bool progress = true; // on standard error, when it is a terminal
};

// Exit code: 2 when a dump could not be used, else 1 when a module failed a check, else 0;
// with the limits' acceptance gate, the gate's decision (0 accepted, 1 rejected, 2 unusable).
// Throws ToolError when the run itself cannot go on (a bad limits file, an output that cannot
// be written, a list that cannot be read).
int runLot(const LotOptions &options);

// The columns of a row, for people: name, type, meaning.
std::string lotColumnsText();

} // namespace velqa::tools
