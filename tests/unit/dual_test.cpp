/*
 * Runs the dual-camera section against real files in a scratch directory. An accepted first block
 * goes to its data file and is followed by a 2-byte flag file; the second block has its own data
 * file and is handled whatever happened to the first. The tests compare log lines, file contents
 * and modes for new files, existing files, rejected blocks, paths taken by something other than a
 * regular file, and writes that fail or stop short. Fixtures share one image, record, flag set and
 * log, and runSection() also checks that the record and item flags stay untouched.
 */
#include <fstream>
#include <iterator>
#include <string>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/dual_paths.h"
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

// The number is what the write returned, so it becomes 100 or -1 in the file-size tests. Both data
// files log under the same function name, which means that only the position of a line tells which
// block it belongs to.
const LogLine kFirstSize = info("velqa_format_dualdata:Dual calibration data size :419\n\n");
const LogLine kFlagSize = info("write_dualcam_cali_flag:Dual calibration data size :2\n\n");
const LogLine kFirstOpenFailed = error("velqa_format_dualdata:fail to open file\n\n");
const LogLine kFlagOpenFailed = error("write_dualcam_cali_flag:fail to open file\n\n");
const LogLine kFirstWriteFailed = error("velqa_format_dualdata:fail to write file\n\n");
const LogLine kFlagWriteFailed = error("write_dualcam_cali_flag:fail to write file\n\n");

