#pragma once
// The dumps of a lot, one path at a time in input order: files as given, directories walked
// recursively in name order, then the paths of a list file (one a line, or NUL-separated).
// Nothing is held but the directories being walked and one line of the list, so a list of a
// million paths streams through.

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

class LotInputs {
public:
	// `listPath` empty: no list; "-": standard input. Throws ToolError when the list cannot
	// be opened.
	// Files in `skip` (the tool's own outputs) are left out of a directory's walk.
	LotInputs(std::vector<std::string> operands, const std::string &listPath, bool nulSeparated,
	          std::vector<FileIdentity> skip = {});
	~LotInputs();
	LotInputs(const LotInputs &) = delete;
	LotInputs &operator=(const LotInputs &) = delete;

	// The next input; false after the last. Throws ToolError when the list cannot be read.
	bool next(LotInput &input);

	// How many inputs there are, when that is known before they are read: only files given
	// as operands.
	std::optional<std::size_t> knownCount() const { return knownCount_; }

private:
	struct Directory {
		std::string path;
		std::uint64_t device;
		std::vector<std::pair<std::string, unsigned char>> entries; // name, d_type; sorted
		std::size_t next = 0;
	};
	bool nextFromDirectories(LotInput &input);
	bool enter(const std::string &path, LotInput &input);
	bool nextFromList(LotInput &input);

	std::vector<std::string> operands_;
	std::size_t nextOperand_ = 0;
	std::vector<Directory> walk_;
	std::string listPath_;
	std::FILE *list_ = nullptr;
	bool ownsList_ = false;
	char separator_;
	std::optional<std::size_t> knownCount_;
	std::vector<FileIdentity> skip_;
};

} // namespace velqa::tools
