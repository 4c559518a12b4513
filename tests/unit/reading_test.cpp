/*
 * Checks how raw image bytes become a verdict on a block and then typed fields. The Verdict cases
 * shape an image, cut it to size and compare checkBlock's result with a table, then confirm that
 * fetchBlock accepts or rejects the same bytes. The Fields tests skip that check: they fill the
 * image with a computed pattern and hand data pointers straight to the block readers, so neither
 * flags nor checksums need to be valid there.
 */
#include <gtest/gtest.h>

#include "otp/block_check.h"
#include "otp/reading.h"
#include "tests/support/guarded_buffer.h"
#include "tests/support/host_record.h"
#include "tests/support/log_capture.h"
#include "tests/support/otp_image.h"

namespace velqa::test {
namespace {

using otp::BlockStatus;
using otp::BlockVerdict;

// One row: how to shape the image and the whole verdict expected from it. Values that the check
// never gets as far as reading are expected to be zero.
struct VerdictCase {
	const char *name;
	BlockId block;
	void (*prepare)(OtpImage &image);
	int imageSize; // 0: the full image
	BlockStatus status;
	std::uint8_t flag;
	std::uint16_t stored, computed;
	bool swapped;
};

// In these rows the checksum is the sum of the data bytes plus one, so a sealed block of zeros
// stores 1, as the last row expects.
const VerdictCase kVerdictCases[] = {
	{ "Valid", BlockId::Autofocus,
	  [](OtpImage &i) { i.fill(BlockId::Autofocus, 0x10).seal(BlockId::Autofocus); }, 0,
	  BlockStatus::Valid, 1,
	  0x0141, // 20 x 0x10 + 1
	  0x0141, false },
	{ "BadFlagComputesNothing", BlockId::Autofocus,
	  [](OtpImage &i) {
	          i.fill(BlockId::Autofocus, 0x10).seal(BlockId::Autofocus);
	          // Set after sealing, because sealing leaves the flag at 1. The checksum is still
	          // right, so the flag alone causes the rejection, and both checksum values stay 0.
	          i.setFlag(BlockId::Autofocus, 0xff);
	  },
	  0, BlockStatus::BadFlag, 0xff, 0, 0, false },
	{ "BadChecksumKeepsBothValues", BlockId::ModuleInfo,
	  [](OtpImage &i) {
	          i.fill(BlockId::ModuleInfo, 0xff).setFlag(BlockId::ModuleInfo, 1);
	          // Forty bytes of 0xff add up to 0x27d8, and one more gives 0x27d9, so the stored
	          // value is too high by exactly one. The verdict keeps both numbers.
	          i.setStoredChecksum(BlockId::ModuleInfo, 0x27da);
	  },
	  0, BlockStatus::BadChecksum, 1, 0x27da, 0x27d9, false },
	{ "SwappedChecksumBytes", BlockId::ModuleInfo,
	  [](OtpImage &i) {
	          i.fill(BlockId::ModuleInfo, 0xff).setFlag(BlockId::ModuleInfo, 1);
	          // This is 0x27d9 with its two bytes exchanged. The block is still rejected; only
	          // checksumSwapped() tells this case from an ordinary mismatch.
	          i.setStoredChecksum(BlockId::ModuleInfo, 0xd927);
	  },
	  0, BlockStatus::BadChecksum, 1, 0xd927, 0x27d9, true },
	{ "AbsentFromAShortImage", BlockId::DualCamSecond, [](OtpImage &i) { i.sealAll(); },
	  otp::kImageSize - 2, BlockStatus::Absent, 0, 0, 0, false },
	{ "SpareByteNotNeeded", BlockId::DualCamSecond, [](OtpImage &i) { i.sealAll(); },
	  otp::kImageSize - 1, BlockStatus::Valid, 1, 1, 1, false },
};

class Verdict : public testing::TestWithParam<VerdictCase> {};

// The verdict, and the block check's answer on the same bytes, which logs what the verdict says.
TEST_P(Verdict, OfOneBlockAndTheBlockCheckAgree)
{
	const VerdictCase &c = GetParam();
	OtpImage image;
	c.prepare(image);
	// Cut only after prepare has run, since sealing needs every block to be there.
	image.bytes().resize(std::size_t(c.imageSize ? c.imageSize : otp::kImageSize));
	GuardedBuffer buffer(image.bytes());

	const BlockVerdict v = otp::checkBlock(buffer.data(), buffer.size(), c.block);
	EXPECT_EQ(v.status, c.status);
	EXPECT_EQ(v.flag, c.flag);
	EXPECT_EQ(v.stored, c.stored);
	EXPECT_EQ(v.computed, c.computed);
	EXPECT_EQ(v.checksumSwapped(), c.swapped);
	EXPECT_EQ(v.valid(), c.status == BlockStatus::Valid);
	// A valid verdict points into the caller's buffer and holds no copy, so the buffer must
	// outlive it. A rejected one carries null, which keeps unchecked data out of reach.
	EXPECT_EQ(v.data, v.valid() ? buffer.data() + otp::block(c.block).dataOffset : nullptr);

	HostRecord record;
	record.attach(buffer.data(), buffer.size());
	LogCapture log;
	// Both calls look at the same buffer, so equal pointers, null included, mean that both
	// accepted or both rejected the block.
	EXPECT_EQ(otp::fetchBlock(*record, c.block), v.data);
}

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, Verdict, testing::ValuesIn(kVerdictCases),
                         [](const auto &info) { return std::string(info.param.name); });

// blockChecksums works from an offset and a length and is not told the flag, so it gives both sums
// where checkBlock would leave them at 0 for the same block.
TEST(Checksums, ShownForABadFlagToo)
{
	OtpImage image;
	image.fill(BlockId::Aec, 0x42).seal(BlockId::Aec).setFlag(BlockId::Aec, 0);
	const otp::Block &b = otp::block(BlockId::Aec);
	const otp::BlockChecksums sums =
	        otp::blockChecksums(image.bytes().data(), b.dataOffset, b.length);
	EXPECT_EQ(sums.computed, 0x0295); // 10 x 0x42 + 1
	EXPECT_EQ(sums.stored, 0x0295);
}

// Every byte of each block differs from its neighbours, so a field read one byte or one word
// off, or two fields swapped, show.
class Fields : public testing::Test {
protected:
	void SetUp() override
	{
		// Image byte i holds i * 7 + 3 modulo 256. As 7 is odd, a value comes back only after 256
		// bytes, so fields closer than that cannot be mistaken for each other.
		for (int i = 0; i < otp::kImageSize; ++i)
			image.bytes()[std::size_t(i)] = std::uint8_t(i * 7 + 3);
	}
	const std::uint8_t *data(BlockId id) { return image.data(id); }

