#pragma once
// velqa-otp report: the partials of lots (one run's, a shard's, one machine's) merged into the
// statistics and report of one run over all their dumps: the same text, --stats and --html as
// lot gives over those dumps, and the same exit status.

#include <string>
#include <vector>

namespace velqa::tools {

struct ReportOptions {
	std::vector<std::string> partials; // "-": standard input, once
	std::string stats, html;           // "-": standard output
	std::string retest = "last";       // first, last or best: which dump stands for a module
};

// Exit code as lot's over the same dumps: 2 when a dump could not be used, else 1 when a
// module failed a check, else 0. Throws ToolError (2) when a partial is none, cannot be read,
// was made with other settings than the first, or holds dumps another partial holds too, as
// far as the partials can tell (see PartialOrigin), or when an output cannot be written.
int runReport(const ReportOptions &options);

} // namespace velqa::tools
