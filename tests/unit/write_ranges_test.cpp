// Which bytes of the host's record a whole pass writes.

#include <gtest/gtest.h>

#include "otp/pass.h"
#include "tests/support/host_record.h"
#include "tests/support/log_capture.h"
#include "tests/support/otp_image.h"
#include "tests/support/scratch_dir.h"

namespace velqa::test {
namespace {

#define AT(field) offsetof(e_ctrl, field)

// Bytes that differ after a pass, over two different host fills, so a written byte that
// happens to equal one fill still shows in the other.
ByteRanges writtenBy(OtpImage image)
{
	ScratchDir dir;
	std::vector<bool> changed(HostRecord::size());
	for (int fill = 0; fill < 2; ++fill) {
		HostRecord record;
		if (fill)
			record.fill(0xff);
		record.attach(image.bytes());
		const auto before = record.snapshot();
		otp::ItemFlags flags;
		LogCapture log;
		otp::formatCalibrationData(record.get(), flags);
		for (const ByteRange &r : record.changedSince(before))
			for (std::size_t i = r.first; i < r.second; ++i)
				changed[i] = true;
	}
	return toRanges(changed);
}

TEST(WriteRanges, EveryBlockValid)
{
	EXPECT_EQ(writtenBy(OtpImage::goodModule()),
	          (ByteRanges{
	                  { AT(r_over_g), AT(host_3) },                      // 280-417
	                  { AT(af_aux_0), AT(lsc_tables[0].host_reserved) }, // 420-429
	                  { AT(lsc_tables[0].channel_gain), AT(host_4) },    // 432-14587
	                  { AT(pdaf_2d_block),
	                    AT(pdaf_2d_block) + sizeof(pdaf_2d_record) }, // 73920-76241
	          }));
}

TEST(WriteRanges, CopiedHostBytesFollowTableZero)
{
	ScratchDir dir;
	OtpImage image = OtpImage::goodModule();
	HostRecord record;
	record.attach(image.bytes());
	otp::ItemFlags flags;
	LogCapture log;
	otp::formatCalibrationData(record.get(), flags);
	const std::uint8_t *b = record.bytes();
	const std::size_t host0 = AT(lsc_tables[0].host_reserved);
	for (std::size_t host : { AT(lsc_tables[1].host_reserved), AT(lsc_tables[2].host_reserved),
	                          AT(lsc_tables[3].host_reserved) }) {
		EXPECT_EQ(b[host], b[host0]);
		EXPECT_EQ(b[host + 1], b[host0 + 1]);
	}
}

TEST(WriteRanges, OnlyPdafValid)
{
	OtpImage image = OtpImage::goodModule();
	for (int i = 0; i < otp::kBlockCount; ++i)
		if (BlockId(i) != BlockId::Pdaf)
			image.setFlag(BlockId(i), 0);
	EXPECT_EQ(writtenBy(image), (ByteRanges{ { AT(pdaf_2d_block),
	                                           AT(pdaf_2d_block) + sizeof(pdaf_2d_record) } }));
}

TEST(WriteRanges, OnlyPdafRejected)
{
	OtpImage image = OtpImage::goodModule();
	image.setFlag(BlockId::Pdaf, 0);
	const ByteRanges written = writtenBy(image);
	ASSERT_FALSE(written.empty());
	EXPECT_LE(written.back().second, AT(host_4));
}

#undef AT

} // namespace
} // namespace velqa::test