	OtpImage image;
};

TEST_F(Fields, ModuleInformation)
{
	const otp::ModuleInfoBlock m(data(BlockId::ModuleInfo));
	// Data byte n is image byte n + 1, holding (n + 1) * 7 + 3.
	EXPECT_EQ(m.mid(), 0x0a);
	EXPECT_EQ(m.pname(0), 0x11);
	EXPECT_EQ(m.pname(1), 0x18);
	// Data byte 6, since bytes 3 to 5 hold no field: (6 + 1) * 7 + 3 = 52 = 0x34.
	EXPECT_EQ(m.version(), 0x34);
	EXPECT_EQ(m.date(0), 0x3b);
	EXPECT_EQ(m.date(2), 0x49);
	EXPECT_EQ(m.addr(0), 0x50);
	EXPECT_EQ(m.addr(5), 0x73);
	EXPECT_EQ(m.id(0), 0x7a);
	EXPECT_EQ(m.id(7), 0xab);
	EXPECT_EQ(m.flag(0), 0xb2);
	EXPECT_EQ(m.flag(2), 0xc0);
}

TEST_F(Fields, WhiteBalanceCodesInTheirOrder)
{
	// Six distinct codes, written by hand.
	const std::uint16_t codes[6] = { 0x01f4, 0x0208, 0x021c, 0x0230, 0x0244, 0x0258 };
	// The six codes are adjacent two-byte words, module values first and golden values after them,
	// in the order in which they are read back below.
	for (int i = 0; i < 6; ++i)
		image.setWord(BlockId::WhiteBalance, otp::wbc::kModuleRg + 2 * i, codes[i]);
	const otp::WhiteBalanceBlock wb(data(BlockId::WhiteBalance));
	EXPECT_EQ(wb.code(otp::WbCode::ModuleRg), 0x01f4);
	EXPECT_EQ(wb.code(otp::WbCode::ModuleBg), 0x0208);
	EXPECT_EQ(wb.code(otp::WbCode::ModuleGbGr), 0x021c);
	EXPECT_EQ(wb.code(otp::WbCode::GoldenRg), 0x0230);
	EXPECT_EQ(wb.code(otp::WbCode::GoldenBg), 0x0244);
	EXPECT_EQ(wb.code(otp::WbCode::GoldenGbGr), 0x0258);
	// (500 - 0.5) / 1023 and (600 - 0.5) / 1023, rounded to single precision.
	EXPECT_EQ(wb.ratio(otp::WbCode::ModuleRg), 0x1.f3fdp-2f);
	EXPECT_EQ(wb.ratio(otp::WbCode::GoldenGbGr), 0x1.2c0b02p-1f);
}

TEST_F(Fields, AutofocusPositionsAreSigned)
{
	// 0xff9c is 65436, which read as a signed 16-bit value is 65436 - 65536 = -100. 0x8000 is the
	// lowest value such a word can hold.
	image.setWord(BlockId::Autofocus, otp::afc::kInfinity, 0xff9c);
	image.setWord(BlockId::Autofocus, otp::afc::kMacro, 0x0190);
	image.setWord(BlockId::Autofocus, otp::afc::kStarting, 0x8000);
	const otp::AutofocusBlock af(data(BlockId::Autofocus));
	EXPECT_EQ(af.infinity(), -100);
	EXPECT_EQ(af.macro(), 400);
	EXPECT_EQ(af.starting(), -32768);
}

TEST_F(Fields, LensShadingPlanesAndPoints)
{
	// Point i of plane k lies at byte 2 * (221 * k + i): 440 is the last point of plane 0, 442 the
	// first of plane 1 and 1766 the last of plane 3.
	image.setWord(BlockId::LensShading, 0, 0x0102);
	image.setWord(BlockId::LensShading, 440, 0x0304);
	image.setWord(BlockId::LensShading, 442, 0x0506);
	image.setWord(BlockId::LensShading, 1766, 0xfffe);
	const otp::LensShadingBlock ls(data(BlockId::LensShading));
	EXPECT_EQ(ls.word(0, 0), 0x0102);
	EXPECT_EQ(ls.word(0, 220), 0x0304);
	EXPECT_EQ(ls.word(1, 0), 0x0506);
	EXPECT_EQ(ls.word(3, 220), 0xfffe);
	// Gains are unsigned, unlike the autofocus positions: 0xfffe becomes 65534 and not -2.
	EXPECT_EQ(ls.gain(3, 220), 65534.0f);
	EXPECT_EQ(ls.gain(1, 0), 1286.0f);
}

TEST_F(Fields, PdafWordsByTheirPlace)
{
	const otp::PdafBlock pd(data(BlockId::Pdaf));
	// Data byte n is image byte 1877 + n, holding (1877 + n) * 7 + 3 mod 256.
	auto word = [](int n) {
		const int hi = ((1877 + n) * 7 + 3) & 0xff, lo = ((1878 + n) * 7 + 3) & 0xff;
		return std::uint16_t(hi << 8 | lo);
	};
	// The literal checks the helper as well: bytes 1877 and 1878 hold 0x56 and 0x5d, and words are
	// stored high byte first. The later offsets then follow from the layout: header at 0, maps at
	// 6 and 448, trailer at 890, table at 896.
	EXPECT_EQ(pd.header(0), 0x565d);
	EXPECT_EQ(pd.header(0), word(0));
	EXPECT_EQ(pd.header(2), word(4));
	EXPECT_EQ(pd.map0(0), word(6));
	EXPECT_EQ(pd.map0(220), word(446));
	EXPECT_EQ(pd.map1(0), word(448));
	EXPECT_EQ(pd.map1(220), word(888));
	EXPECT_EQ(pd.trailer(0), word(890));
	EXPECT_EQ(pd.trailer(2), word(894));
	EXPECT_EQ(pd.table(0), word(896));
	EXPECT_EQ(pd.table(47), word(990));
}

TEST_F(Fields, DualCameraAndAecBytesInPlace)
{
	const otp::RawBlock first(data(BlockId::DualCamFirst), BlockId::DualCamFirst);
	const otp::RawBlock second(data(BlockId::DualCamSecond), BlockId::DualCamSecond);
	const otp::RawBlock aec(data(BlockId::Aec), BlockId::Aec);
	EXPECT_EQ(first.size(), 419);
	EXPECT_EQ(second.size(), 419);
	EXPECT_EQ(aec.size(), 10);
	EXPECT_EQ(first.bytes(), image.bytes().data() + 2904);
	EXPECT_EQ(first.byte(0), std::uint8_t(2904 * 7 + 3));
	// The last byte, 3339 + 418 = 3757. The two dual-camera blocks are not adjacent: the Aec data,
	// bytes 3326 to 3335, lies between them.
	EXPECT_EQ(second.byte(418), std::uint8_t(3757 * 7 + 3));
	EXPECT_EQ(aec.byte(9), std::uint8_t(3335 * 7 + 3));
}

} // namespace
} // namespace velqa::test
