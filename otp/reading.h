#pragma once
// The one reading of an OTP image, for the plug-in and the tools alike: a block's verdict under
// the short-image, flag and checksum rules, and an accessor for every field of every block.
// Nothing here logs, allocates or throws; the plug-in's block check logs the verdict, its
// sections store what the accessors give, and the tools show both.

#include <cstdint>

#include "otp/decode.h"
#include "otp/layout.h"

namespace velqa::otp {

// Block verdicts ------------------------------------------------------------

enum class BlockStatus : std::uint8_t {
	Absent,      // the block does not lie wholly inside the bytes the host read
	BadFlag,     // its flag byte is not valid_flag
	BadChecksum, // its stored checksum is not the computed one
	Valid,
};

struct BlockVerdict {
	BlockStatus status = BlockStatus::Absent;
	std::uint8_t flag = 0;              // the flag byte, unless absent
	std::uint16_t stored = 0;           // both checksums, when the flag is valid
	std::uint16_t computed = 0;         //
	const std::uint8_t *data = nullptr; // the block's data inside the image, when valid

	constexpr bool valid() const { return status == BlockStatus::Valid; }

	// A mismatch that the stored word's two bytes, swapped, would mend: the mark of a
	// writer that stored the checksum little-endian.
	constexpr bool checksumSwapped() const
	{
		const auto swapped = static_cast<std::uint16_t>((stored << 8) | (stored >> 8));
		return status == BlockStatus::BadChecksum && swapped == computed;
	}
};

struct BlockChecksums {
	std::uint16_t stored;
	std::uint16_t computed;
};

// The stored and the computed checksum of a block that lies inside the image, whatever its
// flag. A block with no data bytes sums nothing and keeps its checksum at the data offset.
BlockChecksums blockChecksums(const std::uint8_t *image, std::int32_t dataOffset,
                              std::int32_t length);

// The verdict on one block of an image of `imageSize` bytes. No byte at or beyond imageSize
// is read; the checksum is computed only for a block whose flag is valid.
BlockVerdict checkBlock(const std::uint8_t *image, std::int32_t imageSize, std::int32_t flagOffset,
                        std::int32_t dataOffset, std::int32_t length);

inline BlockVerdict checkBlock(const std::uint8_t *image, std::int32_t imageSize, BlockId id)
{
	const Block &b = block(id);
	return checkBlock(image, imageSize, b.flagOffset, b.dataOffset, b.length);
}

// Fields ------------------------------------------------------------
//
// Each accessor reads one block's data bytes in place, from the address of its first data
// byte (a valid verdict's `data`, or any copy of the block's bytes).

class ModuleInfoBlock {
public:
	explicit constexpr ModuleInfoBlock(const std::uint8_t *data) : d_(data) {}

	constexpr std::uint8_t mid() const { return d_[moduleinfo::kMid]; }
	constexpr std::uint8_t pname(int i) const { return d_[moduleinfo::kPname + i]; }
	constexpr std::uint8_t version() const { return d_[moduleinfo::kVersion]; }
	// 0 year, 1 month, 2 day
	constexpr std::uint8_t date(int i) const { return d_[moduleinfo::kDate + i]; }
	constexpr std::uint8_t addr(int i) const { return d_[moduleinfo::kAddr + i]; }
	constexpr std::uint8_t id(int i) const { return d_[moduleinfo::kId + i]; }
	constexpr std::uint8_t flag(int i) const { return d_[moduleinfo::kFlag + i]; }

private:
	const std::uint8_t *d_;
};

// The six white-balance codes in their stored order.
enum class WbCode : std::uint8_t { ModuleRg, ModuleBg, ModuleGbGr, GoldenRg, GoldenBg, GoldenGbGr };

class WhiteBalanceBlock {
public:
	explicit constexpr WhiteBalanceBlock(const std::uint8_t *data) : d_(data) {}

	constexpr std::uint16_t code(WbCode c) const
	{
		return readBe16(d_ + wbc::codeOffset(static_cast<int>(c)));
	}
	float ratio(WbCode c) const { return ratioFromCode(code(c)); }

private:
	const std::uint8_t *d_;
};

class AutofocusBlock {
public:
	explicit constexpr AutofocusBlock(const std::uint8_t *data) : d_(data) {}

	constexpr std::int16_t infinity() const { return readBe16Signed(d_ + afc::kInfinity); }
	constexpr std::int16_t macro() const { return readBe16Signed(d_ + afc::kMacro); }
	constexpr std::int16_t starting() const { return readBe16Signed(d_ + afc::kStarting); }

private:
	const std::uint8_t *d_;
};

class LensShadingBlock {
public:
	explicit constexpr LensShadingBlock(const std::uint8_t *data) : d_(data) {}

	// Point i of plane k.
	constexpr std::uint16_t word(int k, int i) const { return readBe16(lsc::wordAt(d_, k, i)); }
	// The gain as stored: the word itself, exact in single precision.
	constexpr float gain(int k, int i) const { return static_cast<float>(word(k, i)); }

private:
	const std::uint8_t *d_;
};

class PdafBlock {
public:
	explicit constexpr PdafBlock(const std::uint8_t *data) : d_(data) {}

	constexpr std::uint16_t header(int n) const { return word(pdaf::kHeader0, n); }
	constexpr std::uint16_t trailer(int n) const { return word(pdaf::kTrailer0, n); }
	constexpr std::uint16_t map0(int n) const { return word(pdaf::kMap0, n); }
	constexpr std::uint16_t map1(int n) const { return word(pdaf::kMap1, n); }
	constexpr std::uint16_t table(int n) const { return word(pdaf::kTable, n); }

private:
	constexpr std::uint16_t word(int start, int n) const
	{
		return readBe16(d_ + wordOffset(start, n));
	}

	const std::uint8_t *d_;
};

// The dual-camera and AEC blocks are bytes that the plug-in does not interpret.
class RawBlock {
public:
	constexpr RawBlock(const std::uint8_t *data, BlockId id) : d_(data), size_(block(id).length)
	{
	}

	constexpr const std::uint8_t *bytes() const { return d_; }
	constexpr std::int32_t size() const { return size_; }
	constexpr std::uint8_t byte(int i) const { return d_[i]; }

private:
	const std::uint8_t *d_;
	std::int32_t size_;
};

} // namespace velqa::otp
