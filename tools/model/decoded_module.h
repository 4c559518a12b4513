#pragma once
// A dump decoded field by field: every block's verdict and every value, whether the block is
// valid or not, each read through otp/'s accessors (otp/reading.h). An owning copy, so that it
// outlives the bytes it came from.

#include <array>
#include <cstdint>
#include <vector>

#include "otp/layout.h"
#include "tools/model/verdict.h"

namespace velqa::tools {

struct DecodedModule {
	std::array<BlockResult, otp::kBlockCount> blocks;

	std::uint8_t mid = 0;
	char pname[otp::moduleinfo::kPnameBytes + 1] = {}; // NUL-terminated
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

	const BlockResult &block(otp::BlockId b) const { return blocks[static_cast<int>(b)]; }
	bool valid(otp::BlockId b) const { return block(b).valid(); }
	int validCount() const;
	bool allValid() const { return validCount() == otp::kBlockCount; }
	// The eight id bytes as one number, first byte highest.
	std::uint64_t moduleId() const;
};

DecodedModule decodeImage(const std::vector<std::uint8_t> &image);
// The same into `into`, every field written; the dual-camera blocks' copies keep their storage.
void decodeImage(const std::vector<std::uint8_t> &image, DecodedModule &into);

// The white-balance codes' names, indexed by otp::WbCode: "module r/g" .. "golden gb/gr".
extern const char *const kWbNames[otp::wbc::kCodes];
// The three ratios a module is compared on against its golden: "r/g", "b/g", "gb/gr".
inline constexpr int kWbRatios = otp::wbc::kCodes / 2;
extern const char *const kWbRatioNames[kWbRatios];

} // namespace velqa::tools