// A file that can't be opened reads as empty, so an empty result doesn't prove that the file
// exists.
std::vector<std::uint8_t> readFile(const char *path)
{
	std::ifstream in(path, std::ios::binary);
	return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// The stream is a temporary that closes at the end of its statement, so the data is on file before
// the mode changes. Setting the mode with chmod keeps the umask out of it.
void writeFile(const char *path, const std::vector<std::uint8_t> &bytes, mode_t mode = 0644)
{
	std::ofstream(path, std::ios::binary)
	        .write(reinterpret_cast<const char *>(bytes.data()),
	               static_cast<std::streamsize>(bytes.size()));
	chmod(path, mode);
}

// This follows symbolic links and drops the file type bits. If the path doesn't exist the zeroed
// struct gives 0, which matches none of the modes expected here.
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

// Members are built in the order declared, so the scratch directory exists before SetUp() and
// outlives the other members. The tests count on the data/misc directories being there already.
class DualCamera : public testing::Test {
protected:
	void SetUp() override
	{
		// Data bytes with 0x00 and 0xFF in them, different in the two blocks.
		image = OtpImage::goodModule();
		image.data(BlockId::DualCamFirst)[0] = 0x00;
		image.data(BlockId::DualCamFirst)[418] = 0xff;
		// The two edits above change the byte sum, so the block has to be sealed again or it would
		// be rejected.
		image.seal(BlockId::DualCamFirst);
		record.attach(image.bytes());
	}

	// Besides returning the lines, this empties the log. The section reports through files and log
	// lines only, hence the checks that the record and the four item flags didn't change.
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
	// With this umask a plain create with mode 0644 would end up as 0600, so finding 0644 shows
	// that the mode is set explicitly.
	const mode_t old = umask(0077);
	const LogLines lines = runSection();
	// The umask belongs to the whole process, so it is put back before anything else runs.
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
	// Of the 600 bytes the first 419 are replaced and the last 181 must keep 0xee. A section that
	// truncated the file would leave it at 419 bytes.
	writeFile(kFirst, std::vector<std::uint8_t>(600, 0xee), 0600);
	writeFile(kFlag, { 1, 2, 3, 4 }, 0600);
	runSection();

	const auto first = readFile(kFirst);
	// This has to stop the test on a mismatch, because the iterator arithmetic below needs at
	// least 419 bytes.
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
	// Both files of the first block live here, so both opens fail. The section must not create the
	// directory itself.
	fs::remove("data/misc/pairvu");
	EXPECT_EQ(runSection(), (LogLines{ flagLine(1), kFirstOpenFailed, kFlagOpenFailed,
	                                   flagLine(1), kFirstSize }));
	EXPECT_FALSE(fs::exists("data/misc/pairvu"));
	EXPECT_EQ(readFile(kSecond), blockData(image, BlockId::DualCamSecond));
}

TEST_F(DualCamera, RejectedFirstBlockTouchesNeitherOfItsFiles)
{
	writeFile(kFirst, { 9, 9, 9 });
	// The image was attached in SetUp(), and this later change still counts because the record
	// points at the same bytes.
	image.setFlag(BlockId::DualCamFirst, 0);
	EXPECT_EQ(runSection(), (LogLines{ flagLine(0), flagLine(1), kFirstSize }));
	EXPECT_EQ(readFile(kFirst), (std::vector<std::uint8_t>{ 9, 9, 9 }));
	// The flag file depends on the first block being accepted, not on its data file: it is written
	// even when that file can't be opened.
	EXPECT_FALSE(fs::exists(kFlag));
	EXPECT_EQ(readFile(kSecond), blockData(image, BlockId::DualCamSecond));
}

TEST_F(DualCamera, RejectedSecondBlockLeavesItsFile)
{
	// A computed checksum is at least 1, so storing 0 guarantees a mismatch.
	image.setStoredChecksum(BlockId::DualCamSecond, 0);
	const auto computed = otp::blockChecksum(image.data(BlockId::DualCamSecond), 419);
	EXPECT_EQ(runSection(), (LogLines{ flagLine(1), kFirstSize, kFlagSize, flagLine(1),
	                                   checksumError(computed, 0) }));
	EXPECT_FALSE(fs::exists(kSecond));
}

TEST_F(DualCamera, AecChecksumMismatchLogsOnlyTheCheck)
{
	// Ten bytes add up to at most 2550, so the checksum can't exceed 2551, and 0x1234, which is
	// 4660, can't match by chance.
	image.setStoredChecksum(BlockId::Aec, 0x1234);
	const auto before = record.snapshot();
	otp::velqa_format_aecdata(*record, flags);
	const auto computed = otp::blockChecksum(image.data(BlockId::Aec), 10);
	EXPECT_EQ(log.lines(), (LogLines{ flagLine(1), checksumError(computed, 0x1234) }));
	EXPECT_EQ(record.changedSince(before), ByteRanges{});
	EXPECT_TRUE(fs::is_empty("data/misc/pairvu"));
}

// Something other than a regular file at one of the three paths: the plug-in must not write
// through it or change its mode, and reports that file as one it could not open.
enum class Squatter { Symlink, DanglingSymlink, Directory, Fifo, CharDevice };

struct SquatterCase {
	Squatter kind;
	const char *path;
};

void PrintTo(const SquatterCase &c, std::ostream *os)
{
	*os << "kind " << static_cast<int>(c.kind) << " at " << c.path;
}

std::string squatterName(const testing::TestParamInfo<SquatterCase> &info)
{
	// Indexed by the enum's value, so the names must stay in the order of Squatter.
	static const char *const kinds[] = { "Symlink", "DanglingSymlink", "Directory", "Fifo",
		                             "CharDevice" };
	const std::string path = info.param.path;
	// Test names may hold only letters, digits and underscores, so a word stands in for the path.
	// Since path is a std::string, the comparisons are by content, not by address.
	const char *where = path == kFirst ? "First" : path == kFlag ? "Flag" : "Second";
	return std::string(kinds[static_cast<int>(info.param.kind)]) + "At" + where;
}

// DualCamera already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class DualCameraSquatter : public DualCamera, public testing::WithParamInterface<SquatterCase> {};

TEST_P(DualCameraSquatter, IsNeitherWrittenNorChangedAndCountsAsUnopenable)
{
	const auto [kind, path] = GetParam();
	const std::vector<std::uint8_t> secret(500, 0x5a);
	// At 500 bytes the target is longer than a block, so an overwrite as well as a truncation
	// would show.
	writeFile("target.bin", secret, 0600);
	const char *inspected = path; // what must keep its mode
	switch (kind) {
	case Squatter::Symlink:
		// Link text is resolved from the link's own directory. All three paths lie three
		// directories deep, so this reaches the scratch directory's top level.
		ASSERT_EQ(symlink("../../../target.bin", path), 0);
		// A chmod through the link would change the target and not the link, so the target is what
		// gets compared.
		inspected = "target.bin";
		break;
	case Squatter::DanglingSymlink:
		// Opening this path with plain create flags would make created.bin, which is checked for
		// at the end.
		ASSERT_EQ(symlink("../../../created.bin", path), 0);
		break;
	case Squatter::Directory:
		ASSERT_EQ(mkdir(path, 0700), 0);
		break;
	case Squatter::Fifo:
		// Nobody reads from this FIFO, so an ordinary blocking open for writing would hang the
		// test instead of failing.
		ASSERT_EQ(mkfifo(path, 0600), 0);
		break;
	case Squatter::CharDevice:
		// The numbers of /dev/null: harmless should it ever be opened and written.
		if (mknod(path, S_IFCHR | 0600, makedev(1, 3)) != 0)
			GTEST_SKIP() << "cannot make a device node here (needs CAP_MKNOD): "
			             << std::strerror(errno);
		break;
	}
	struct stat before {};
	// lstat looks at the path itself; stat would fail on the dangling link.
	ASSERT_EQ(lstat(inspected, &before), 0);

	const std::string which = path;
	// Only the blocked file's size line turns into an open error. The flag lines stay, as both
	// blocks are still checked.
	const LogLines expected = which == kFirst ? LogLines{ flagLine(1), kFirstOpenFailed,
		                                              kFlagSize, flagLine(1), kFirstSize }
	                          : which == kFlag
	                                  ? LogLines{ flagLine(1), kFirstSize, kFlagOpenFailed,
		                                      flagLine(1), kFirstSize }
	                                  : LogLines{ flagLine(1), kFirstSize, kFlagSize,
		                                      flagLine(1), kFirstOpenFailed };
	EXPECT_EQ(runSection(), expected);

	struct stat after {};
	ASSERT_EQ(lstat(inspected, &after), 0);
	EXPECT_EQ(after.st_mode, before.st_mode);
	EXPECT_EQ(after.st_size, before.st_size);
	EXPECT_EQ(readFile("target.bin"), secret);
	EXPECT_EQ(modeOf("target.bin"), 0600u);
	EXPECT_FALSE(fs::exists("created.bin"));
	// The other files are written as usual.
	for (const char *other : { kFirst, kFlag, kSecond }) {
		if (other != which) {
			EXPECT_EQ(modeOf(other), 0644u) << other;
		}
	}
}

// Five kinds at three paths give 15 cases, each with a distinct name from squatterName().
std::vector<SquatterCase> squatterCases()
{
	std::vector<SquatterCase> cases;
	for (Squatter kind : { Squatter::Symlink, Squatter::DanglingSymlink, Squatter::Directory,
	                       Squatter::Fifo, Squatter::CharDevice })
		for (const char *path : { kFirst, kFlag, kSecond })
			cases.push_back({ kind, path });
	return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryPath, DualCameraSquatter, testing::ValuesIn(squatterCases()),
                         squatterName);

// A file-size limit makes `write` fail (limit 0) or stop short (limit below a block); with
// SIGXFSZ ignored the call returns instead of killing the process.
class DualCameraFileSizeLimit : public DualCamera {
protected:
	void SetUp() override
	{
		DualCamera::SetUp();
		ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
		previous = std::signal(SIGXFSZ, SIG_IGN);
	}
	void TearDown() override
	{
		// Both the limit and the signal handler apply to the whole process and would otherwise
		// carry over into later tests.
		setrlimit(RLIMIT_FSIZE, &saved);
		std::signal(SIGXFSZ, previous);
	}
	LogLines runLimited(rlim_t limit)
	{
		rlimit lowered = saved;
		// Only the soft limit is lowered. With the hard limit unchanged, an unprivileged process
		// may raise the soft one again.
		lowered.rlim_cur = limit;
		EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
		LogLines lines = runSection();
		// The limit is lifted before the caller's checks, so it covers nothing but the section.
		setrlimit(RLIMIT_FSIZE, &saved);
		return lines;
	}
	rlimit saved{};
	void (*previous)(int) = SIG_DFL;
};

TEST_F(DualCameraFileSizeLimit, FailedWriteKeepsTheSizeLineAndAddsOneError)
{
	const LogLine failed = info("velqa_format_dualdata:Dual calibration data size :-1\n\n");
	const LogLine flagFailed =
	        info("write_dualcam_cali_flag:Dual calibration data size :-1\n\n");
	// A failed write returns -1, which still appears in the size line before the error. The
	// section then carries on with the next file.
	EXPECT_EQ(runLimited(0),
	          (LogLines{ flagLine(1), failed, kFirstWriteFailed, flagFailed, kFlagWriteFailed,
	                     flagLine(1), failed, kFirstWriteFailed }));
	for (const char *path : { kFirst, kFlag, kSecond }) {
		EXPECT_TRUE(readFile(path).empty()) << path;
		// The mode also proves that the file was created, since an absent file would read as empty
		// too.
		EXPECT_EQ(modeOf(path), 0644u) << path;
	}
}

TEST_F(DualCameraFileSizeLimit, ShortWriteKeepsTheSizeLineAndAddsOneError)
{
	// 100 bytes fit: the data files stop short, the 2-byte flag file is whole.
	const LogLine shortLine = info("velqa_format_dualdata:Dual calibration data size :100\n\n");
	EXPECT_EQ(runLimited(100), (LogLines{ flagLine(1), shortLine, kFirstWriteFailed, kFlagSize,
	                                      flagLine(1), shortLine, kFirstWriteFailed }));
	// A short write is reported as a failure, but the 100 bytes already written stay in the file.
	const auto first = blockData(image, BlockId::DualCamFirst);
	EXPECT_EQ(readFile(kFirst), std::vector<std::uint8_t>(first.begin(), first.begin() + 100));
	EXPECT_EQ(readFile(kFlag), (std::vector<std::uint8_t>{ 0x10, 0x00 }));
}

// The relative forms are the device paths without the leading slash, which is what keeps the other
// tests inside their scratch directory.
TEST(DualCamPaths, DeviceAndRelativeForms)
{
	EXPECT_STREQ(host::kDevicePaths.firstData, "/data/misc/pairvu/dualcam_cali.bin");
	EXPECT_STREQ(host::kDevicePaths.flag, "/data/misc/pairvu/dualcam_flag.bin");
	EXPECT_STREQ(host::kDevicePaths.secondData, "/data/misc/camera/dualcam_cali.bin");
	EXPECT_STREQ(host::kRelativePaths.firstData, kFirst);
	EXPECT_STREQ(host::kRelativePaths.flag, kFlag);
	EXPECT_STREQ(host::kRelativePaths.secondData, kSecond);
	// This build is not an Android one: the files go under the working directory.
	EXPECT_EQ(&host::kDualCamPaths, &host::kRelativePaths);
}

} // namespace
} // namespace velqa::test
