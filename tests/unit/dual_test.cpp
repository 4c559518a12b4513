#include <fstream>
#include <iterator>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "otp/dual_paths.h"
#include "otp/sections.h"
#include "tests/support/host_record.h"
#include "tests/support/log_capture.h"
#include "tests/support/otp_image.h"
#include "tests/support/scratch_dir.h"

namespace velqa::test {
namespace {

namespace fs = std::filesystem;

constexpr char kFirst[] = "data/misc/pairvu/dualcam_cali.bin";
constexpr char kFlag[] = "data/misc/pairvu/dualcam_flag.bin";
constexpr char kSecond[] = "data/misc/camera/dualcam_cali.bin";

const LogLine kFirstSize = info("velqa_format_dualdata:Dual calibration data size :419\n\n");
const LogLine kFlagSize = info("write_dualcam_cali_flag:Dual calibration data size :2\n\n");
const LogLine kFirstOpenFailed = error("velqa_format_dualdata:fail to open file\n\n");
const LogLine kFlagOpenFailed = error("write_dualcam_cali_flag:fail to open file\n\n");

std::vector<std::uint8_t> readFile(const char *path)
{
	std::ifstream in(path, std::ios::binary);
	return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

void writeFile(const char *path, const std::vector<std::uint8_t> &bytes, mode_t mode = 0644)
{
	std::ofstream(path, std::ios::binary)
	        .write(reinterpret_cast<const char *>(bytes.data()),
	               static_cast<std::streamsize>(bytes.size()));
	chmod(path, mode);
}

mode_t modeOf(const char *path)
{
	struct stat st {};
	stat(path, &st);
	return st.st_mode & 07777;
}

std::vector<std::uint8_t> blockData(OtpImage &image, BlockId id)
{
	const std::uint8_t *d = image.data(id);
	return { d, d + otp::block(id).length };
}

class DualCamera : public testing::Test {
protected:
	void SetUp() override
	{
		// Data bytes with 0x00 and 0xFF in them, different in the two blocks.
		image = OtpImage::goodModule();
		image.data(BlockId::DualCamFirst)[0] = 0x00;
		image.data(BlockId::DualCamFirst)[418] = 0xff;
		image.seal(BlockId::DualCamFirst);
		record.attach(image.bytes());
	}

	LogLines runSection()
	{
		const auto before = record.snapshot();
		otp::velqa_format_dualdata(*record, flags);
		EXPECT_EQ(record.changedSince(before), ByteRanges{});
		EXPECT_FALSE(flags.has_afc || flags.has_wbc || flags.has_lsc || flags.has_dpc);
		return log.take();
	}

	ScratchDir dir;
	OtpImage image;
	HostRecord record;
	otp::ItemFlags flags;
	LogCapture log;
};

TEST_F(DualCamera, NewFilesHoldTheBlocksWithMode0644UnderUmask0077)
{
	const mode_t old = umask(0077);
	const LogLines lines = runSection();
	umask(old);

	EXPECT_EQ(lines, (LogLines{ flagLine(1), kFirstSize, kFlagSize, flagLine(1), kFirstSize }));
	EXPECT_EQ(readFile(kFirst), blockData(image, BlockId::DualCamFirst));
	EXPECT_EQ(readFile(kFlag), (std::vector<std::uint8_t>{ 0x10, 0x00 }));
	EXPECT_EQ(readFile(kSecond), blockData(image, BlockId::DualCamSecond));
	for (const char *path : { kFirst, kFlag, kSecond })
		EXPECT_EQ(modeOf(path), 0644u) << path;
}

TEST_F(DualCamera, ExistingFilesAreWrittenInPlaceNotTruncated)
{
	writeFile(kFirst, std::vector<std::uint8_t>(600, 0xee), 0600);
	writeFile(kFlag, { 1, 2, 3, 4 }, 0600);
	runSection();

	const auto first = readFile(kFirst);
	ASSERT_EQ(first.size(), 600u);
	const auto expected = blockData(image, BlockId::DualCamFirst);
	EXPECT_TRUE(std::equal(expected.begin(), expected.end(), first.begin()));
	EXPECT_TRUE(
	        std::all_of(first.begin() + 419, first.end(), [](auto b) { return b == 0xee; }));
	EXPECT_EQ(readFile(kFlag), (std::vector<std::uint8_t>{ 0x10, 0x00, 3, 4 }));
	EXPECT_EQ(modeOf(kFirst), 0644u);
	EXPECT_EQ(modeOf(kFlag), 0644u);
}

TEST_F(DualCamera, FirstFileUnopenableStillWritesTheFlagFile)
{
	fs::create_directory(kFirst); // opening a directory for writing fails, even for root
	EXPECT_EQ(runSection(),
	          (LogLines{ flagLine(1), kFirstOpenFailed, kFlagSize, flagLine(1), kFirstSize }));
	EXPECT_EQ(readFile(kFlag), (std::vector<std::uint8_t>{ 0x10, 0x00 }));
	EXPECT_EQ(readFile(kSecond), blockData(image, BlockId::DualCamSecond));
}

TEST_F(DualCamera, MissingFirstDirectoryGivesTwoErrorsThenTheSecondBlock)
{
	fs::remove("data/misc/pairvu");
	EXPECT_EQ(runSection(), (LogLines{ flagLine(1), kFirstOpenFailed, kFlagOpenFailed,
	                                   flagLine(1), kFirstSize }));
	EXPECT_FALSE(fs::exists("data/misc/pairvu"));
	EXPECT_EQ(readFile(kSecond), blockData(image, BlockId::DualCamSecond));
}

TEST_F(DualCamera, RejectedFirstBlockTouchesNeitherOfItsFiles)
{
	writeFile(kFirst, { 9, 9, 9 });
	image.setFlag(BlockId::DualCamFirst, 0);
	EXPECT_EQ(runSection(), (LogLines{ flagLine(0), flagLine(1), kFirstSize }));
	EXPECT_EQ(readFile(kFirst), (std::vector<std::uint8_t>{ 9, 9, 9 }));
	EXPECT_FALSE(fs::exists(kFlag));
	EXPECT_EQ(readFile(kSecond), blockData(image, BlockId::DualCamSecond));
}

TEST_F(DualCamera, RejectedSecondBlockLeavesItsFile)
{
	image.setStoredChecksum(BlockId::DualCamSecond, 0);
	const auto computed = otp::blockChecksum(image.data(BlockId::DualCamSecond), 419);
	EXPECT_EQ(runSection(), (LogLines{ flagLine(1), kFirstSize, kFlagSize, flagLine(1),
	                                   checksumError(computed, 0) }));
	EXPECT_FALSE(fs::exists(kSecond));
}

TEST_F(DualCamera, AecChecksumMismatchLogsOnlyTheCheck)
{
	image.setStoredChecksum(BlockId::Aec, 0x1234);
	const auto before = record.snapshot();
	otp::velqa_format_aecdata(*record, flags);
	const auto computed = otp::blockChecksum(image.data(BlockId::Aec), 10);
	EXPECT_EQ(log.lines(), (LogLines{ flagLine(1), checksumError(computed, 0x1234) }));
	EXPECT_EQ(record.changedSince(before), ByteRanges{});
	EXPECT_TRUE(fs::is_empty("data/misc/pairvu"));
}

TEST(DualCamPaths, DeviceAndRelativeForms)
{
	EXPECT_STREQ(otp::kDevicePaths.firstData, "/data/misc/pairvu/dualcam_cali.bin");
	EXPECT_STREQ(otp::kDevicePaths.flag, "/data/misc/pairvu/dualcam_flag.bin");
	EXPECT_STREQ(otp::kDevicePaths.secondData, "/data/misc/camera/dualcam_cali.bin");
	EXPECT_STREQ(otp::kRelativePaths.firstData, kFirst);
	EXPECT_STREQ(otp::kRelativePaths.flag, kFlag);
	EXPECT_STREQ(otp::kRelativePaths.secondData, kSecond);
	// This build is not an Android one: the files go under the working directory.
	EXPECT_EQ(&otp::kDualCamPaths, &otp::kRelativePaths);
}

} // namespace
} // namespace velqa::test
