#pragma once
// The OTP image as the module's EEPROM holds it: two EEPROM regions read back to back, eight
// blocks that each carry a flag byte, their data and a big-endian checksum, and one spare byte.
// This is data only; the plug-in, the tests and the tools all read the layout from here.

#include <cstdint>

namespace velqa::otp {

inline constexpr std::int32_t kImageSize = 3761;
inline constexpr std::uint8_t valid_flag = 1;

// The two EEPROM regions of the read map, in the order they land in the image.
struct EepromRegion {
	std::uint32_t eepromAddress;
	std::int32_t imageOffset;
	std::int32_t length;
};

inline constexpr EepromRegion kRegions[] = {
	{ 0x0000, 0, 3338 },
	{ 0x1000, 3338, 423 },
};

// The EEPROM the module carries is addressed from 0 and holds at least the bytes of the read
// map's last region.
constexpr std::uint32_t readMapEnd()
{
	std::uint32_t end = 0;
	for (const EepromRegion &r : kRegions) {
		const std::uint32_t regionEnd =
		        r.eepromAddress + static_cast<std::uint32_t>(r.length);
		end = regionEnd > end ? regionEnd : end;
	}
	return end;
}

inline constexpr std::uint32_t kDumpSize = readMapEnd();

// Byte offset of the n-th big-endian word of a run of words that starts at byte `first`.
constexpr int wordOffset(int first, int n)
{
	return first + 2 * n;
}

enum class BlockId : std::uint8_t {
	ModuleInfo,
	WhiteBalance,
	Autofocus,
	LensShading,
	Pdaf,
	DualCamFirst,
	Aec,
	DualCamSecond,
};

inline constexpr int kBlockCount = 8;

struct Block {
	const char *name;
	std::int32_t flagOffset;
	std::int32_t dataOffset;
	std::int32_t length;

