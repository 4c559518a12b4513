#pragma once
// Runs a tool of this build as a person runs it: as a program, under the build's emulator where
// there is one, with its standard output and error collected.

#include <filesystem>
#include <string>
#include <vector>

namespace velqa::test {

struct Result {
	int status; // the exit status, or 128 + the signal that ended the program
	std::string out, err;
};

struct RunOptions {
	// When set, the program runs with this file-size limit and SIGXFSZ at its default
	// action, which ends a program that does not turn it into a failed write itself.
	long long fileSizeLimit = -1;
	// Standard input; /dev/null when empty.
	std::filesystem::path input;
	// Standard output; a file in the scratch directory, read back into `out`, when empty.
	std::filesystem::path output;
	// The program is this machine's own (a shell), run without the build's emulator.
	bool native = false;
	// The directory the program runs in; this process's when empty.
	std::filesystem::path cwd;
};

// `scratch` holds the captured output while the program runs.
Result runTool(const std::filesystem::path &scratch, const std::string &tool,
               const std::vector<std::string> &args, const RunOptions &options = {});

std::string slurp(const std::filesystem::path &path);

} // namespace velqa::test
