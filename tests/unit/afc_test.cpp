/*
 * Exercises the step that turns three signed 16-bit words of the autofocus block into record
 * fields and log lines. A test builds an image, seals the block so that its flag and checksum are
 * accepted, attaches the bytes to a record and runs the section under a log capture. The record
 * reads the image's own buffer, not a copy, so a change made to the image after attaching is seen
 * by the next pass.
 */
#include <string>

#include <gtest/gtest.h>

#include "otp/sections.h"
#include "tests/support/host_record.h"
#include "tests/support/log_capture.h"
#include "tests/support/otp_image.h"

namespace velqa::test {
namespace {

using namespace otp::afc;

// Clamping is one-sided for each position: macro is capped at 1023 but may stay negative, infinity
// is raised to 0 but has no cap below 500 here. Starting is stored as read, so it has no expected
// field of its own.
struct AfcCase {
	const char *name;
	std::int16_t infinity, macro, starting;
	bool outOfLimit;
	std::int16_t storedMacro, storedInfinity;
};

// A case is out of limit when macro is not above infinity, or when macro minus infinity, held in a
// signed 16-bit value, exceeds 5114. Thus 100 - (-32668) = 32768 wraps to -32768 and passes, while
// 100 - (-32667) = 32767 fails.
const AfcCase kAfcCases[] = {
	{ "Typical", 100, 400, 50, false, 400, 100 },
	{ "MacroEqualsInfinity", 300, 300, 0, true, 300, 300 },
	{ "MacroBelowInfinity", 500, 200, 0, true, 200, 500 },
	{ "Stroke5114Passes", 0, 5114, 0, false, 1023, 0 },
	{ "Stroke5115Fails", 0, 5115, 0, true, 1023, 0 },
	{ "MacroClampedNotTested", 200, 1500, 0, false, 1023, 200 },
	{ "NegativeInfinityStoredAsZero", -5, 100, 0, false, 100, 0 },
	{ "BothNegative", -100, -20, 0, false, -20, 0 },
	{ "StartingAllOnes", 100, 400, -1, false, 400, 100 },
	{ "Stroke32768WrapsNegative", -32668, 100, 7, false, 100, 0 },
	{ "Stroke65535WrapsNegative", -32768, 32767, 0, false, 1023, 0 },
	{ "Stroke32767Fails", -32667, 100, 0, true, 100, 0 },
};

class Autofocus : public testing::TestWithParam<AfcCase> {};

TEST_P(Autofocus, StoresClampedPositionsAndOnlyLogsTheLimit)
{
	const AfcCase &c = GetParam();
	OtpImage image;
	image.setWord(BlockId::Autofocus, kInfinity, static_cast<std::uint16_t>(c.infinity))
	        .setWord(BlockId::Autofocus, kMacro, static_cast<std::uint16_t>(c.macro))
	        .setWord(BlockId::Autofocus, kStarting, static_cast<std::uint16_t>(c.starting))
	        .seal(BlockId::Autofocus);
	HostRecord record;
	record.attach(image.bytes());
	otp::ItemFlags flags;

	LogCapture log;
	otp::velqa_format_afcdata(*record, flags);

	// The message carries the values before clamping: for MacroClampedNotTested it shows 1500
	// although 1023 is stored.
	LogLines expected{ flagLine(1),
		           info("velqa_format_afcdata:afc macro_dac:" + std::to_string(c.macro) +
		                " infinity_dac:" + std::to_string(c.infinity) +
		                " starting_dac:" + std::to_string(c.starting) + "\n") };
	// Being out of limit adds this line and nothing else; the fields and has_afc below are
	// expected in either case.
	if (c.outOfLimit)
		expected.push_back(error("velqa_format_afcdata:AFC otp is out of Limit\n"));
	EXPECT_EQ(log.lines(), expected);
	EXPECT_EQ(record->macro_dac, c.storedMacro);
	EXPECT_EQ(record->infinity_dac, c.storedInfinity);
	EXPECT_EQ(record->starting_dac, c.starting);
	EXPECT_EQ(record->af_aux_0, 0);
	EXPECT_EQ(record->af_aux_1, 0);
	EXPECT_EQ(flags.has_afc, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, Autofocus, testing::ValuesIn(kAfcCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AutofocusBlock, StartingBytesFFFFReadAsMinusOne)
{
	OtpImage image;
	image.setBytes(BlockId::Autofocus, kStarting, { 0xff, 0xff }).seal(BlockId::Autofocus);
	HostRecord record;
	record.attach(image.bytes());
	otp::ItemFlags flags;
	LogCapture log;
	otp::velqa_format_afcdata(*record, flags);
	EXPECT_EQ(record->starting_dac, -1);
	// Entry 0 is the flag line, so the positions are in entry 1.
	EXPECT_NE(log.lines().at(1).text.find("starting_dac:-1\n"), std::string::npos);
}

TEST(AutofocusBlock, UnreadBytesAndRejectionChangeNothing)
{
	OtpImage image;
	image.setWord(BlockId::Autofocus, kInfinity, 100).setWord(BlockId::Autofocus, kMacro, 400);
	for (int i : { 0, 1, 4, 5, 10, 15, 19 })
		image.data(BlockId::Autofocus)[i] = static_cast<std::uint8_t>(0x80 + i);
	// The extra bytes count towards the checksum even though no field comes from them, so sealing
	// has to follow them.
	image.seal(BlockId::Autofocus);
	HostRecord record;
	record.attach(image.bytes());
	otp::ItemFlags flags;
	LogCapture log;

	otp::velqa_format_afcdata(*record, flags);
	// Taking the lines also empties the capture, which lets the second pass be compared on its
	// own.
	EXPECT_EQ(log.take().at(1),
	          info("velqa_format_afcdata:afc macro_dac:400 infinity_dac:100 starting_dac:0\n"));
	EXPECT_EQ(record->macro_dac, 400);

	// The same block rejected in a later pass: no line of its own, nothing written.
	const auto after = record.snapshot();
	image.setFlag(BlockId::Autofocus, 0);
	otp::velqa_format_afcdata(*record, flags);
	EXPECT_EQ(log.lines(), LogLines{ flagLine(0) });
	EXPECT_EQ(record.changedSince(after), ByteRanges{});
	// The 1 is left from the first pass: a rejection does not reset it.
	EXPECT_EQ(flags.has_afc, 1);
}

TEST(AutofocusBlock, RejectedBlockWritesNoField)
{
	OtpImage image;
	image.setWord(BlockId::Autofocus, kMacro, 400).seal(BlockId::Autofocus);
	// One more than the right checksum leaves the flag good, so the rejection comes from the
	// checksum alone.
	image.setStoredChecksum(BlockId::Autofocus, image.storedChecksum(BlockId::Autofocus) + 1);
	HostRecord record;
	record.attach(image.bytes());
	const auto before = record.snapshot();
	otp::ItemFlags flags;
	LogCapture log;
	otp::velqa_format_afcdata(*record, flags);
	EXPECT_EQ(record.changedSince(before), ByteRanges{});
	EXPECT_EQ(flags.has_afc, 0);
}

} // namespace
} // namespace velqa::test
