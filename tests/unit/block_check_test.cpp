/*
 * Pins down when an OTP block is accepted: its bytes must lie inside the image, its flag must be
 * 1, and its stored checksum must equal the byte sum modulo 65535, plus 1. The table-driven cases
 * prepare one block and compare both the returned pointer and the exact log, which shows how far
 * the check got. The remaining tests cover a zero or negative length, damage next to other blocks,
 * and images cut short, where the bounds test has to come before the flag is read.
 */
#include <gtest/gtest.h>

#include "otp/block_check.h"
#include "tests/support/guarded_buffer.h"
#include "tests/support/host_record.h"
#include "tests/support/log_capture.h"
#include "tests/support/otp_image.h"

namespace velqa::test {
namespace {

using otp::block;
using otp::fetchBlock;

// The log is part of the expectation because it tells the two rejections apart: a bad flag gives
// the flag line alone, a bad checksum adds an error with the computed value first and the stored
// one second.
struct CheckCase {
	const char *name;
	BlockId block;
	// Sets the block's flag, data and stored checksum.
	void (*prepare)(OtpImage &image);
	bool valid;
	LogLines log;
};

// The count is not checked against the block's length, so the caller must keep it within the
// block. Flag and checksum are left for the caller to set.
void fillFirst(OtpImage &image, BlockId id, int count, std::uint8_t value)
{
	std::fill_n(image.data(id), count, value);
}

// In the flag cases seal() runs before setFlag(), so the checksum is good and the flag alone
// decides. Values such as 0x02 and 0xff are refused just like 0: being non-zero is not enough.
const CheckCase kCheckCases[] = {
	{ "Flag0",
	  BlockId::ModuleInfo,
	  [](OtpImage &i) { i.seal(BlockId::ModuleInfo).setFlag(BlockId::ModuleInfo, 0x00); },
	  false,
	  { flagLine(0x0) } },
	{ "FlagFF",
	  BlockId::ModuleInfo,
	  [](OtpImage &i) { i.seal(BlockId::ModuleInfo).setFlag(BlockId::ModuleInfo, 0xff); },
	  false,
	  { flagLine(0xff) } },
	{ "Flag2",
	  BlockId::Autofocus,
	  [](OtpImage &i) { i.seal(BlockId::Autofocus).setFlag(BlockId::Autofocus, 0x02); },
	  false,
	  { flagLine(0x2) } },
	{ "AllZeroStored0001",
	  BlockId::ModuleInfo,
	  [](OtpImage &i) {
	          // A sum of 0 gives 0 % 65535 + 1 = 1, so a block of zeros needs 0x0001 as its
	          // checksum.
	          i.setFlag(BlockId::ModuleInfo, 1).setStoredChecksum(BlockId::ModuleInfo, 0x0001);
	  },
	  true,
	  { flagLine(0x1) } },
	{ "AllZeroStored0000",
	  BlockId::ModuleInfo,
	  [](OtpImage &i) {
	          // The computed value lies between 1 and 65535, so a stored 0 can't match, and a
	          // block that is zero throughout fails even with its flag set.
	          i.setFlag(BlockId::ModuleInfo, 1).setStoredChecksum(BlockId::ModuleInfo, 0x0000);
	  },
	  false,
	  { flagLine(0x1), checksumError(0x1, 0x0) } },
	{ "All0xFF",
	  BlockId::ModuleInfo,
	  [](OtpImage &i) {
	          // 0x27d9 is 10201, which is 40 * 255 + 1.
	          i.fill(BlockId::ModuleInfo, 0xff)
	                  .setFlag(BlockId::ModuleInfo, 1)
	                  .setStoredChecksum(BlockId::ModuleInfo, 0x27d9);
	  },
	  true,
	  { flagLine(0x1) } },
	{ "OneOff",
	  BlockId::ModuleInfo,
	  [](OtpImage &i) {
	          i.fill(BlockId::ModuleInfo, 0xff)
	                  .setFlag(BlockId::ModuleInfo, 1)
	                  .setStoredChecksum(BlockId::ModuleInfo, 0x27da);
	  },
	  false,
	  { flagLine(0x1), checksumError(0x27d9, 0x27da) } },
	{ "SwappedChecksumBytes",
	  BlockId::ModuleInfo,
	  [](OtpImage &i) {
	          // The checksum is stored high byte first; a reader that took the low byte first
	          // would accept this case.
	          i.fill(BlockId::ModuleInfo, 0xff)
	                  .setFlag(BlockId::ModuleInfo, 1)
	                  .setStoredChecksum(BlockId::ModuleInfo, 0xd927);
	  },
	  false,
	  { flagLine(0x1), checksumError(0x27d9, 0xd927) } },
	{ "LensShadingAll0xFF",
	  BlockId::LensShading,
	  [](OtpImage &i) {
	          // The 1768 bytes add up to 450840. Taking away 6 * 65535 = 393210 leaves 57630, and
	          // adding 1 gives 57631, or 0xe11f.
	          i.fill(BlockId::LensShading, 0xff)
	                  .setFlag(BlockId::LensShading, 1)
	                  .setStoredChecksum(BlockId::LensShading, 0xe11f);
	  },
	  true,
	  { flagLine(0x1) } },
	{ "SumOf65535WrapsTo1",
	  BlockId::LensShading,
	  [](OtpImage &i) {
	          // 257 * 255 is exactly 65535, which the modulo turns into 0, so the checksum starts
	          // again at 1.
	          fillFirst(i, BlockId::LensShading, 257, 0xff);
	          i.setFlag(BlockId::LensShading, 1)
	                  .setStoredChecksum(BlockId::LensShading, 0x0001);
	  },
	  true,
	  { flagLine(0x1) } },
	{ "SumOf65534Gives65535",
	  BlockId::LensShading,
	  [](OtpImage &i) {
	          fillFirst(i, BlockId::LensShading, 256, 0xff);
	          // 256 * 255 + 254 = 65534 is the largest remainder, and adding 1 gives 65535, the
	          // highest checksum that 16 bits can hold.
	          i.data(BlockId::LensShading)[256] = 0xfe;
	          i.setFlag(BlockId::LensShading, 1)
	                  .setStoredChecksum(BlockId::LensShading, 0xffff);
	  },
	  true,
	  { flagLine(0x1) } },
	{ "SumOf65535IsNot65536",
	  BlockId::LensShading,
	  [](OtpImage &i) {
	          // With the same sum of 65535, a modulo of 65536 would give 65536 after adding 1, cut
	          // to 0 in 16 bits. Storing 0 here therefore catches a wrong modulus.
	          fillFirst(i, BlockId::LensShading, 257, 0xff);
	          i.setFlag(BlockId::LensShading, 1)
	                  .setStoredChecksum(BlockId::LensShading, 0x0000);
	  },
	  false,
	  { flagLine(0x1), checksumError(0x1, 0x0) } },
	{ "HighBytesCountUnsigned",
	  BlockId::Aec,
	  [](OtpImage &i) {
	          // As unsigned bytes this is 128 + 255 + 1 = 384, or 0x0180. Read as signed bytes the
	          // sum would be -129.
	          i.setBytes(BlockId::Aec, 0, { 0x80, 0xff })
	                  .setFlag(BlockId::Aec, 1)
	                  .setStoredChecksum(BlockId::Aec, 0x0180);
	  },
	  true,
	  { flagLine(0x1) } },
};

class BlockCheck : public testing::TestWithParam<CheckCase> {};

TEST_P(BlockCheck, FlagAndChecksumRule)
{
	const CheckCase &c = GetParam();
	OtpImage image;
	c.prepare(image);
	HostRecord record;
	record.attach(image.bytes());

	LogCapture log;
	const std::uint8_t *data = fetchBlock(*record, c.block);

	EXPECT_EQ(log.lines(), c.log);
	// An accepted block comes back as a pointer into the attached image, so it is valid only as
	// long as that buffer is.
	if (c.valid)
		EXPECT_EQ(data, image.bytes().data() + block(c.block).dataOffset);
	else
		EXPECT_EQ(data, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockCheck, testing::ValuesIn(kCheckCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(BlockCheckLength, ZeroLengthReadsTheChecksumAtTheDataOffset)
{
	OtpImage image;
	// The flag sits at 10 and the data would start at 11. With no data the checksum takes that
	// place, and 0x0001 is the right value for an empty sum.
	image.bytes()[10] = 1;
	image.bytes()[11] = 0x00;
	image.bytes()[12] = 0x01;
	HostRecord record;
	record.attach(image.bytes());

	LogCapture log;
	EXPECT_EQ(otp::velqa_fetch_calibration_data(*record, 10, 11, 0), image.bytes().data() + 11);
	// A negative length acts as 0. Were it added to the offset, the checksum would be looked for
	// at 6 instead of 11.
	EXPECT_EQ(otp::velqa_fetch_calibration_data(*record, 10, 11, -5),
	          image.bytes().data() + 11);
	image.bytes()[12] = 0x02;
	EXPECT_EQ(otp::velqa_fetch_calibration_data(*record, 10, 11, 0), nullptr);
	EXPECT_EQ(log.lines().back(), checksumError(0x1, 0x2));
}

// Breaking one block's data or checksum changes that block's verdict only.
TEST(BlockCheckNeighbours, CorruptionStaysInItsBlock)
{
	for (int broken = 0; broken < otp::kBlockCount; ++broken) {
		for (bool inData : { true, false }) {
			SCOPED_TRACE(testing::Message() << block(BlockId(broken)).name
			                                << (inData ? " data" : " checksum"));
			OtpImage image = OtpImage::goodModule();
			const otp::Block &b = block(BlockId(broken));
			// Flipping bit 0 moves the sum or the stored value by one, a change that the modulo
			// can't hide. The bytes chosen are the last of the data and the low one of the
			// checksum.
			image.bytes()[inData ? b.dataOffset + b.length - 1
			                     : b.checksumOffset() + 1] ^= 0x01;
			HostRecord record;
			record.attach(image.bytes());

			LogCapture log;
			for (int i = 0; i < otp::kBlockCount; ++i)
				EXPECT_EQ(fetchBlock(*record, BlockId(i)) != nullptr, i != broken)
				        << block(BlockId(i)).name;
		}
	}
}

TEST(ShortImage, FullImageLessTheSpareByteKeepsEveryBlock)
{
	OtpImage image = OtpImage::goodModule();
	image.bytes().resize(otp::kImageSize - 1);
	// Shrinking a vector leaves the old bytes in its spare capacity, where a read past the end
	// could go unnoticed, so the record is attached to this buffer instead.
	GuardedBuffer buffer(image.bytes());
	HostRecord record;
	record.attach(buffer.data(), buffer.size());

	LogCapture log;
	for (int i = 0; i < otp::kBlockCount; ++i)
		EXPECT_NE(fetchBlock(*record, BlockId(i)), nullptr) << block(BlockId(i)).name;
}

TEST(ShortImage, BlockCutByTheEndIsRejectedWithoutReadingIt)
{
	OtpImage image = OtpImage::goodModule();
	image.bytes().resize(otp::kImageSize - 2);
	GuardedBuffer buffer(image.bytes());
	HostRecord record;
	record.attach(buffer.data(), buffer.size());

	LogCapture log;
	EXPECT_EQ(fetchBlock(*record, BlockId::DualCamSecond), nullptr);
	// The block takes 1 flag byte, 419 data bytes and 2 checksum bytes, so it ends at 3338 + 422 =
	// 3760, one past the 3759 available. No flag line appears because the bounds are tested first.
	EXPECT_EQ(log.take(), LogLines{ error("velqa_fetch_calibration_data:block at 3338 lies "
	                                      "beyond the 3759 bytes in OTP buffer\n") });
	EXPECT_NE(fetchBlock(*record, BlockId::Aec), nullptr);
}

TEST(ShortImage, ImageEndingInsideLensShading)
{
	const otp::Block &lsc = block(BlockId::LensShading);
	// The cuts fall before the flag, right after it, within the data, and one byte short of the
	// full checksum. The loop below relies on blocks with a higher BlockId lying further on in the
	// image.
	for (int size :
	     { lsc.flagOffset, lsc.flagOffset + 1, lsc.dataOffset + 700, lsc.end() - 1 }) {
		SCOPED_TRACE(size);
		OtpImage image = OtpImage::goodModule();
		image.bytes().resize(size);
		GuardedBuffer buffer(image.bytes());
		HostRecord record;
		record.attach(buffer.data(), buffer.size());

		LogCapture log;
		for (int i = 0; i < otp::kBlockCount; ++i)
			EXPECT_EQ(fetchBlock(*record, BlockId(i)) != nullptr,
			          i < int(BlockId::LensShading))
			        << block(BlockId(i)).name;
	}
}

// If the size were turned into an unsigned number, -1 would become huge and let every block
// through.
TEST(ShortImage, NegativeSizeRejectsEveryBlock)
{
	OtpImage image = OtpImage::goodModule();
	HostRecord record;
	record.attach(image.bytes().data(), -1);

	LogCapture log;
	for (int i = 0; i < otp::kBlockCount; ++i)
		EXPECT_EQ(fetchBlock(*record, BlockId(i)), nullptr);
}

} // namespace
} // namespace velqa::test
