#pragma once
// One plug-in over many dumps: each dump judged as a single run judges it, in a process and a
// device root of its own (the plug-in freshly loaded each time, as the phone loads it), and the
// results gathered for a summary, a JSON document and a JUnit report.

#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/common/lsc_stats.h"
#include "tools/velqa-host/emulated_host.h"
#include "tools/writers/junit.h"

namespace velqa::tools {

// The regular files under `dir`, in every folder below it, in the order of their paths.
// Throws ToolError when `dir` is no directory or cannot be read.
std::vector<std::string> corpusDumps(const std::string &dir);
// The paths in `list`, one a line (empty lines skipped; "-": standard input).
std::vector<std::string> listedDumps(const std::string &list);

struct CorpusDump {
	std::string dump;
	int status = 0;      // the exit status a run of this dump alone gives
	std::string summary; // one line
	double seconds = 0;
	nlohmann::ordered_json json; // the entry of the JSON document, while it is written
	JunitCase junit;
};

struct CorpusRun {
	std::string pluginPath;
	std::vector<CorpusDump> dumps;
	// The worst of the dumps' statuses: 2 when any dump was unusable, else 1 when any had
	// differences, findings or a failed plug-in, else 0.
	int exitStatus() const;
};

// `base` gives the plug-in and every option but the dump. Writes to `out` as each dump is
// judged, so a run over a large corpus holds no report but the one being judged: a line a
// dump and a summary line, or (`asJson`) the JSON document, an entry a dump.
CorpusRun runCorpus(const HostOptions &base, const std::vector<std::string> &dumps,
                    const Grid &grid, bool asJson, std::ostream &out);

std::string corpusJunit(const CorpusRun &run);

} // namespace velqa::tools
