#pragma once
// The dumps of a lot, one path at a time in input order: files as given, directories walked
// recursively in name order, then the paths of a list file (one a line, or NUL-separated).
// Nothing is held but the directories being walked and one line of the list, so a list of a
// million paths streams through. An input that is one of the run's outputs, however it was
// reached, ends the run with an error before any output is replaced; a walk leaves out the
// temporary files of outputs (this run's and any other's) and the names its filter refuses.
//
// A lot can be split into shards that run anywhere and merge into one run's statistics. Each
// input has a key that does not depend on where the lot is mounted: a file found walking a
// directory operand, its path relative to that directory ("b/x.bin" for "/mnt/lot/b/x.bin"
// walked from "/mnt/lot"); a file named as an operand or listed, its path as given. Shard K of
// N holds the inputs whose key's SHA-256, its first eight bytes read as a big-endian number,
// is K - 1 modulo N. Every input is enumerated and counted whatever the shard, so each keeps
// its place (`index`) in the whole input.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/file_io.h"
#include "tools/common/sha256.h"

namespace velqa::tools {

struct LotInput {
	std::string path;
	std::string error; // set when the path is known to be unusable (a directory not listed)
	std::uint64_t index = 0; // its place in the whole input, from 1, whatever the shard
	std::string reachedBy;   // how it was found ("", ", listed in L"), for refuseOutput
	bool walked = false;     // found walking a directory
	std::string key;         // the key it is sharded by
};

// Shard `k` of `n`, 1 <= k <= n; 1/1 is the whole lot.
struct Shard {
	std::uint32_t k = 1, n = 1;
	bool whole() const { return n == 1; }
	bool holds(const std::string &key) const;
	std::string text() const; // "K/N"
};

// Where a partial's dumps came from, as far as a run can tell: its shard, how many inputs the
// lot had whole, and the digest of their keys (LotInputs::keysDigest). Two partials with the
// same inputs and digest are of one lot; of one lot, only distinct shards of one split hold
// distinct dumps.
struct PartialOrigin {
	Shard shard;
	std::uint64_t inputs = 0;
	std::string keysDigest; // 64 hex digits
};

// "K/N" in decimal digits; anything else is a ToolError saying why.
Shard parseShard(const std::string &text);

// The number a key is sharded by: the first eight bytes of its SHA-256, big-endian.
std::uint64_t shardHash(const std::string &key);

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
	          const OutputTargets *outputs = nullptr, WalkFilter filter = {}, Shard shard = {});
	~LotInputs();
	LotInputs(const LotInputs &) = delete;
	LotInputs &operator=(const LotInputs &) = delete;

	// The next input of the shard; false after the last. Throws ToolError when the list
	// cannot be read or an input of another shard is one of the outputs. Whether an input
	// it returns is an output is for its reader to ask (refuseOutput), on whichever thread
	// reads it: the question costs a stat (an fstat of the input once it is open).
	bool next(LotInput &input);

	// Throws ToolError when the input is one of the outputs, naming how it was found; the
	// input's file is the one `opened` reads, when it is open (-1: the path's). Safe to
	// call from any thread while next() runs.
	void refuseOutput(const LotInput &input, int opened = -1) const;

	// How many inputs there are, when that is known before they are read: only files given
	// as operands, the lot whole.
	std::optional<std::size_t> knownCount() const { return knownCount_; }

	// How many inputs of every shard have been enumerated so far.
	std::uint64_t enumerated() const { return enumerated_; }

	// Asked before the first next(): the SHA-256 of the keys of every input in order, each as
	// its length (8 bytes, big-endian) and its bytes, once the last is read. The shards of one
	// lot have the same, wherever each ran; a run that changes no input has the same again.
	void digestKeys();
	std::string keysDigest() const; // hexadecimal

private:
	struct Directory {
		std::string path;
		std::string key; // relative to the directory operand walked; empty for that one
		std::vector<std::pair<std::string, unsigned char>> entries; // name, d_type; sorted
		std::size_t next = 0;
	};
	bool nextInput(LotInput &input);
	bool nextFromDirectories(LotInput &input);
	bool enter(const std::string &path, const std::string &key, LotInput &input);
	bool nextFromList(LotInput &input);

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
	Shard shard_;
	std::string key_; // of the input last found
	std::uint64_t enumerated_ = 0;
	std::optional<Sha256> digest_;
};

} // namespace velqa::tools
