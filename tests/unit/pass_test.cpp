/*
 * Runs the calibration pass over images built in memory and checks what it leaves behind: the log
 * lines, the bytes changed in the host record, the item flags and, in some tests, the files under
 * data/misc. A test shapes an OtpImage, attaches its bytes to a HostRecord, starts a LogCapture
 * and then calls formatCalibrationData. Where unchanged memory matters, a snapshot is taken after
 * attaching, so that only the pass itself can cause a difference. The two module information tests
 * call their section directly instead, so their logs hold no lines of the surrounding pass.
 */
#include <bit>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "otp/pass.h"
#include "otp/sections.h"
#include "tests/support/expected_log.h"
#include "tests/support/host_record.h"
#include "tests/support/log_capture.h"
#include "tests/support/otp_image.h"
#include "tests/support/scratch_dir.h"

namespace velqa::test {
namespace {

using otp::formatCalibrationData;

// The pointer differs from run to run, so the expected line is formatted at run time with the same
// %p conversion instead of being a fixed string.
std::string bufferLine(const void *buffer, int size)
{
	char text[128];
	std::snprintf(text, sizeof(text), "%s:X Buff pointer %p buffer size %d\n", kPass, buffer,
	              size);
	return text;
}

// Callers never clear the flags themselves, so a true result also shows that a default-constructed
// ItemFlags starts out clear.
bool noFlagSet(const otp::ItemFlags &flags)
{
	return !flags.has_afc && !flags.has_wbc && !flags.has_lsc && !flags.has_dpc;
}

// With no record there is no buffer or size to report: the pass logs its entry line and one error,
// and returns without touching the flags.
TEST(PassGuards, NullRecord)
{
	otp::ItemFlags flags;
	LogCapture log;
	formatCalibrationData(nullptr, flags);
	EXPECT_EQ(log.lines(),
	          (LogLines{ error(std::string(kPass) + ":E\n"),
	                     error(std::string(kPass) + ":X failed, e_ctrl is NULL\n") }));
	EXPECT_TRUE(noFlagSet(flags));
}

// Either half of the pair is enough to stop the pass: a null buffer with a plausible size, a real
// buffer of size zero, or both. The image is declared outside the loop because one case keeps a
// pointer into its bytes.
TEST(PassGuards, NullBufferOrZeroSizeRunsNoSection)
{
	OtpImage image = OtpImage::goodModule();
	struct Case {
		std::uint8_t *buffer;
		std::int32_t size;
	};
	for (Case c :
	     { Case{ nullptr, 3761 }, Case{ image.bytes().data(), 0 }, Case{ nullptr, 0 } }) {
		SCOPED_TRACE(c.size);
		ScratchDir dir;
		HostRecord record;
		record.attach(c.buffer, c.size);
		// Taken after attach, so the buffer and size of this case belong to the baseline and do
		// not count as changes.
		const auto before = record.snapshot();
		otp::ItemFlags flags;

		LogCapture log;
		formatCalibrationData(record.get(), flags);

		// The error line with pointer and size ends the log: no section bracket follows, and
		// neither does the plain exit line of a completed pass.
		EXPECT_EQ(log.lines(),
		          concat({ passStart(c.size), { error(bufferLine(c.buffer, c.size)) } }));
		EXPECT_EQ(record.changedSince(before), ByteRanges{});
		EXPECT_TRUE(noFlagSet(flags));
		// is_empty throws on a missing path, so this needs the directory to exist as well as to
		// hold nothing.
		EXPECT_TRUE(std::filesystem::is_empty("data/misc/pairvu"));
	}
}

// A rejected block does not stop the pass: every section is still entered and left, and logs the
// flag it saw. The dual-camera section reads two blocks, so it shows the rejected flag twice where
// the others show it once.
TEST(Pass, EveryFlagZeroChangesNothing)
{
	ScratchDir dir;
	OtpImage image;
	HostRecord record;
	record.attach(image.bytes());
	const auto before = record.snapshot();
	otp::ItemFlags flags;

	LogCapture log;
	formatCalibrationData(record.get(), flags);

	const LogLine rejected = flagLine(0);
	EXPECT_EQ(log.lines(), concat({
	                               passStart(3761),
	                               bracket("velqa_read_moduleinfo", { rejected }),
	                               bracket("velqa_format_wbcdata", { rejected }),
	                               bracket("velqa_format_afcdata", { rejected }),
	                               bracket("velqa_format_lscdata", { rejected }),
	                               bracket("velqa_format_2dpdafdata", { rejected }),
	                               bracket("velqa_format_dualdata", { rejected, rejected }),
	                               bracket("velqa_format_aecdata", { rejected }),
	                               { info(std::string(kPass) + ":X\n") },
	                       }));
	EXPECT_EQ(record.changedSince(before), ByteRanges{});
	EXPECT_TRUE(noFlagSet(flags));
	EXPECT_TRUE(std::filesystem::is_empty("data/misc/pairvu"));
	EXPECT_TRUE(std::filesystem::is_empty("data/misc/camera"));
}

TEST(Pass, GoodModuleLogsEverySectionInOrder)
{
	ScratchDir dir;
	OtpImage image = OtpImage::goodModule();
	HostRecord record;
	record.attach(image.bytes());
	otp::ItemFlags flags;

	LogCapture log;
	formatCalibrationData(record.get(), flags);

	EXPECT_EQ(log.lines(), goodModulePass());
	EXPECT_EQ(flags.has_wbc, 1);
	EXPECT_EQ(flags.has_afc, 1);
	EXPECT_EQ(flags.has_lsc, 1);
	EXPECT_EQ(flags.has_dpc, 1);
}

// Every value the good module's pass stores, in every slot, against values worked out by hand
// from the fixture (see OtpImage::goodModule): each field of the fixture differs from the
// others, so a value stored in the wrong slot, table or word shows.
TEST(Pass, GoodModuleStoresEveryFieldInItsPlace)
{
	ScratchDir dir;
	OtpImage image = OtpImage::goodModule();
	HostRecord record;
	record.attach(image.bytes());
	otp::ItemFlags flags;
	LogCapture log;
	formatCalibrationData(record.get(), flags);
	const e_ctrl &c = *record;

	// The expected values are exact bit patterns of (540 - 0.5) / 1023 = 0.527370 and (610 - 0.5)
	// / 1023 = 0.595797. All 16 slots repeat the one module ratio.
	for (int i = 0; i < 16; ++i) {
		SCOPED_TRACE(i);
		EXPECT_EQ(std::bit_cast<std::uint32_t>(c.r_over_g[i]), 0x3f0701c0u); // code 540
		EXPECT_EQ(std::bit_cast<std::uint32_t>(c.b_over_g[i]), 0x3f188622u); // code 610
	}
	EXPECT_EQ(c.gr_over_gb, 0x1.fcc472p-1f); // 1 / ratio of code 1030
	EXPECT_EQ(c.macro_dac, 400);
	EXPECT_EQ(c.infinity_dac, 100);
	EXPECT_EQ(c.starting_dac, 50);
	EXPECT_EQ(c.af_aux_0, 0);
	EXPECT_EQ(c.af_aux_1, 0);

	// Lens-shading word n of the block is 300 + n: point i of plane k is word 221k + i.
	for (int t = 0; t < 4; ++t) {
		// The expected gain does not depend on t, because the block's four planes are copied into
		// each of the four tables. The last point, plane 3 point 220, is word 883 and so holds
		// 1183.
		ASSERT_EQ(c.lsc_tables[t].mesh_points, 221) << t;
		for (int k = 0; k < 4; ++k)
			for (int i = 0; i < 221; ++i)
				ASSERT_EQ(c.lsc_tables[t].channel_gain[k][i],
				          float(300 + 221 * k + i))
				        << "table " << t << " plane " << k << " point " << i;
	}

	// PDAF word n of the block is 0x8000 + n.
	const pdaf_2d_record &p = c.pdaf_2d_block;
	// Each PDAF word of the fixture has its top bit set, so a field that sign-extended its word
	// would compare as negative and fail here.
	EXPECT_EQ(p.pd_header_0, 0x8000);
	EXPECT_EQ(p.pd_header_1, 0x8001);
	EXPECT_EQ(p.pd_header_2, 0x8002);
	// The record's maps have 475 slots but the block fills only 221 of each; the rest must be
	// zero. Map 0 takes words 3 to 223 and map 1 words 224 to 444, so the last filled slots hold
	// 0x80df and 0x81bc.
	for (int n = 0; n < 475; ++n) {
		ASSERT_EQ(p.pd_map_0[n], n < 221 ? 0x8003 + n : 0) << n;
		ASSERT_EQ(p.pd_map_1[n], n < 221 ? 0x8000 + 224 + n : 0) << n;
	}
	for (int n = 0; n < 48; ++n)
		ASSERT_EQ(p.pd_table[n], 0x8000 + 448 + n) << n;
	// In the block the trailer words 445 to 447 come before the table, which starts at word 448.
	EXPECT_EQ(p.pd_trailer_0, 0x8000 + 445);
	EXPECT_EQ(p.pd_trailer_1, 0x8000 + 446);
	EXPECT_EQ(p.pd_trailer_2, 0x8000 + 447);
}

// A second pass over the image, after `change`, logs and writes exactly what the first did.
void expectSecondPassRepeatsTheFirst(void (*change)(OtpImage &))
{
	ScratchDir dir;
	OtpImage image = OtpImage::goodModule();
	HostRecord record;
	record.attach(image.bytes());
	otp::ItemFlags flags;
	LogCapture log;

	formatCalibrationData(record.get(), flags);
	const auto first = record.snapshot();
	// take() empties the capture, so the lines compared at the end come from the second pass
	// alone. The flags are deliberately carried over, still set from the first pass.
	const LogLines firstLog = log.take();
	// The record stays attached to the image's own bytes, so a change must edit them in place and
	// not resize them.
	change(image);
	formatCalibrationData(record.get(), flags);

	EXPECT_EQ(record.changedSince(first), ByteRanges{});
	EXPECT_EQ(log.lines(), firstLog);
}

TEST(Pass, SecondPassOverTheSameImageEndsTheSame)
{
	expectSecondPassRepeatsTheFirst([](OtpImage &) {});
}

// The last byte, index 3760, belongs to no block. Inverting all its bits guarantees a different
// value, and leaving the checksums as they were shows that none covers it.
TEST(Pass, SpareByteChangesNothing)
{
	expectSecondPassRepeatsTheFirst(
	        [](OtpImage &image) { image.bytes()[otp::kImageSize - 1] ^= 0xff; });
}

TEST(ModuleInfo, LineShowsTheIdentificationBytes)
{
	OtpImage image = OtpImage::goodModule();
	image.setBytes(BlockId::ModuleInfo, 10, { 0x01, 0x02, 0x03, 0xa4, 0xb5, 0xff });
	image.setBytes(BlockId::ModuleInfo, 16, { 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80 });
	image.setBytes(BlockId::ModuleInfo, 24, { 0xde, 0xad, 0x01 });
	// The edits above alter bytes the checksum covers; without sealing again the block would be
	// rejected and the line never logged.
	image.seal(BlockId::ModuleInfo);
	HostRecord record;
	record.attach(image.bytes());
	otp::ItemFlags flags;

	LogCapture log;
	otp::velqa_read_moduleinfo(*record, flags);

	// Bytes print without a leading zero, so 0x01 appears as 0x1. The maker, name, version and
	// date values come from the good module.
	EXPECT_EQ(log.lines(),
	          (LogLines{ flagLine(1), info("velqa_read_moduleinfo:module info: mid:5, "
	                                       "pname:AB, ver:0x10, Y/M/D:(18/6/30), "
	                                       "addr:0x1 0x2 0x3 0xa4 0xb5 0xff, id:0x10 0x20 0x30 "
	                                       "0x40 0x50 0x60 0x70 0x80, "
	                                       "flag:0xde 0xad 0x1\n") }));
}

// The line uses data bytes 0 to 2 and 6 to 26. Bytes 3 to 5 and 27 to 39 are altered here; they
// count towards the checksum, so the helper seals its own copy of the image before reading it.
TEST(ModuleInfo, UnreadBytesDoNotShow)
{
	auto lineFor = [](OtpImage image) {
		image.seal(BlockId::ModuleInfo);
		HostRecord record;
		record.attach(image.bytes());
		otp::ItemFlags flags;
		LogCapture log;
		otp::velqa_read_moduleinfo(*record, flags);
		return log.take();
	};
	const LogLines plain = lineFor(OtpImage::goodModule());
	OtpImage changed = OtpImage::goodModule();
	changed.setBytes(BlockId::ModuleInfo, 3, { 0x11, 0x22, 0x33 });
	changed.setBytes(
	        BlockId::ModuleInfo, 27,
	        { 0xff, 0xfe, 0xfd, 0xfc, 0xfb, 0xfa, 0xf9, 0xf8, 0xf7, 0xf6, 0xf5, 0xf4, 0xf3 });
	EXPECT_EQ(lineFor(changed), plain);
}

TEST(Pass, RejectedModuleInfoAndWhiteBalanceSkipOnlyThemselves)
{
	ScratchDir dir;
	OtpImage image = OtpImage::goodModule();
	image.setFlag(BlockId::ModuleInfo, 0).setFlag(BlockId::WhiteBalance, 0);
	HostRecord record;
	record.attach(image.bytes());
	otp::ItemFlags flags;

	LogCapture log;
	formatCalibrationData(record.get(), flags);

	LogLines expected = goodModulePass();
	// Each rejected block shows flag 0 and loses its section's own line.
	expected[3] = flagLine(0);
	expected.erase(expected.begin() + 4);
	expected[6] = flagLine(0);
	expected.erase(expected.begin() + 7);
	EXPECT_EQ(log.lines(), expected);
	EXPECT_EQ(flags.has_wbc, 0);
	EXPECT_EQ(flags.has_afc, 1);
	EXPECT_EQ(flags.has_lsc, 1);
	EXPECT_EQ(flags.has_dpc, 1);
}

// The second dual-camera block needs the image up to index 3759. At 3760 bytes it is still whole;
// at 3759 it loses its last byte and counts as absent, while the pass still runs to its normal
// exit line.
TEST(Pass, ShortImages)
{
	struct Case {
		int size;
		bool dualSecondValid;
	};
	for (Case c : { Case{ 3760, true }, Case{ 3759, false } }) {
		SCOPED_TRACE(c.size);
		ScratchDir dir;
		OtpImage image = OtpImage::goodModule();
		image.bytes().resize(c.size);
		HostRecord record;
		record.attach(image.bytes());
		otp::ItemFlags flags;

		LogCapture log;
		formatCalibrationData(record.get(), flags);

		EXPECT_EQ(flags.has_dpc, 1);
		// The file stands for the second block having been accepted. Each case gets its own
		// ScratchDir, since a file left by the 3760-byte case would make the next one fail.
		EXPECT_EQ(std::filesystem::exists("data/misc/camera/dualcam_cali.bin"),
		          c.dualSecondValid);
		EXPECT_EQ(log.lines().back(), info(std::string(kPass) + ":X\n"));
	}
}

} // namespace
} // namespace velqa::test
