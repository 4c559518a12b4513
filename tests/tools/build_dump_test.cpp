// The builder in-process: every field a description gives lands where otp/'s reading reads it,
// every block it writes passes the block check, and the faults and the dump's geometry come
// out as described.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "otp/layout.h"
#include "otp/reading.h"
#include "tools/common/dump_image.h"
#include "tools/common/tool_error.h"
#include "tools/velqa-otp/build_dump.h"

namespace {

using namespace velqa;
using nlohmann::json;
using otp::BlockId;

// The image the read map takes from a dump built from `description`.
std::vector<std::uint8_t> imageOf(const json &description)
{
	// Going through the dump, rather than building an image directly, tests the builder's EEPROM
	// addresses together with the regions imageFromDump takes.
	return tools::imageFromDump(tools::buildDump(description));
}

const std::uint8_t *dataOf(const std::vector<std::uint8_t> &image, BlockId id)
{
	return image.data() + otp::block(id).dataOffset;
}

json wordsFrom(int first, int count)
{
	json words = json::array();
	for (int i = 0; i < count; ++i)
		words.push_back(first + i);
	return words;
}

// Four planes whose every word says where it belongs: plane k, point i holds 1000 k + i.
json numberedPlanes()
{
	json planes = json::array();
	// A plane has 221 points, fewer than the 1000 between planes, so no value occurs twice; the
	// last word is 3220.
	for (int k = 0; k < otp::lsc::kPlanes; ++k)
		planes.push_back(wordsFrom(1000 * k, otp::lsc::kPoints));
	return planes;
}

// One description and the checks on the image built from it. expect holds only what is particular
// to the case; image size and block validity are tested for every case in the loop that runs them.
struct RoundTrip {
	const char *name;
	json description;
	std::function<void(const std::vector<std::uint8_t> &image)> expect;
};

// Reads each built image back with the otp:: block classes. In the descriptions a braced list
// becomes a JSON object when each of its elements is a two-element list starting with a string,
// and an array otherwise: a list holding { "mid", 7 } is an object, { 26, 11, 4 } an array.
TEST(BuildDump, EveryFieldWrittenIsReadBackWhereTheReaderLooks)
{
	const RoundTrip cases[] = {
		{ "module information",
		  { { "module_info",
		      { { "mid", 7 },
		        { "pname", "VQ" },
		        { "version", 18 },
		        { "date", { 26, 11, 4 } },
		        { "addr", { 1, 2, 3, 4, 5, 6 } },
		        { "id", { 11, 12, 13, 14, 15, 16, 17, 18 } },
		        { "flag", { 21, 22, 23 } } } } },
		  [](const auto &image) {
		          // The first and last elements of each run are read, which pins both its start
		          // and its length.
		          const otp::ModuleInfoBlock m(dataOf(image, BlockId::ModuleInfo));
		          EXPECT_EQ(7, m.mid());
		          EXPECT_EQ('V', m.pname(0));
		          EXPECT_EQ('Q', m.pname(1));
		          EXPECT_EQ(18, m.version());
		          EXPECT_EQ(26, m.date(0));
		          EXPECT_EQ(4, m.date(2));
		          EXPECT_EQ(1, m.addr(0));
		          EXPECT_EQ(6, m.addr(5));
		          EXPECT_EQ(11, m.id(0));
		          EXPECT_EQ(18, m.id(7));
		          EXPECT_EQ(21, m.flag(0));
		          EXPECT_EQ(23, m.flag(2));
		  } },
		{ "white balance, module and golden apart",
		  { { "white_balance",
		      { { "module", { { "rg", 0x0101 }, { "bg", 0x0202 }, { "gbgr", 0x0303 } } },
		        { "golden",
		          { { "rg", 0x0404 }, { "bg", 0x0505 }, { "gbgr", 0xfffe } } } } } },
		  [](const auto &image) {
		          using otp::WbCode;
		          const otp::WhiteBalanceBlock wb(dataOf(image, BlockId::WhiteBalance));
		          EXPECT_EQ(0x0101, wb.code(WbCode::ModuleRg));
		          EXPECT_EQ(0x0202, wb.code(WbCode::ModuleBg));
		          EXPECT_EQ(0x0303, wb.code(WbCode::ModuleGbGr));
		          EXPECT_EQ(0x0404, wb.code(WbCode::GoldenRg));
		          EXPECT_EQ(0x0505, wb.code(WbCode::GoldenBg));
		          // 0xfffe shows that codes are read as unsigned. It is also the one value here
		          // whose two bytes differ, so swapped bytes would show as 0xfeff.
		          EXPECT_EQ(0xfffe, wb.code(WbCode::GoldenGbGr));
		  } },
		{ "golden side alone leaves the module's codes zero",
		  { { "white_balance", { { "golden", { { "bg", 600 } } } } } },
		  [](const auto &image) {
		          using otp::WbCode;
		          const otp::WhiteBalanceBlock wb(dataOf(image, BlockId::WhiteBalance));
		          EXPECT_EQ(600, wb.code(WbCode::GoldenBg));
		          EXPECT_EQ(0, wb.code(WbCode::ModuleBg));
		  } },
		{ "autofocus, signed",
		  { { "autofocus",
		      { { "infinity", -5 }, { "macro", 32767 }, { "starting", -32768 } } } },
		  [](const auto &image) {
		          const otp::AutofocusBlock af(dataOf(image, BlockId::Autofocus));
		          // -5 is stored as 0xfffb and must come back with its sign; the other two are the
		          // limits of a signed 16-bit word.
		          EXPECT_EQ(-5, af.infinity());
		          EXPECT_EQ(32767, af.macro());
		          EXPECT_EQ(-32768, af.starting());
		  } },
		{ "lens shading planes, word by word",
		  { { "lens_shading", { { "planes", numberedPlanes() } } } },
		  [](const auto &image) {
		          const otp::LensShadingBlock lsc(dataOf(image, BlockId::LensShading));
		          // ASSERT stops at the first wrong word, since a single shift could otherwise
		          // report up to 884 failures.
		          for (int k = 0; k < otp::lsc::kPlanes; ++k)
			          for (int i = 0; i < otp::lsc::kPoints; ++i)
				          ASSERT_EQ(1000 * k + i, lsc.word(k, i))
				                  << "plane " << k << " point " << i;
		  } },
		// Gains of 1000 at the centre and 3000 in the corners. Point 110 is the centre of
		// either grid; point 12 ends the first row of 13 columns (a corner), but lies
		// halfway out and one row up on a 17-column grid: 1000 + 2000 (0.5² + 1) / 2.
		{ "vignetting on the 17 by 13 grid, planes scaled",
		  { { "lens_shading",
		      { { "vignetting",
		          { { "centre", 1000 },
		            { "corner", 3000 },
		            { "plane_scale", { 1, 2, 1, 0.5 } } } } } } },
		  [](const auto &image) {
		          const otp::LensShadingBlock lsc(dataOf(image, BlockId::LensShading));
		          // Point 110 is row 6, column 8: 6 * 17 + 8. Plane 1 doubles the centre's 1000
		          // and plane 3 halves the corner's 3000.
		          EXPECT_EQ(1000, lsc.word(0, 110));
		          EXPECT_EQ(2000, lsc.word(1, 110));
		          EXPECT_EQ(3000, lsc.word(0, 0));
		          EXPECT_EQ(6000, lsc.word(1, 220));
		          EXPECT_EQ(1500, lsc.word(3, 16));
		          // (0.25 + 1) / 2 is 0.625, and 0.625 of 2000 added to 1000 gives 2250; rows
		          // taken as 13 wide would give 3000 here.
		          EXPECT_EQ(2250, lsc.word(2, 12));
		  } },
		{ "vignetting on the 13 by 17 grid",
		  { { "lens_shading",
		      { { "vignetting",
		          { { "centre", 1000 },
		            { "corner", 3000 },
		            { "grid", { 13, 17 } } } } } } },
		  [](const auto &image) {
		          const otp::LensShadingBlock lsc(dataOf(image, BlockId::LensShading));
		          EXPECT_EQ(1000, lsc.word(0, 110));
		          // Point 12 ends the first row and point 208 = 16 * 13 begins the last; both are
		          // corners only if rows are 13 wide. Without plane_scale, plane 3 keeps the full
		          // 3000.
		          EXPECT_EQ(3000, lsc.word(0, 12));
		          EXPECT_EQ(3000, lsc.word(3, 208));
		  } },
		// The optical centre one column right of the grid's centre: point 111.
		{ "vignetting off centre",
		  { { "lens_shading",
		      { { "vignetting",
		          { { "centre", 1000 },
		            { "corner", 3000 },
		            { "offset", { 1, 0 } } } } } } },
		  [](const auto &image) {
		          const otp::LensShadingBlock lsc(dataOf(image, BlockId::LensShading));
		          EXPECT_EQ(1000, lsc.word(0, 111));
		          // Only the direction is checked: the grid's centre is now one column off the
		          // optical centre, so its gain must exceed 1000.
		          EXPECT_LT(1000, lsc.word(0, 110));
		  } },
		{ "PDAF runs, as arrays and as patterns that wrap",
		  { { "pdaf",
		      { { "headers", { 256, 17, 13 } },
		        { "map_0", { { "start", 100 }, { "step", 2 } } },
		        { "map_1", wordsFrom(5000, otp::pdaf::kMapWords) },
		        { "trailers", { 7, 8, 9 } },
		        { "table", { { "start", 65534 } } } } } },
		  [](const auto &image) {
		          const otp::PdafBlock pd(dataOf(image, BlockId::Pdaf));
		          EXPECT_EQ(256, pd.header(0));
		          EXPECT_EQ(13, pd.header(2));
		          EXPECT_EQ(100, pd.map0(0));
		          EXPECT_EQ(540, pd.map0(220));
		          EXPECT_EQ(5000, pd.map1(0));
		          EXPECT_EQ(5220, pd.map1(220));
		          EXPECT_EQ(7, pd.trailer(0));
		          EXPECT_EQ(9, pd.trailer(2));
		          EXPECT_EQ(65534, pd.table(0));
		          // No step is given, so it is 1: 65534, 65535, then 0. Word 47 is 65534 + 47 -
		          // 65536 = 45.
		          EXPECT_EQ(0, pd.table(2));
		          EXPECT_EQ(45, pd.table(47));
		  } },
		{ "dual camera and AEC bytes",
		  { { "dual_camera_first", { { "start", 250 }, { "step", 3 } } },
		    { "dual_camera_second", { { "start", 9 }, { "step", -1 } } },
		    { "aec", { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 } } },
		  [](const auto &image) {
		          const otp::RawBlock first(dataOf(image, BlockId::DualCamFirst),
		                                    BlockId::DualCamFirst);
		          const otp::RawBlock second(dataOf(image, BlockId::DualCamSecond),
		                                     BlockId::DualCamSecond);
		          const otp::RawBlock aec(dataOf(image, BlockId::Aec), BlockId::Aec);
		          EXPECT_EQ(250, first.byte(0));
		          EXPECT_EQ(0, first.byte(2));
		          // 250 + 1254 = 1504, whose low byte is 224; index 418 is the last of the block's
		          // 419 bytes.
		          EXPECT_EQ((250 + 3 * 418) & 0xff, first.byte(418));
		          EXPECT_EQ(9, second.byte(0));
		          // A negative step wraps below zero: 9 - 10 is -1, stored as 255.
		          EXPECT_EQ(255, second.byte(10));
		          EXPECT_EQ(1, aec.byte(0));
		          EXPECT_EQ(10, aec.byte(9));
		  } },
	};
	for (const RoundTrip &c : cases) {
		SCOPED_TRACE(c.name);
		const std::vector<std::uint8_t> image = imageOf(c.description);
		ASSERT_EQ(std::size_t(otp::kImageSize), image.size());
		// Blocks the description leaves out are checked as well: the builder must give them a
		// correct flag and checksum too.
		for (int id = 0; id < otp::kBlockCount; ++id)
			EXPECT_TRUE(
			        otp::checkBlock(image.data(), otp::kImageSize, BlockId(id)).valid())
			        << otp::kBlocks[id].name;
		c.expect(image);
	}
}

TEST(BuildDump, FaultsBreakOnlyTheBlockNamed)
{
	const struct {
		const char *fault;
		otp::BlockStatus status;
		// A swapped checksum has the same status as a wrong one, so checksumSwapped() is what
		// tells the two faults apart.
		bool swapped;
	} cases[] = {
		{ "bad_flag", otp::BlockStatus::BadFlag, false },
		{ "bad_checksum", otp::BlockStatus::BadChecksum, false },
		{ "swapped_checksum", otp::BlockStatus::BadChecksum, true },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.fault);
		// Swapping shows only if the block's checksum has two different bytes; with equal ones the
		// block would still pass. A new macro value must keep them different.
		const std::vector<std::uint8_t> image =
		        imageOf({ { "autofocus", { { "macro", 620 } } },
		                  { "faults", { { "autofocus", c.fault } } } });
		for (int id = 0; id < otp::kBlockCount; ++id) {
			const otp::BlockVerdict v =
			        otp::checkBlock(image.data(), otp::kImageSize, BlockId(id));
			if (BlockId(id) == BlockId::Autofocus) {
				EXPECT_EQ(c.status, v.status);
				EXPECT_EQ(c.swapped, v.checksumSwapped());
			} else {
				EXPECT_TRUE(v.valid()) << otp::kBlocks[id].name;
			}
		}
	}
}

