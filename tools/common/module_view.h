#pragma once
// A dump decoded field by field for people to read: every block's verdict and every value,
// whether the block is valid or not. The verdicts and the values are otp/'s reading
// (otp/reading.h); this adds only what the tools show beside them.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "otp/layout.h"

namespace velqa::tools {

// The EEPROM this module carries is addressed from 0 and holds at least this many bytes.
inline constexpr std::uint32_t kDumpSize = otp::kDumpSize;

// The largest dump the tools read: an EEPROM of up to 1 MiB.
inline constexpr std::size_t kMaxDumpBytes = std::size_t{ 1 } << 20;

// The bytes of a dump: only a regular file (or "-", standard input), at most kMaxDumpBytes;
// throws ToolError naming the path otherwise.
std::vector<std::uint8_t> readFile(const std::string &path);

// The OTP image the read map takes from a dump: the map's regions back to back. A dump that
// ends early gives a shorter image.
std::vector<std::uint8_t> imageFromDump(const std::vector<std::uint8_t> &dump);

// EEPROM address of an image offset.
std::uint32_t eepromAddress(std::int32_t imageOffset);

enum class Verdict { Valid, BadFlag, BadChecksum, SwappedChecksum, Missing };
const char *verdictName(Verdict v);

struct BlockState {
	otp::BlockId id;
	Verdict verdict;
	std::uint8_t flag = 0;
	std::uint16_t stored = 0;
	std::uint16_t computed = 0;
};

struct ModuleView {
	std::array<BlockState, otp::kBlockCount> blocks;

	std::uint8_t mid = 0;
	char pname[3] = {};
	std::uint8_t version = 0;
	std::array<std::uint8_t, otp::moduleinfo::kDateBytes> date{};
	std::array<std::uint8_t, otp::moduleinfo::kAddrBytes> addr{};
	std::array<std::uint8_t, otp::moduleinfo::kIdBytes> id{};
	std::array<std::uint8_t, otp::moduleinfo::kFlagBytes> infoFlag{};

	// module r/g, b/g, gb/gr, golden r/g, b/g, gb/gr: indexed by otp::WbCode
	std::array<std::uint16_t, otp::wbc::kCodes> wbCodes{};
	std::array<float, otp::wbc::kCodes> wbRatios{};

	std::int16_t infinity = 0, macro = 0, starting = 0;

	std::array<std::array<float, otp::lsc::kPoints>, otp::lsc::kPlanes> lsc{};

	std::array<std::uint16_t, otp::pdaf::kHeaderWords> pdHeader{};
	std::array<std::uint16_t, otp::pdaf::kTrailerWords> pdTrailer{};
	std::array<std::uint16_t, otp::pdaf::kMapWords> pdMap0{}, pdMap1{};
	std::array<std::uint16_t, otp::pdaf::kTableWords> pdTable{};

	std::vector<std::uint8_t> dualFirst, dualSecond;

	bool valid(otp::BlockId id) const { return blocks[int(id)].verdict == Verdict::Valid; }
	bool allValid() const;
};

ModuleView decodeImage(const std::vector<std::uint8_t> &image);

extern const char *const kWbNames[6];

// Characters as they are where printable, \xNN where not.
std::string printable(const char *chars, std::size_t n);

// Bytes as two-digit hex, space-separated: "01 02 a4".
std::string hexBytes(const std::uint8_t *bytes, std::size_t n);

} // namespace velqa::tools
