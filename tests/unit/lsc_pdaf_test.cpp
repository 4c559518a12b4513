/*
 * Checks how two OTP blocks of 16-bit words, high byte first, are spread over the record: lens
 * shading as floats in four identical tables, and the 2D PDAF block as integer runs with cleared
 * gaps between them. Each fixture's runSection() attaches the image and runs its section once;
 * tests of a second pass call the section directly after changing the same image. Snapshots then
 * show that a rejected block changes nothing.
 */
#include <bit>
#include <cstring>

#include <gtest/gtest.h>

#include "otp/sections.h"
#include "tests/support/host_record.h"
#include "tests/support/log_capture.h"
#include "tests/support/otp_image.h"

namespace velqa::test {
namespace {

using otp::lsc::kPlaneBytes;

std::uint16_t u16(std::uint32_t v)
{
	return static_cast<std::uint16_t>(v);
}

class LensShading : public testing::Test {
protected:
	void runSection()
	{
		record.attach(image.bytes());
		otp::velqa_format_lscdata(*record, flags);
	}

	OtpImage image;
	HostRecord record;
	otp::ItemFlags flags;
	LogCapture log;
};

TEST_F(LensShading, WordsConvertExactlyIntoTheirPlaneAndPoint)
{
	// A plane is 221 words, or 442 bytes, so offset 440 is its last point and 1766 = 3 * 442 + 440
	// is the last point of plane 3.
	image.setBytes(BlockId::LensShading, 0, { 0x01, 0x00 });           // plane 0, point 0
	image.setBytes(BlockId::LensShading, 2, { 0x00, 0x01 });           // plane 0, point 1
	image.setBytes(BlockId::LensShading, 440, { 0xff, 0xff });         // plane 0, point 220
	image.setBytes(BlockId::LensShading, kPlaneBytes, { 0x12, 0x34 }); // plane 1, point 0
	image.setBytes(BlockId::LensShading, 2 * kPlaneBytes + 20,
	               { 0x80, 0x00 });                             // plane 2, point 10
	image.setBytes(BlockId::LensShading, 1766, { 0xab, 0xcd }); // plane 3, point 220
	image.seal(BlockId::LensShading);
	// Only table 0 gets these marks, yet all four tables are expected to hold them afterwards: the
	// first is filled around them and the others become full copies of it.
	record->lsc_tables[0].host_reserved[0] = 0x12;
	record->lsc_tables[0].host_reserved[1] = 0x34;

	runSection();

	EXPECT_EQ(log.lines(), LogLines{ flagLine(1) });
	for (int t = 0; t < 4; ++t) {
		SCOPED_TRACE(t);
		const lsc_table &table = record->lsc_tables[t];
		EXPECT_EQ(table.mesh_points, 221);
		EXPECT_EQ(table.host_reserved[0], 0x12);
		EXPECT_EQ(table.host_reserved[1], 0x34);
		// Exact comparison is fine here because a float holds every integer up to 65535 without
		// rounding.
		EXPECT_EQ(table.channel_gain[0][0], 256.0f);
		EXPECT_EQ(table.channel_gain[0][1], 1.0f);
		EXPECT_EQ(table.channel_gain[0][2], 0.0f);
		EXPECT_EQ(table.channel_gain[0][220], 65535.0f);
		EXPECT_EQ(table.channel_gain[1][0], 4660.0f);
		EXPECT_EQ(table.channel_gain[2][10], 32768.0f);
		EXPECT_EQ(table.channel_gain[3][220], 43981.0f);
		EXPECT_EQ(std::memcmp(&table, &record->lsc_tables[0], sizeof(lsc_table)), 0);
	}
	EXPECT_EQ(flags.has_lsc, 1);
}

TEST_F(LensShading, EveryPointOfEveryPlane)
{
	// The values are distinct and reach at most 883 * 71 + 3 = 62696, so none wraps in 16 bits and
	// a misplaced word can't go unnoticed. Plane 1, point 0 is word 221 and holds 15694.
	for (int i = 0; i < 884; ++i)
		image.setWord(BlockId::LensShading, 2 * i, u16(i * 71 + 3));
	image.seal(BlockId::LensShading);
	runSection();
	for (int k = 0; k < 4; ++k)
		for (int i = 0; i < 221; ++i)
			ASSERT_EQ(record->lsc_tables[2].channel_gain[k][i],
			          float((k * 221 + i) * 71 + 3))
			        << k << " " << i;
}

TEST_F(LensShading, RejectedBlockLeavesTablesAndFlag)
{
	image.fill(BlockId::LensShading, 0x11).seal(BlockId::LensShading);
	// This good pass sets the tables and has_lsc, so the rejected pass below has something it
	// could wrongly clear.
	runSection();
	const auto after = record.snapshot();
	image.setStoredChecksum(BlockId::LensShading, 0);
	otp::velqa_format_lscdata(*record, flags);
	EXPECT_EQ(record.changedSince(after), ByteRanges{});
	EXPECT_EQ(flags.has_lsc, 1);
}

class Pdaf : public testing::Test {
protected:
	void runSection()
	{
		record.attach(image.bytes());
		otp::velqa_format_2dpdafdata(*record, flags);
	}