// The module's EEPROM: region 0 from address 0, region 1 from 0x1000, the fill between and
// after them. The second dual-camera block opens region 1.
TEST(BuildDump, RegionsLandAtTheirEepromAddresses)
{
	// A size past the end of region 1 leaves fill there to look at, and 0x5a cannot be mistaken
	// for the default fill, 0xff, checked below.
	const std::vector<std::uint8_t> dump =
	        tools::buildDump({ { "fill", 0x5a }, { "dump_size", 0x2000 } });
	ASSERT_EQ(0x2000u, dump.size());
	EXPECT_EQ(otp::valid_flag, dump[0]);
	// Region 0 takes addresses 0 to 3337, so this is the first fill byte; 0x0fff is the last one
	// before region 1.
	EXPECT_EQ(0x5a, dump[3338]);
	EXPECT_EQ(0x5a, dump[0x0fff]);
	EXPECT_EQ(otp::valid_flag, dump[0x1000]);
	// Region 1 holds the remaining 3761 - 3338 = 423 bytes, so 0x1000 + 423 = 0x11a7 is the first
	// address past it.
	EXPECT_EQ(0x5a, dump[0x11a7]);

	// With no dump_size the dump ends where region 1 does: 4096 + 423 = 4519.
	EXPECT_EQ(4519u, tools::buildDump(json::object()).size());
	EXPECT_EQ(0xff, tools::buildDump(json::object())[0x0fff]);
}

