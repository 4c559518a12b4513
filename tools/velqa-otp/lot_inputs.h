#pragma once
// The dumps of a lot, one path at a time in input order: files as given, directories walked
// recursively in name order, then the paths of a list file (one a line, or NUL-separated).
// Nothing is held but the directories being walked and one line of the list, so a list of a
// million paths streams through. An input that is one of the run's outputs, however it was
// reached, ends the run with an error before any output is replaced; a walk leaves out the
// temporary files of outputs (this run's and any other's) and the names its filter refuses.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/file_io.h"

namespace velqa::tools {

struct LotInput {
	std::string path;
	std::string error; // set when the path is known to be unusable (a directory not listed)
};

// Which files of a walk are inputs: fnmatch(3) patterns (no flags: `*` matches a leading dot
// too) on the base name of each file found walking a directory; files named as operands or
// listed are inputs whatever their name, and directories are always walked.
struct WalkFilter {
	std::vector<std::string> include; // empty: every name
	std::vector<std::string> exclude;
	bool admits(const char *name) const;
};

// The refusal of a run whose output `t` is the input `input` (how it was reached, in words).
std::string outputIsInput(const OutputTargets::Target &t, const std::string &input);

class LotInputs {
public:
	// `listPath` empty: no list; "-": standard input. Throws ToolError when the list cannot
	// be opened, or is one of `outputs`.
	LotInputs(std::vector<std::string> operands, const std::string &listPath, bool nulSeparated,
	          const OutputTargets *outputs = nullptr, WalkFilter filter = {});
	~LotInputs();
	LotInputs(const LotInputs &) = delete;
	LotInputs &operator=(const LotInputs &) = delete;

	// The next input; false after the last. Throws ToolError when the list cannot be read
	// or the input is one of the outputs.
	bool next(LotInput &input);

	// How many inputs there are, when that is known before they are read: only files given
	// as operands.
	std::optional<std::size_t> knownCount() const { return knownCount_; }

private:
	struct Directory {
		std::string path;
		std::vector<std::pair<std::string, unsigned char>> entries; // name, d_type; sorted
		std::size_t next = 0;
	};
	bool nextFromDirectories(LotInput &input);
	bool enter(const std::string &path, LotInput &input);
	bool nextFromList(LotInput &input);
	void refuseOutput(const LotInput &input, const std::string &reachedBy) const;

	std::vector<std::string> operands_;
	std::size_t nextOperand_ = 0;
	std::vector<Directory> walk_;
	std::string listPath_;
	std::FILE *list_ = nullptr;
	bool ownsList_ = false;
	char separator_;
	std::optional<std::size_t> knownCount_;
	const OutputTargets *outputs_;
	WalkFilter filter_;
};

} // namespace velqa::tools