	OtpImage image;
	HostRecord record;
	otp::ItemFlags flags;
	LogCapture log;
};

TEST_F(Pdaf, RunsLandInTheirFields)
{
	// Each word carries its own index, so a field's value names the word it came from. The set top
	// bit would show up as a negative number in a signed field.
	for (int i = 0; i < 512; ++i)
		image.setWord(BlockId::Pdaf, 2 * i, u16(0x8000 | i));
	// Two different bytes in word 0 check the byte order, which is why pd_header_0 isn't 0x8000.
	image.setBytes(BlockId::Pdaf, 0, { 0x12, 0x34 });
	image.seal(BlockId::Pdaf);
	runSection();

	const pdaf_2d_record &rec = record->pdaf_2d_block;
	EXPECT_EQ(log.lines(), LogLines{ flagLine(1) });
	EXPECT_EQ(rec.pd_header_0, 0x1234);
	EXPECT_EQ(rec.pd_header_1, 0x8001);
	EXPECT_EQ(rec.pd_header_2, 0x8002);
	// The words run as 0 to 2 headers, 3 to 223 first map, 224 to 444 second map, 445 to 447
	// trailers and 448 to 495 table.
	EXPECT_EQ(rec.pd_map_0[0], 0x8003);
	EXPECT_EQ(rec.pd_map_0[220], 0x8000 | (446 / 2));
	EXPECT_EQ(rec.pd_map_1[0], 0x8000 | (448 / 2));
	EXPECT_EQ(rec.pd_map_1[220], 0x8000 | (888 / 2));
	EXPECT_EQ(rec.pd_trailer_0, 0x8000 | (890 / 2));
	EXPECT_EQ(rec.pd_trailer_1, 0x8000 | (892 / 2));
	EXPECT_EQ(rec.pd_trailer_2, 0x8000 | (894 / 2));
	EXPECT_EQ(rec.pd_table[0], 0x8000 | (896 / 2));
	EXPECT_EQ(rec.pd_table[47], 0x8000 | (990 / 2));
	EXPECT_EQ(flags.has_dpc, 1);
}

TEST_F(Pdaf, ClearsOnlyTheUnfilledBytesOfA0xFFRecord)
{
	image.fill(BlockId::Pdaf, 0x5a).seal(BlockId::Pdaf);
	// Three byte values tell the outcomes apart: 0x5a was copied, 0x00 was cleared, and a
	// remaining 0xff was missed.
	record.fill(0xff);
	runSection();

	const auto *rec = reinterpret_cast<const std::uint8_t *>(&record->pdaf_2d_block);
	// Ranges include their first offset and exclude their second. In the record pd_table comes
	// after pd_map_1 with only cleared bytes between, whereas the block has the three trailer
	// words there.
	const ByteRanges cleared = {
		{ offsetof(pdaf_2d_record, cleared_0), offsetof(pdaf_2d_record, pd_header_1) },
		{ offsetof(pdaf_2d_record, pd_map_0[221]), offsetof(pdaf_2d_record, pd_map_1) },
		{ offsetof(pdaf_2d_record, pd_map_1[221]), offsetof(pdaf_2d_record, pd_table) },
		{ offsetof(pdaf_2d_record, cleared_1), offsetof(pdaf_2d_record, pd_trailer_0) },
	};
	for (std::size_t i = 0; i < sizeof(pdaf_2d_record); ++i) {
		bool isCleared = false;
		for (const ByteRange &r : cleared)
			isCleared |= i >= r.first && i < r.second;
		ASSERT_EQ(rec[i], isCleared ? 0x00 : 0x5a) << "block byte " << i;
	}
}

TEST_F(Pdaf, UnusedTailChangesNothing)
{
	image.fill(BlockId::Pdaf, 0x21).seal(BlockId::Pdaf);
	runSection();
	const auto first = record.snapshot();
	// The 496 words in use end at byte 992. The last 32 bytes feed no field but still count in the
	// checksum, so the block is sealed again.
	for (int i = 992; i < 1024; ++i)
		image.data(BlockId::Pdaf)[i] = static_cast<std::uint8_t>(i);
	image.seal(BlockId::Pdaf);
	otp::velqa_format_2dpdafdata(*record, flags);
	EXPECT_EQ(record.changedSince(first), ByteRanges{});
}

TEST_F(Pdaf, RejectedBlockDoesNotEvenClear)
{
	image.fill(BlockId::Pdaf, 0x21).seal(BlockId::Pdaf).setFlag(BlockId::Pdaf, 0xff);
	record.fill(0xff);
	record.attach(image.bytes());
	// Taken after attaching, so that only what the section itself does is compared. Clearing must
	// wait until the block is accepted, or the 0xff bytes would turn to 0 here.
	const auto before = record.snapshot();
	otp::velqa_format_2dpdafdata(*record, flags);
	EXPECT_EQ(record.changedSince(before), ByteRanges{});
	EXPECT_EQ(flags.has_dpc, 0);
}

} // namespace
} // namespace velqa::test