TEST(BuildDump, TruncationDropsTheBlocksItCutsInto)
{
	// Ending inside the second dual-camera block's checksum leaves everything before it whole.
	const std::vector<std::uint8_t> image = imageOf({ { "truncate_to", 0x1000 + 421 } });
	const auto size = std::int32_t(image.size());
	// Region 1 keeps 421 of its 423 bytes, so the image is 3338 + 421 = 3759 bytes long.
	EXPECT_EQ(otp::kImageSize - 2, size);
	// The block is Absent although its flag byte survives the cut: one that does not fit whole in
	// size is not reported as a bad checksum.
	EXPECT_EQ(otp::BlockStatus::Absent,
	          otp::checkBlock(image.data(), size, BlockId::DualCamSecond).status);
	EXPECT_TRUE(otp::checkBlock(image.data(), size, BlockId::Aec).valid());
}

TEST(BuildDump, MessagesNameTheFieldByItsPath)
{
	// In the first case four entries satisfy the plane count, so the empty plane 0 is reported,
	// ahead of the non-arrays after it. The grid case fails because 17 * 12 is 204, not 221; 13
	// and 17 are the only factors of 221 apart from 1 and itself.
	const struct {
		json description;
		const char *message;
	} cases[] = {
		{ { { "lens_shading", { { "planes", { json::array(), 1, 2, 3 } } } } },
		  "description.lens_shading.planes[0]: must hold 221 values, not 0" },
		{ { { "lens_shading", { { "planes", { 1, 2, 3 } } } } },
		  "description.lens_shading.planes: must hold 4 planes" },
		{ { { "lens_shading", { { "vignetting", { { "centre", 1 } } } } } },
		  "description.lens_shading.vignetting: missing field 'corner'" },
		{ { { "lens_shading",
		      { { "vignetting",
		          { { "centre", 1 }, { "corner", 2 }, { "plane_scale", { 1 } } } } } } },
		  "description.lens_shading.vignetting.plane_scale: must hold 4 values" },
		{ { { "lens_shading",
		      { { "vignetting",
		          { { "centre", 1 }, { "corner", 2 }, { "grid", { 17, 12 } } } } } } },
		  "description.lens_shading.vignetting.grid: must have 221 points and at least 2 "
		  "of each: "
		  "[17, 13] or [13, 17]" },
		{ { { "faults", { { "pdaf", 1 } } } },
		  "description.faults.pdaf: must be a string" },
		{ { { "faults", 1 } }, "description.faults: must be an object" },
		{ { { "module_info", { { "date", { 1, 2 } } } } },
		  "description.module_info.date: must hold 3 values, not 2" },
		{ { { "modul_info", 1 } }, "description: has an unknown field 'modul_info'" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.message);
		try {
			// This call must throw: if it returns, the next line fails the case, and an exception
			// of another type ends the whole test as failed.
			tools::buildDump(c.description);
			ADD_FAILURE() << "built";
		} catch (const tools::ToolError &e) {
			EXPECT_EQ(c.message, std::string(e.what()));
		}
	}
}

} // namespace
