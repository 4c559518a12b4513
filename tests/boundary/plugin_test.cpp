// The plug-in as the camera host meets it: loaded by file name, entered through the
// descriptor, the record read through the host's declarations.

#include <cstring>
#include <string>

#include <dlfcn.h>

#include <gtest/gtest.h>

#include "host/descriptor.h"
#include "tests/support/expected_log.h"
#include "tests/support/host_record.h"
#include "tests/support/log_capture.h"
#include "tests/support/otp_image.h"
#include "tests/support/scratch_dir.h"

namespace velqa::test {
namespace {

using OpenLib = eeprom_lib_descriptor *(*)();
using RawData = std::int32_t (*)(void *);

// Reaches the library through its loaded handle and descriptor. Both pointers belong to one load:
// after a dlclose that unloads the library, the descriptor and every looked-up symbol are dead and
// must be fetched again.
class Plugin : public testing::Test {
protected:
	void SetUp() override
	{
		// Not loaded before: each test starts from a freshly loaded library and its flags.
		ASSERT_EQ(dlopen(VELQA_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr);
		handle = dlopen(VELQA_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
		ASSERT_NE(handle, nullptr) << dlerror();
		openLib = reinterpret_cast<OpenLib>(dlsym(handle, "velqa_eeprom_open_lib"));
		ASSERT_NE(openLib, nullptr);
		// openLib logs a line of its own. This capture ends with SetUp, which keeps that line
		// apart from the ones a test captures.
		LogCapture quiet;
		descriptor = openLib();
	}

	void TearDown() override
	{
		ASSERT_EQ(dlclose(handle), 0);
		// RTLD_NOLOAD yields null when the library is not resident. A leftover reference would
		// keep it in memory and carry its item flags into the next test.
		EXPECT_EQ(dlopen(VELQA_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr)
		        << "library stayed loaded";
	}

	// dlsym on a handle also searches the library's dependencies, so the host's utility routines
	// are found here as well as the plug-in's own exports. A name that is not exported gives null.
	void *symbol(const char *name) { return dlsym(handle, name); }

	void report(HostRecord &record)
	{
		descriptor->entry_slots.get_calibration_items(record.get());
	}
	void pass(HostRecord &record)
	{
		descriptor->entry_slots.format_calibration_data(record.get());
	}

	void *handle = nullptr;
	OpenLib openLib = nullptr;
	eeprom_lib_descriptor *descriptor = nullptr;
};

// Only four items vary; the in-sensor, OIS and dual fields are expected to be 0 whatever the image
// holds. The dpc value is the flag that the PDAF section sets.
LogLine reportLine(int afc, int wbc, int lsc, int dpc)
{
	return error("velqa_get_calibration_items:is_insensor:0,is_afc:" + std::to_string(afc) +
	             ",is_wbc:" + std::to_string(wbc) + ",is_lsc:" + std::to_string(lsc) +
	             ",is_dpc:" + std::to_string(dpc) + ",is_ois:0,is_dual:0\n");
}

// The descriptor's byte image as the host reads it: slot addresses first, then 32-bit words at
// the offsets of the 32-bit target, which move up by the slots' extra width where addresses
// are wider.
std::vector<std::uint8_t> expectedDescriptor(void *const slots[5])
{
	// Eight slots of 4 bytes end at 32. With 8-byte addresses the shift is 8 * 8 - 32 = 32, so the
	// word listed at 32 lands at byte 64; with 4-byte addresses the shift is 0.
	constexpr std::size_t kSlotsEnd32 = 32;
	const std::size_t shift = 8 * sizeof(void *) - kSlotsEnd32;
	// Zero filling also states an expectation: the three unused slots and all unused steps and
	// maps must be zero in the descriptor.
	std::vector<std::uint8_t> image(sizeof(eeprom_lib_descriptor), 0);
	std::memcpy(image.data(), slots, 5 * sizeof(void *));
	auto word = [&](std::size_t offset32, std::uint32_t value) {
		std::memcpy(image.data() + offset32 + shift, &value, 4);
	};
	// power-up step 0, its count, power-down step 0, its count, the I2C speed code
	word(32, 2);
	word(36, 1);
	word(40, 1);
	word(44, 0);
	// A power step is four words, 16 bytes. The steps run from 32 to 224, which is room for 12,
	// and the power-down steps take the same 192 bytes from 228 to 420.
	word(224, 1);
	word(228, 2);
	word(232, 1);
	word(236, 0);
	word(240, 0);
	word(420, 1);
	word(424, 3);
	// map 0: slave address, two read steps, step count; then the map count
	word(428, 0xA2);
	// A read step is six words, 24 bytes, so the second begins at 456. The step count at 2352
	// leaves room for (2352 - 432) / 24 = 80 steps.
	word(432, 0x0000);
	word(436, 2);
	word(440, 3338);
	word(444, 1);
	word(448, 2);
	word(452, 1);
	word(456, 0x1000);
	word(460, 2);
	word(464, 423);
	word(468, 1);
	word(472, 2);
	word(476, 1);
	word(2352, 2);
	// One map takes 4 + 1920 + 4 = 1928 bytes, and eight of them from 428 end at 15852, where the
	// map count stands.
	word(15852, 1);
	return image;
}

TEST_F(Plugin, DescriptorIsTheWholeExpectedImage)
{
	void *const slots[5] = {
		symbol("velqa_get_calibration_items"),    symbol("velqa_format_calibration_data"),
		symbol("eeprom_autofocus_calibration"),   symbol("eeprom_whitebalance_calibration"),
		symbol("eeprom_lensshading_calibration"),
	};
	// A failed lookup must stop the test here, or a null would become the expected slot value.
	for (void *slot : slots)
		ASSERT_NE(slot, nullptr);

	const auto *bytes = reinterpret_cast<const std::uint8_t *>(descriptor);
	const std::vector<std::uint8_t> actual(bytes, bytes + sizeof(eeprom_lib_descriptor));
	const std::vector<std::uint8_t> expected = expectedDescriptor(slots);
	for (std::size_t i = 0; i < expected.size(); ++i)
		ASSERT_EQ(actual[i], expected[i]) << "descriptor byte " << i;

	EXPECT_EQ(descriptor->entry_slots.unused[0], nullptr);
	EXPECT_NE(reinterpret_cast<void *>(descriptor->entry_slots.get_calibration_items),
	          symbol("velqa_get_raw_data"));
	// The two reads together fill the image: 3338 + 423 = 3761 bytes.
	EXPECT_EQ(descriptor->eeprom_maps[0].map_steps[0].reg_data +
	                  descriptor->eeprom_maps[0].map_steps[1].reg_data,
	          3761u);
	EXPECT_EQ(reinterpret_cast<std::uintptr_t>(descriptor) % 4, 0u);
}

TEST_F(Plugin, OpenLibReturnsTheSameRecordAndLogsEachCall)
{
	LogCapture log;
	EXPECT_EQ(openLib(), descriptor);
	EXPECT_EQ(openLib(), descriptor);
	EXPECT_EQ(log.lines(), (LogLines{ info("velqa_eeprom_open_lib:E\n"),
	                                  info("velqa_eeprom_open_lib:E\n") }));
}

TEST_F(Plugin, ReportBeforeAnyPassWritesZerosAndOnlyItsFields)
{
	HostRecord record;
	const auto before = record.snapshot();
	LogCapture log;
	report(record);

	EXPECT_EQ(log.lines(), LogLines{ reportLine(0, 0, 0, 0) });
	for (std::int32_t v : { record->is_insensor, record->is_afc, record->is_wbc, record->is_lsc,
	                        record->is_dpc, record->is_ois, record->is_dual })
		EXPECT_EQ(v, 0);
	// The exempt range starts at is_insensor and runs up to the offset of host_2; a change
	// elsewhere in the record fails the test.
	EXPECT_EQ(changesOutside(before, record.snapshot(),
	                         { { offsetof(e_ctrl, is_insensor), offsetof(e_ctrl, host_2) } }),
	          ByteRanges{});
}

TEST_F(Plugin, FlagsOutliveRejectedBlocksUntilTheLibraryIsReloaded)
{
	ScratchDir dir;
	OtpImage image = OtpImage::goodModule();
	// Out of limits, still reported.
	image.setWord(BlockId::WhiteBalance, otp::wbc::kModuleRg, 900).seal(BlockId::WhiteBalance);
	// Sealing follows the edit because a changed word no longer matches the stored checksum, and
	// the block would be rejected before its limits were looked at.
	image.setWord(BlockId::Autofocus, otp::afc::kMacro, 50).seal(BlockId::Autofocus);
	HostRecord record;
	record.attach(image.bytes());
	LogCapture log;

	pass(record);
	report(record);
	EXPECT_EQ(log.lines().back(), reportLine(1, 1, 1, 1));

	// Every block rejected in a later pass, over another record too.
	OtpImage blank;
	HostRecord other;
	other.attach(blank.bytes());
	// A rejected block makes its section return before setFlag, and nothing in the pass clears a
	// flag, so the earlier ones stand. They live in the library, which is why a different record
	// reports them too.
	pass(other);
	report(other);
	EXPECT_EQ(log.lines().back(), reportLine(1, 1, 1, 1));

	// A pass that stops at its guards changes nothing either.
	descriptor->entry_slots.format_calibration_data(nullptr);
	report(record);
	EXPECT_EQ(log.lines().back(), reportLine(1, 1, 1, 1));

	// Loaded again, the library starts from nothing.
	ASSERT_EQ(dlclose(handle), 0);
	// The new handle replaces the old one so that TearDown closes this load, and the descriptor is
	// fetched again because its address may have changed.
	handle = dlopen(VELQA_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(handle, nullptr);
	descriptor = reinterpret_cast<OpenLib>(dlsym(handle, "velqa_eeprom_open_lib"))();
	report(record);
	EXPECT_EQ(log.lines().back(), reportLine(0, 0, 0, 0));
}

TEST_F(Plugin, OnlyOneValidItemIsReportedAlone)
{
	OtpImage image;
	image.fill(BlockId::LensShading, 3).seal(BlockId::LensShading);
	// The dual-camera blocks are sealed too, yet the report must still show is_dual as 0.
	image.seal(BlockId::DualCamFirst).seal(BlockId::DualCamSecond);
	ScratchDir dir;
	HostRecord record;
	record.attach(image.bytes());
	LogCapture log;
	pass(record);
	report(record);
	EXPECT_EQ(log.lines().back(), reportLine(0, 0, 1, 0));
	EXPECT_EQ(record->is_dual, 0);
}

TEST_F(Plugin, FullPassThroughSlotOneLogsTheWholeSequence)
{
	ScratchDir dir;
	OtpImage image = OtpImage::goodModule();
	HostRecord record;
	record.attach(image.bytes());
	LogCapture log;
	pass(record);
	EXPECT_EQ(log.lines(), goodModulePass());
}

TEST_F(Plugin, NullRecordReportIsRefusedWithALine)
{
	LogCapture log;
	descriptor->entry_slots.get_calibration_items(nullptr);
	EXPECT_EQ(log.lines(),
	          LogLines{ error("velqa_get_calibration_items:X failed, e_ctrl is NULL\n") });
}

TEST_F(Plugin, RawDataOnlyLogs)
{
	auto rawData = reinterpret_cast<RawData>(symbol("velqa_get_raw_data"));
	ASSERT_NE(rawData, nullptr);
	HostRecord record;
	const auto before = record.snapshot();
	LogCapture log;
	EXPECT_EQ(rawData(nullptr), 0);
	// A real record gives the same result as null, and the snapshot shows that it was not written
	// to.
	EXPECT_EQ(rawData(record.get()), 0);
	const LogLines pair{ info("velqa_get_raw_data:E\n"), info("velqa_get_raw_data:X\n") };
	EXPECT_EQ(log.lines(), concat({ pair, pair }));
	EXPECT_EQ(record.changedSince(before), ByteRanges{});
}

TEST_F(Plugin, BlockCheckAndDescriptorAreNotExported)
{
	// The descriptor and the flags have internal linkage, so the host can reach the descriptor
	// only through the open call and the flags only through the report.
	for (const char *name :
	     { "descriptor", "eeprom_lib_descriptor", "velqa_fetch_calibration_data", "has_afc",
	       "item_flags", "itemFlags" })
		EXPECT_EQ(symbol(name), nullptr) << name;
}

} // namespace
} // namespace velqa::test