	constexpr std::int32_t checksumOffset() const { return dataOffset + length; }
	// One past the low checksum byte.
	constexpr std::int32_t end() const { return dataOffset + length + 2; }
};

// In image order, indexed by BlockId.
inline constexpr Block kBlocks[kBlockCount] = {
	{ "module information", 0, 1, 40 }, { "white balance", 43, 44, 36 },
	{ "autofocus", 82, 83, 20 },        { "lens shading", 105, 106, 1768 },
	{ "2D PDAF", 1876, 1877, 1024 },    { "first dual camera", 2903, 2904, 419 },
	{ "AEC", 3325, 3326, 10 },          { "second dual camera", 3338, 3339, 419 },
};

constexpr const Block &block(BlockId id)
{
	return kBlocks[static_cast<int>(id)];
}

// Byte offsets of the fields inside each block's data.
namespace moduleinfo {
inline constexpr int kMid = 0;
inline constexpr int kPname = 1; // two characters
inline constexpr int kPnameBytes = 2;
inline constexpr int kVersion = 6;
inline constexpr int kDate = 7; // year, month, day
inline constexpr int kDateBytes = 3;
inline constexpr int kAddr = 10;
inline constexpr int kAddrBytes = 6;
inline constexpr int kId = 16;
inline constexpr int kIdBytes = 8;
inline constexpr int kFlag = 24;
inline constexpr int kFlagBytes = 3;
inline constexpr int kEnd = 27;
} // namespace moduleinfo

namespace wbc {
inline constexpr int kModuleRg = 12;
inline constexpr int kModuleBg = 14;
inline constexpr int kModuleGbGr = 16;
inline constexpr int kGoldenRg = 18;
inline constexpr int kGoldenBg = 20;
inline constexpr int kGoldenGbGr = 22;
inline constexpr int kCodes = 6; // module r/g, b/g, gb/gr, then golden r/g, b/g, gb/gr
inline constexpr int kEnd = 24;
inline constexpr int kRatios = 3; // r/g, b/g, gb/gr of each side, module then golden
// Code c in the stored order above.
constexpr int codeOffset(int c)
{
	return wordOffset(kModuleRg, c);
}
} // namespace wbc

namespace afc {
inline constexpr int kInfinity = 2;
inline constexpr int kMacro = 6;
inline constexpr int kStarting = 8;
inline constexpr int kEnd = 10;
} // namespace afc

namespace lsc {
inline constexpr int kPlanes = 4;
inline constexpr int kPoints = 221;
inline constexpr int kPlaneBytes = 2 * kPoints;
// The points of a plane form a grid of 17 columns by 13 rows, row by row.
inline constexpr int kGridCols = 17;
inline constexpr int kGridRows = 13;
// The first byte of point i of plane k, in a block's data that starts at `data`.
template <typename Byte> constexpr Byte *wordAt(Byte *data, int k, int i)
{
	return data + k * kPlaneBytes + 2 * i;
}
} // namespace lsc

namespace pdaf {
inline constexpr int kHeader0 = 0;
inline constexpr int kHeader1 = 2;
inline constexpr int kHeader2 = 4;
inline constexpr int kHeaderWords = 3;
inline constexpr int kMap0 = 6;
inline constexpr int kMap1 = 448;
inline constexpr int kMapWords = 221;
inline constexpr int kTrailer0 = 890;
inline constexpr int kTrailer1 = 892;
inline constexpr int kTrailer2 = 894;
inline constexpr int kTrailerWords = 3;
inline constexpr int kTable = 896;
inline constexpr int kTableWords = 48;
inline constexpr int kEnd = kTable + 2 * kTableWords; // bytes from here on are unused
} // namespace pdaf

namespace dual {
inline constexpr std::uint8_t kFlagFileBytes[2] = { 0x10, 0x00 }; // 16, little-endian
} // namespace dual

// Big-endian words, as every multi-byte value in the image is stored.
constexpr std::uint16_t readBe16(const std::uint8_t *p)
{
	return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

constexpr std::int16_t readBe16Signed(const std::uint8_t *p)
{
	return static_cast<std::int16_t>(readBe16(p));
}

constexpr void writeBe16(std::uint8_t *p, std::uint16_t v)
{
	p[0] = static_cast<std::uint8_t>(v >> 8);
	p[1] = static_cast<std::uint8_t>(v & 0xff);
}

// (sum of the data bytes mod 65535) + 1, so 0x0000 never matches.
constexpr std::uint16_t blockChecksum(const std::uint8_t *data, std::int32_t length)
{
	std::uint32_t sum = 0;
	for (std::int32_t i = 0; i < length; ++i)
		sum += data[i];
	return static_cast<std::uint16_t>(sum % 65535u + 1u);
}

// The short-image rule: a block counts only when every byte of it, from the flag byte to the
// low checksum byte, lies inside the bytes the host read. For a block with no data bytes the
// checksum sits at the data offset itself.
constexpr bool blockInImage(std::int32_t flagOffset, std::int32_t dataOffset, std::int32_t length,
                            std::int32_t imageSize)
{
	const std::int64_t dataBytes = length > 0 ? length : 0;
	const std::int64_t end = std::int64_t{ dataOffset } + dataBytes + 2;
	return flagOffset >= 0 && dataOffset >= 0 && flagOffset < imageSize && end <= imageSize;
}

// The blocks tile bytes 0 to 3759; the last byte of the image is spare.
constexpr bool blocksTileImage()
{
	std::int32_t next = 0;
	for (const Block &b : kBlocks) {
		if (b.flagOffset != next || b.dataOffset != b.flagOffset + 1)
			return false;
		next = b.end();
	}
	return next == kImageSize - 1;
}

static_assert(blocksTileImage());
static_assert(kRegions[0].length + kRegions[1].length == kImageSize);
static_assert(kRegions[1].imageOffset == kRegions[0].imageOffset + kRegions[0].length);
static_assert(block(BlockId::Aec).end() == kRegions[1].imageOffset);
static_assert(block(BlockId::DualCamSecond).flagOffset == kRegions[1].imageOffset);
static_assert(moduleinfo::kPname + moduleinfo::kPnameBytes <= moduleinfo::kVersion);
static_assert(moduleinfo::kDate + moduleinfo::kDateBytes == moduleinfo::kAddr);
static_assert(moduleinfo::kAddr + moduleinfo::kAddrBytes == moduleinfo::kId);
static_assert(moduleinfo::kId + moduleinfo::kIdBytes == moduleinfo::kFlag);
static_assert(moduleinfo::kFlag + moduleinfo::kFlagBytes == moduleinfo::kEnd);
static_assert(moduleinfo::kEnd <= block(BlockId::ModuleInfo).length);
static_assert(wbc::kModuleRg + 2 * wbc::kCodes == wbc::kEnd);
static_assert(wbc::kModuleBg == wbc::kModuleRg + 2 && wbc::kModuleGbGr == wbc::kModuleRg + 4);
static_assert(wbc::kGoldenRg == wbc::kModuleRg + 6 && wbc::kGoldenBg == wbc::kModuleRg + 8);
static_assert(wbc::kGoldenGbGr == wbc::kModuleRg + 10);
static_assert(wbc::kEnd <= block(BlockId::WhiteBalance).length);
static_assert(afc::kEnd <= block(BlockId::Autofocus).length);
static_assert(lsc::kPlanes * lsc::kPlaneBytes == block(BlockId::LensShading).length);
static_assert(lsc::kGridCols * lsc::kGridRows == lsc::kPoints);
static_assert(wbc::kRatios * 2 == wbc::kCodes);
static_assert(wbc::codeOffset(wbc::kCodes) == wbc::kEnd);
static_assert(kDumpSize == 0x11A7);
static_assert(pdaf::kHeader0 + 2 * pdaf::kHeaderWords == pdaf::kMap0);
static_assert(pdaf::kHeader1 == pdaf::kHeader0 + 2 && pdaf::kHeader2 == pdaf::kHeader0 + 4);
static_assert(pdaf::kTrailer0 + 2 * pdaf::kTrailerWords == pdaf::kTable);
static_assert(pdaf::kTrailer1 == pdaf::kTrailer0 + 2 && pdaf::kTrailer2 == pdaf::kTrailer0 + 4);
static_assert(pdaf::kMap0 + 2 * pdaf::kMapWords == pdaf::kMap1);
static_assert(pdaf::kMap1 + 2 * pdaf::kMapWords == pdaf::kTrailer0);
static_assert(pdaf::kEnd <= block(BlockId::Pdaf).length);

} // namespace velqa::otp
