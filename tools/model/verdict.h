#pragma once
// A block's verdict as the tools name it: otp/'s block check, with the checksum mismatch that a
// little-endian writer leaves told apart. One table names each verdict for machines (key), for
// people (title) and in a sentence (describe); every output takes its words from it.

#include <array>
#include <cstdint>
#include <string>

#include "otp/layout.h"
#include "otp/reading.h"
#include "tools/model/by_enum.h"

namespace velqa::tools {

enum class Verdict : std::uint8_t { Valid, BadFlag, BadChecksum, SwappedChecksum, Short };
inline constexpr int kVerdictCount = 5;

struct VerdictInfo {
	Verdict verdict;
	const char *key;      // in JSON values and column names: "bad_flag"
	const char *title;    // for people: "bad flag"
	const char *describe; // what it means, in a sentence
};

inline constexpr std::array<VerdictInfo, kVerdictCount> kVerdicts = { {
	{ Verdict::Valid, "valid", "valid",
	  "flag valid, stored checksum equal to the computed one" },
	{ Verdict::BadFlag, "bad_flag", "bad flag", "the flag byte is not the valid flag" },
	{ Verdict::BadChecksum, "bad_checksum", "bad checksum",
	  "the stored checksum is not the computed one" },
	{ Verdict::SwappedChecksum, "swapped_checksum", "checksum bytes swapped",
	  "the stored checksum is the computed one with its two bytes swapped: a writer that "
	  "stored it little-endian" },
	{ Verdict::Short, "short", "short", "the dump ends before the block does" },
} };

static_assert(inEnumOrder(kVerdicts, &VerdictInfo::verdict));

constexpr const VerdictInfo &verdictInfo(Verdict v)
{
	return kVerdicts[static_cast<int>(v)];
}

// An array with one element per verdict, indexed by the verdict itself.
template <typename T> using PerVerdict = ByEnum<Verdict, kVerdictCount, T>;

// The one place otp/'s block status becomes a tool's verdict.
constexpr Verdict verdictOf(const otp::BlockVerdict &v)
{
	switch (v.status) {
	case otp::BlockStatus::Absent:
		return Verdict::Short;
	case otp::BlockStatus::BadFlag:
		return Verdict::BadFlag;
	case otp::BlockStatus::BadChecksum:
		return v.checksumSwapped() ? Verdict::SwappedChecksum : Verdict::BadChecksum;
	case otp::BlockStatus::Valid:
		return Verdict::Valid;
	}
	return Verdict::Short;
}

// One block of a dump: its verdict with the flag and both checksums (those also for a block
// whose flag is bad; none for a short one).
struct BlockResult {
	otp::BlockId id = otp::BlockId::ModuleInfo;
	Verdict verdict = Verdict::Short;
	std::uint8_t flag = 0;
	std::uint16_t stored = 0;
	std::uint16_t computed = 0;

	bool valid() const { return verdict == Verdict::Valid; }
};

// The verdict with what shows it: "bad flag 0x00", "bad checksum: stored 0x12ab, computed
// 0x12ac", "short: the dump ends before the block does".
std::string verdictWords(const BlockResult &b);

} // namespace velqa::tools
