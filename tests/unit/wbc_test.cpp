/*
 * Exercises the white-balance section alone: six codes go into an image, the section runs once,
 * and the log, the stored ratios and the flag are compared with values worked out by hand. Most
 * tests go through wbcImage, which seals a block holding the given codes, and run, which returns
 * copies of everything the section left behind. A code becomes the ratio (code - 0.5) / 1023, and
 * ratios are compared bit by bit, so a different rounding fails too.
 */
#include <bit>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "otp/sections.h"
#include "tests/support/host_record.h"
#include "tests/support/log_capture.h"
#include "tests/support/otp_image.h"

namespace velqa::test {
namespace {

using namespace otp::wbc;

// Code 512 gives 511.5 / 1023, exactly 0.5. With module and golden values equal by default, a test
// that overrides one code sees the effect of that code alone.
struct Codes {
	std::uint16_t rg = 512, bg = 512, gbgr = 512;
	std::uint16_t goldenRg = 512, goldenBg = 512, goldenGbGr = 512;
};

OtpImage wbcImage(const Codes &c)
{
	OtpImage image;
	image.setWord(BlockId::WhiteBalance, kModuleRg, c.rg)
	        .setWord(BlockId::WhiteBalance, kModuleBg, c.bg)
	        .setWord(BlockId::WhiteBalance, kModuleGbGr, c.gbgr)
	        .setWord(BlockId::WhiteBalance, kGoldenRg, c.goldenRg)
	        .setWord(BlockId::WhiteBalance, kGoldenBg, c.goldenBg)
	        .setWord(BlockId::WhiteBalance, kGoldenGbGr, c.goldenGbGr);
	// Sealed last, because the checksum has to cover the words just written.
	return image.seal(BlockId::WhiteBalance);
}

struct WbcRun {
	LogLines log;
	e_ctrl ctrl;
	otp::ItemFlags flags;
};

// The image and the HostRecord end with this call. The copied record is therefore good for the
// fields stored in it, but not for following its buffer pointer. It also contains the large
// lens-shading and PDAF tables, so the result is kept on the heap.
std::unique_ptr<WbcRun> run(OtpImage image)
{
	auto result = std::make_unique<WbcRun>();
	HostRecord record;
	record.attach(image.bytes());
	LogCapture log;
	otp::velqa_format_wbcdata(*record, result->flags);
	result->log = log.take();
	result->ctrl = *record;
	return result;
}

// Exactly one such line is wanted: a message repeated for both ratios would give false.
bool outOfLimitLogged(const LogLines &log)
{
	return std::count(log.begin(), log.end(),
	                  error("velqa_format_wbcdata:AWB otp is out of Limit\n")) == 1;
}

// Comparing the bits also separates 0.0 from -0.0, which compare equal as floats.
std::uint32_t bits(float f)
{
	return std::bit_cast<std::uint32_t>(f);
}

TEST(WhiteBalance, AllCodes512)
{
	auto r = run(wbcImage({}));
	EXPECT_EQ(
	        r->log,
	        (LogLines{
	                flagLine(1),
	                info("velqa_format_wbcdata:awb r/g:0.500000 b/g:0.500000 gb/gr:0.500000 ; "
	                     "Goldon r/g:0.500000 b/g:0.500000 gb/gr:0.500000;\n") }));
	for (int i = 0; i < 16; ++i) {
		EXPECT_EQ(bits(r->ctrl.r_over_g[i]), bits(0.5f));
		EXPECT_EQ(bits(r->ctrl.b_over_g[i]), bits(0.5f));
	}
	EXPECT_EQ(bits(r->ctrl.gr_over_gb), bits(2.0f));
	EXPECT_EQ(r->flags.has_wbc, 1);
}

// Six distinct codes: each ratio lands in its own field, every slot of both arrays holds the
// module's ratio, and the log shows each in its place.
TEST(WhiteBalance, SixDistinctCodesFillEverySlot)
{
	auto r = run(wbcImage({ .rg = 540,
	                        .bg = 610,
	                        .gbgr = 789,
	                        .goldenRg = 530,
	                        .goldenBg = 600,
	                        .goldenGbGr = 1024 }));
	EXPECT_EQ(r->log,
	          (LogLines{ flagLine(1), info("velqa_format_wbcdata:awb r/g:0.527370 b/g:0.595797 "
	                                       "gb/gr:0.770772 ; Goldon r/g:0.517595 b/g:0.586021 "
	                                       "gb/gr:1.000489;\n") }));
	for (int i = 0; i < 16; ++i) {
		SCOPED_TRACE(i);
		EXPECT_EQ(bits(r->ctrl.r_over_g[i]), bits(0x1.0e038p-1f));  // (540 - 0.5) / 1023
		EXPECT_EQ(bits(r->ctrl.b_over_g[i]), bits(0x1.310c44p-1f)); // (610 - 0.5) / 1023
	}
	EXPECT_EQ(bits(r->ctrl.gr_over_gb), bits(0x1.4c226ap+0f)); // 1 / ((789 - 0.5) / 1023)
	EXPECT_EQ(r->flags.has_wbc, 1);
}

struct LimitCase {
	const char *name;
	Codes codes;
	bool outOfLimit;
};

// Against the golden ratio 0.5, code 435 gives a quotient of 0.849 and 436 gives 0.851; 588 gives
// 1.149 and 589 gives 1.151. The rows thus close in on a limit of 15 percent either way. A golden
// r/g code of 0 lets any module r/g pass, but b/g is still tested: code 700 is 1.368 times its
// golden ratio.
const LimitCase kLimitCases[] = {
	{ "Rg435", { .rg = 435 }, true },
	{ "Rg436", { .rg = 436 }, false },
	{ "Rg588", { .rg = 588 }, false },
	{ "Rg589", { .rg = 589 }, true },
	{ "Bg435", { .bg = 435 }, true },
	{ "Bg436", { .bg = 436 }, false },
	{ "Bg588", { .bg = 588 }, false },
	{ "Bg589", { .bg = 589 }, true },
	{ "BothOut", { .rg = 100, .bg = 900 }, true },
	{ "GoldenRgZeroLetsAnyRgPass", { .rg = 65535, .goldenRg = 0 }, false },
	{ "GoldenRgZeroModuleRgZero", { .rg = 0, .goldenRg = 0 }, false },
	{ "GoldenRgZeroBgDecides", { .rg = 65535, .bg = 700, .goldenRg = 0 }, true },
	{ "GbGrIsNotTested", { .gbgr = 100, .goldenGbGr = 900 }, false },
};

class WhiteBalanceLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(WhiteBalanceLimit, OnlyLogsAndStoresEitherWay)
{
	const LimitCase &c = GetParam();
	auto r = run(wbcImage(c.codes));
	EXPECT_EQ(outOfLimitLogged(r->log), c.outOfLimit);
	// The flag line and the ratio line are logged either way; being out of limit adds one error
	// line and rejects nothing.
	EXPECT_EQ(r->log.size(), c.outOfLimit ? 3u : 2u);
	EXPECT_EQ(r->flags.has_wbc, 1);
	// The module ratio is stored whatever the test said.
	const float rg = static_cast<float>((double(c.codes.rg) - 0.5) / 1023.0);
	EXPECT_EQ(bits(r->ctrl.r_over_g[15]), bits(rg));
}

INSTANTIATE_TEST_SUITE_P(Cases, WhiteBalanceLimit, testing::ValuesIn(kLimitCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(WhiteBalance, RatioBitsAtTheEdges)
{
	struct Case {
		std::uint16_t code;
		float ratio;
		const char *printed;
	};
	// Nothing is clamped: code 0 gives the negative ratio -0.5 / 1023, and 65535 gives about 64.
	const Case cases[] = {
		{ 0, -0x1.00401p-11f, "-0.000489" },   { 1, 0x1.00401p-11f, "0.000489" },
		{ 436, 0x1.b3ecfcp-2f, "0.425709" },   { 589, 0x1.2689a2p-1f, "0.575269" },
		{ 65535, 0x1.003e9p+6f, "64.061096" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.code);
		// The zero golden code lets every r/g pass the limit test, so the log has the same two
		// lines for each code, with the ratios at index 1.
		auto r = run(wbcImage({ .rg = c.code, .goldenRg = 0 }));
		EXPECT_EQ(bits(r->ctrl.r_over_g[0]), bits(c.ratio));
		// The space at the end of the searched text makes the printed number end there, so extra
		// digits would not match.
		EXPECT_NE(r->log.at(1).text.find(std::string("awb r/g:") + c.printed + " "),
		          std::string::npos)
		        << r->log.at(1).text;
	}
}

// Subtracting 0.5 from a whole code never gives zero, so the inverse exists for every code. Codes
// 0 and 1 are the extremes on either side: 1023 / -0.5 = -2046 and 1023 / 0.5 = 2046.
TEST(WhiteBalance, GrOverGbIsTheInverseOfModuleGbGr)
{
	struct Case {
		std::uint16_t code;
		float inverse;
	};
	for (Case c : { Case{ 0, -2046.0f }, Case{ 1, 2046.0f }, Case{ 1024, 0x1.ffbff8p-1f } }) {
		SCOPED_TRACE(c.code);
		auto r = run(wbcImage({ .gbgr = c.code }));
		EXPECT_EQ(bits(r->ctrl.gr_over_gb), bits(c.inverse));
	}
	EXPECT_FLOAT_EQ(0x1.ffbff8p-1f, 0.99951148f);
}

TEST(WhiteBalance, UnreadBytesChangeNothing)
{
	OtpImage plain = wbcImage({ .rg = 450, .bg = 560 });
	OtpImage changed = plain;
	for (int i = 0; i < kModuleRg; ++i)
		changed.data(BlockId::WhiteBalance)[i] = static_cast<std::uint8_t>(0xf0 + i);
	for (int i = kEnd; i < 36; ++i)
		changed.data(BlockId::WhiteBalance)[i] = static_cast<std::uint8_t>(i);
	// The altered bytes count towards the checksum, so the block is sealed again; otherwise it
	// would be rejected and the logs would differ for that reason.
	changed.seal(BlockId::WhiteBalance);

	auto a = run(plain);
	auto b = run(changed);
	EXPECT_EQ(a->log, b->log);
	// 132 bytes are 33 floats, the size of both 16-slot ratio arrays and one more value, so this
	// comparison depends on the order of the fields in e_ctrl.
	EXPECT_EQ(std::memcmp(a->ctrl.r_over_g, b->ctrl.r_over_g, 132), 0);
}

TEST(WhiteBalance, RejectedBlockAfterValidOneKeepsFieldsAndFlag)
{
	OtpImage image = wbcImage({ .rg = 450 });
	HostRecord record;
	record.attach(image.bytes());
	otp::ItemFlags flags;
	LogCapture log;
	otp::velqa_format_wbcdata(*record, flags);
	const auto after = record.snapshot();
	// Drops the first call's lines, so the count below covers the rejected call only.
	log.take();

	image.setWord(BlockId::WhiteBalance, kModuleRg, 999); // checksum no longer matches
	otp::velqa_format_wbcdata(*record, flags);

	// The flag line and the checksum error, without a ratio line.
	EXPECT_EQ(log.lines().size(), 2u);
	EXPECT_EQ(log.lines().at(1).priority, ANDROID_LOG_ERROR);
	EXPECT_EQ(record.changedSince(after), ByteRanges{});
	// Still 1 from the first call: a rejected block does not clear the flag, just as it leaves the
	// earlier ratios in place.
	EXPECT_EQ(flags.has_wbc, 1);
}

} // namespace
} // namespace velqa::test
