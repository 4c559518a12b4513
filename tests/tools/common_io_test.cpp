// The tools' input bound, atomic outputs and JSON text, on real files.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/scratch_dir.h"
#include "tools/common/file_io.h"
#include "tools/common/json_text.h"
#include "tools/common/tool_error.h"

namespace velqa::test {
namespace {

namespace fs = std::filesystem;
using tools::ToolError;

class CommonIo : public testing::Test {
protected:
	std::string put(const std::string &name, const std::string &bytes)
	{
		const std::string path = (dir / name).string();
		std::ofstream(path, std::ios::binary) << bytes;
		return path;
	}

	TempDir scratch_;
	const fs::path dir = scratch_.path();
};

std::string slurp(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// Runs `f` and returns the ToolError's message, or "" when nothing was thrown.
template <typename F> std::string errorOf(F &&f)
{
	try {
		f();
	} catch (const ToolError &e) {
		return e.what();
	}
	return "";
}

TEST_F(CommonIo, ReadsRegularFilesWithinTheBound)
{
	const std::string path = put("four.bin", std::string("\x01\x02\x03\x04", 4));
	EXPECT_EQ(tools::readInputFile(path, 4), (std::vector<std::uint8_t>{ 1, 2, 3, 4 }));
	EXPECT_EQ(tools::readInputFile(put("empty.bin", "")), std::vector<std::uint8_t>{});
}

TEST_F(CommonIo, RefusesWhatIsNotABoundedRegularFile)
{
	const std::string five = put("five.bin", "12345");
	const std::string fifo = (dir / "fifo").string();
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	const struct {
		std::string path;
		std::size_t bound;
		const char *message;
	} cases[] = {
		{ dir.string(), 100, "is a directory" },
		{ fifo, 100, "is not a regular file" },
		{ "/dev/zero", 100, "is not a regular file" },
		{ (dir / "absent").string(), 100, "cannot be opened" },
		{ five, 4, "longer than 4 bytes" },
	};
	for (const auto &c : cases)
		for (const unsigned jobs : { 1u, 4u }) {
			SCOPED_TRACE(c.path + " on " + std::to_string(jobs) + " threads");
			const std::string message = errorOf(
			        [&] { tools::readInputFileInParts(c.path, c.bound, jobs); });
			EXPECT_NE(message.find(c.path), std::string::npos) << message;
			EXPECT_NE(message.find(c.message), std::string::npos) << message;
		}
}

// A file large enough to be read in parts arrives whole and in order on any number of
// threads, and one a byte over the bound is refused as on one.
TEST_F(CommonIo, ReadsALargeFileInPartsWhole)
{
	std::string bytes((std::size_t{ 37 } << 19) + 12345, '\0');
	std::uint32_t x = 1;
	for (char &c : bytes) {
		x = x * 1664525u + 1013904223u;
		c = char(x >> 24);
	}
	const std::string path = put("large.bin", bytes);
	const std::vector<std::uint8_t> want(bytes.begin(), bytes.end());
	for (const unsigned jobs : { 1u, 2u, 7u }) {
		SCOPED_TRACE(jobs);
		const tools::PartsVector<std::uint8_t> read =
		        tools::readInputFileInParts(path, bytes.size(), jobs);
		EXPECT_TRUE(std::equal(read.begin(), read.end(), want.begin(), want.end()));
		const std::string message =
		        errorOf([&] { tools::readInputFileInParts(path, bytes.size() - 1, jobs); });
		EXPECT_NE(message.find("longer than"), std::string::npos) << message;
	}
}

// closeAll closes every descriptor it is handed, in runs and alone, and none it is not: the
// numbers between two of its runs belong to someone else.
TEST_F(CommonIo, ClosesEveryDescriptorHandedAndNoOther)
{
	const std::string path = put("open.bin", "x");
	const auto isOpen = [](int fd) { return ::fcntl(fd, F_GETFD) != -1; };
	std::vector<tools::Fd> fds;
	for (int i = 0; i < 9; ++i)
		fds.emplace_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
	std::vector<int> numbers;
	for (const tools::Fd &f : fds)
		numbers.push_back(f.get());
	// Kept out of the span: the fourth and the eighth (gaps), and in it an empty owner.
	tools::Fd fourth = std::move(fds[3]), eighth = std::move(fds[7]);
	std::swap(fds[0], fds[5]);
	tools::closeAll(fds);
	for (std::size_t i = 0; i < numbers.size(); ++i)
		EXPECT_EQ(isOpen(numbers[i]), i == 3 || i == 7) << "descriptor " << i;
	for (const tools::Fd &f : fds)
		EXPECT_EQ(f.get(), -1);
	EXPECT_EQ(fourth.get(), numbers[3]);
	EXPECT_EQ(eighth.get(), numbers[7]);
	tools::closeAll({}); // nothing to close
}

// Files opened one after another through the directory of the last are the files their paths
// name, whatever the order of the directories, and a path that names no file is refused as
// open(2) refuses it.
TEST_F(CommonIo, OpensEachPathsOwnFileThroughTheLastDirectory)
{
	fs::create_directories(dir / "a");
	fs::create_directories(dir / "b");
	for (const char *name : { "a/1", "a/2", "a/3", "b/1", "b/2", "top" })
		put(name, name);
	const std::string d = dir.string() + "/";
	tools::InputDirectory directory;
	const auto contents = [&](const std::string &path) -> std::string {
		const tools::Fd fd = directory.open(path);
		if (fd.get() < 0)
			return "errno " + std::to_string(errno);
		struct stat st {};
		if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode))
			return "a directory";
		char text[16] = {};
		return std::string(text,
		                   std::size_t(std::max<ssize_t>(0, ::read(fd.get(), text, 15))));
	};
	const std::pair<std::string, std::string> cases[] = {
		{ d + "a/1", "a/1" },
		{ d + "a/2", "a/2" },
		{ d + "a/3", "a/3" },
		{ d + "b/1", "b/1" },
		{ d + "a/2", "a/2" },
		{ d + "a/none", "errno " + std::to_string(ENOENT) },
		{ d + "a/1", "a/1" },
		{ d + "a//3", "a/3" },
		{ d + "a/./2", "a/2" },
		{ d + "b/../a/1", "a/1" },
		{ d + "a/", "a directory" },
		{ d + "a/.", "a directory" },
		{ d + "a/..", "a directory" },
		{ d + "b/2", "b/2" },
		{ d + "b/2/x", "errno " + std::to_string(ENOTDIR) },
		{ d + "top", "top" },
		{ d + "top", "top" },
		{ "velqa-no-such-input", "errno " + std::to_string(ENOENT) }, // relative
	};
	for (int pass = 0; pass < 2; ++pass)
		for (const auto &[path, want] : cases)
			EXPECT_EQ(contents(path), want) << path;
}

// The page cache's word is asked only of a regular file: a FIFO, which a read would take
// bytes from, a directory and a device are never read.
TEST_F(CommonIo, AsksThePageCacheOnlyOfARegularFile)
{
	const std::string path = put("cached.bin", std::string(5000, 'c'));
	const std::string fifo = (dir / "fifo").string();
	ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
	const tools::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
	// Just written, it is in the cache, where the kernel can say so without waiting (not
	// under an emulator that takes no flags for a read).
	char byte;
	iovec one{ &byte, 1 };
	if (::preadv2(file.get(), &one, 1, 0, RWF_NOWAIT) == 1)
		EXPECT_TRUE(tools::pageCacheHoldsStart(file.get()));
	else
		EXPECT_FALSE(tools::pageCacheHoldsStart(file.get()));
	const tools::Fd pipe(::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
	ASSERT_EQ(::write(pipe.get(), "abc", 3), 3);
	EXPECT_FALSE(tools::pageCacheHoldsStart(pipe.get()));
	char back[4] = {};
	EXPECT_EQ(::read(pipe.get(), back, sizeof(back)), 3); // every byte still there
	const tools::Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
	EXPECT_FALSE(tools::pageCacheHoldsStart(folder.get()));
	const tools::Fd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
	EXPECT_FALSE(tools::pageCacheHoldsStart(null.get()));
	EXPECT_FALSE(tools::pageCacheHoldsStart(-1));
}

TEST_F(CommonIo, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile)
{
	const std::string path = put("out.bin", "old contents that are longer");
	tools::writeFileAtomically(path, "new");
	EXPECT_EQ(slurp(path), "new");
	EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

	struct stat st {};
	ASSERT_EQ(stat(path.c_str(), &st), 0);
	const mode_t mask = umask(0);
	umask(mask);
	EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(CommonIo, ReplacedOutputKeepsItsMode)
{
	for (const mode_t mode : { 0600, 0640, 0444, 0755 }) {
		SCOPED_TRACE(mode);
		const std::string path = put("kept.bin", "old");
		ASSERT_EQ(chmod(path.c_str(), mode), 0);
		tools::writeFileAtomically(path, "new");
		EXPECT_EQ(slurp(path), "new");
		struct stat st {};
		ASSERT_EQ(stat(path.c_str(), &st), 0);
		EXPECT_EQ(st.st_mode & 07777, mode);
		fs::remove(path);
	}
}

TEST_F(CommonIo, FailedAtomicWriteLeavesTheOldFile)
{
	const std::string message = errorOf([&] { tools::writeFileAtomically(dir.string(), "x"); });
	EXPECT_NE(message.find("is a directory"), std::string::npos) << message;

	const std::string missingDir = (dir / "no-such-dir" / "out.bin").string();
	EXPECT_NE(errorOf([&] { tools::writeFileAtomically(missingDir, "x"); }), "");
	EXPECT_FALSE(fs::exists(missingDir));
}

// An output of many megabytes is flushed to disk behind its writer as it grows, and from
// wherever its writer settles it. What is committed is every byte in order, written a piece at
// a time or many pieces at once, before and after it was settled; one that fails on the way
// (here at a file-size limit, well after flushing began, in the middle of a piece) leaves the
// old file and no temporary.
TEST_F(CommonIo, LargeOutputFlushedAsItGrowsIsCommittedWholeOrNotAtAll)
{
	std::string piece;
	for (int i = 0; i < 70001; ++i)
		piece += char('a' + i % 23);
	// Returns what it wrote.
	const auto fill = [&](tools::OutputFile &out, int pieces) {
		std::string wrote;
		for (int i = 0; i < pieces; ++i) {
			const std::string n = std::to_string(i);
			if (i == 2 || i == 150 || i == 151)
				out.settle();
			if (i % 3 == 0) {
				out.write(n);
				out.write(piece);
				wrote += n + piece;
				continue;
			}
			// More pieces than one call to the system takes, every tenth of them empty.
			std::vector<std::string_view> many(100 * std::size_t(i % 3));
			for (std::size_t k = 0; k < many.size(); ++k)
				many[k] = k == many.size() / 2 ? std::string_view(piece)
				          : k % 10 == 9        ? std::string_view()
				                               : std::string_view(n);
			out.write(many);
			for (std::string_view v : many)
				wrote += v;
		}
		return wrote;
	};

	const std::string path = put("big.csv", "old");
	std::string expected;
	{
		tools::OutputFile out(path);
		expected = fill(out, 300);
		out.settle();
		out.commit();
	}
	EXPECT_TRUE(slurp(path) == expected) << "a committed output differs from what was written";
	{
		tools::OutputFile stream("/dev/null");
		fill(stream, 3);
		stream.settle();
		stream.commit();
	}

	const auto previous = std::signal(SIGXFSZ, SIG_IGN);
	rlimit saved{};
	ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
	rlimit lowered = saved;
	lowered.rlim_cur = 12u << 20;
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
	const std::string message = errorOf([&] {
		tools::OutputFile out(path);
		fill(out, 300);
		out.commit();
	});
	setrlimit(RLIMIT_FSIZE, &saved);
	std::signal(SIGXFSZ, previous);
	EXPECT_NE(message.find("write failed"), std::string::npos) << message;
	EXPECT_TRUE(slurp(path) == expected) << "a failed output replaced the committed one";
	EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// The page cache's count of a file's pages not yet on the disk (written or being written), or
// -1 where the kernel cannot say (cachestat came with Linux 6.5; an emulator may not pass it).
long pagesNotOnDisk(const std::string &path)
{
	struct Range {
		std::uint64_t offset, length; // 0: to the end
	} range{ 0, 0 };
	struct Counts {
		std::uint64_t cached, dirty, writeback, evicted, recentlyEvicted;
	} counts{};
	constexpr long kCachestat = 451; // the same number on every architecture
	const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
	const long rc = fd < 0 ? -1 : ::syscall(kCachestat, fd, &range, &counts, 0);
	if (fd >= 0)
		::close(fd);
	return rc == 0 ? long(counts.dirty + counts.writeback) : -1;
}

// A committed output is on the disk, whether its write-behind flushed it, it was settled and
// then written further, or it was too small for either.
TEST_F(CommonIo, CommittedOutputIsOnTheDisk)
{
	struct statfs fs {};
	ASSERT_EQ(::statfs(dir.c_str(), &fs), 0);
	if (fs.f_type == 0x01021994) // tmpfs: its pages have no disk to be on
		GTEST_SKIP() << "the temporary directory is on tmpfs";
	const std::string piece(1 << 20, 'x');
	struct Case {
		const char *what;
		int before, after; // megabytes written before the output is settled, and after
	} cases[] = {
		{ "small", 0, 0 },
		{ "settled, then written", 1, 3 },
		{ "flushed behind its writer", 0, 20 },
		{ "flushed behind, settled, then written", 20, 1 },
	};
	for (const Case &c : cases) {
		const std::string path = (dir / "out.bin").string();
		{
			tools::OutputFile out(path);
			out.write("a");
			for (int i = 0; i < c.before; ++i)
				out.write(piece);
			out.settle();
			for (int i = 0; i < c.after; ++i)
				out.write(piece);
			out.commit();
		}
		const long left = pagesNotOnDisk(path);
		if (left < 0)
			GTEST_SKIP() << "the kernel does not count a file's dirty pages";
		EXPECT_EQ(left, 0) << c.what;
		EXPECT_EQ(fs::file_size(path),
		          1 + std::uintmax_t(c.before + c.after) * piece.size())
		        << c.what;
	}
}

// A new output takes the process's mask without setting it, even for a moment: the files
// another thread creates meanwhile keep the mask too.
TEST_F(CommonIo, NewOutputsLeaveOtherThreadsCreatesMasked)
{
	const mode_t before = ::umask(022);
	std::atomic<bool> done{ false };
	std::atomic<int> created{ 0 }, unmasked{ 0 };
	std::thread creator([&] {
		const std::string p = (dir / "plain").string();
		while (!done) {
			const int fd =
			        ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
			struct stat st;
			if (fd >= 0 && ::fstat(fd, &st) == 0) {
				++created;
				if ((st.st_mode & 0777) != 0644)
					++unmasked;
			}
			if (fd >= 0)
				::close(fd);
			::unlink(p.c_str());
		}
	});
	for (int i = 0; i < 1000; ++i) {
		const fs::path p = dir / "out.bin";
		tools::writeFileAtomically(p.string(), "x");
		ASSERT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms(0644))
		        << "output " << i;
		fs::remove(p);
	}
	done = true;
	creator.join();
	::umask(before);
	EXPECT_GT(created, 0);
	EXPECT_EQ(unmasked, 0) << "of " << created << " files another thread created";
}

TEST_F(CommonIo, SameFileSeesThroughOtherSpellings)
{
	const std::string path = put("a.json", "{}");
	EXPECT_TRUE(tools::sameFile(path, (dir / "." / "a.json").string()));
	EXPECT_FALSE(tools::sameFile(path, put("b.json", "{}")));
	EXPECT_FALSE(tools::sameFile(path, (dir / "absent").string()));
}

TEST_F(CommonIo, SamePathKnowsAFileThatIsNotThereYet)
{
	const std::string path = put("a.json", "{}");
	fs::create_symlink("a.json", dir / "link.json");
	const std::string absent = (dir / "absent").string();
	EXPECT_TRUE(tools::samePath(path, (dir / "link.json").string()));
	EXPECT_TRUE(tools::samePath(absent, (dir / "." / "absent").string()));
	EXPECT_TRUE(tools::samePath(absent, absent));
	EXPECT_FALSE(tools::samePath(absent, (dir / "absent2").string()));
	EXPECT_FALSE(tools::samePath("-", "-"));
	EXPECT_FALSE(tools::samePath("", ""));
}

TEST_F(CommonIo, OutputOfTheLongestNameIsReplacedWhole)
{
	// The temporary name beside it would pass the 255 bytes a name may have.
	const std::string longest = (dir / std::string(255, 'n')).string();
	tools::writeFileAtomically(longest, "old");
	tools::writeFileAtomically(longest, "new");
	EXPECT_EQ(slurp(longest), "new");
	const std::string tooLong = (dir / std::string(256, 'n')).string();
	EXPECT_NE(errorOf([&] { tools::writeFileAtomically(tooLong, "x"); }).find(tooLong),
	          std::string::npos);
	EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// However an input is spelt or reached, the output that is the same file is found: by device
// and inode when it exists, by its resolved directory and name when it is to be created.
TEST_F(CommonIo, OutputTargetsFindTheOutputThatIsAnInput)
{
	const std::string existing = put("rows.csv", "old rows");
	fs::create_directory(dir / "sub");
	fs::create_symlink("rows.csv", dir / "link.csv");
	fs::create_hard_link(existing, dir / "hard.csv");
	const std::string future = (dir / "stats.json").string();

	tools::OutputTargets targets;
	EXPECT_EQ(targets.add("--csv", existing), nullptr);
	EXPECT_EQ(targets.add("--stats", future), nullptr);
	EXPECT_EQ(targets.add("--ndjson", "-"), nullptr); // a stream is no file
	EXPECT_EQ(targets.add("--html", ""), nullptr);
	const tools::OutputTargets::Target *twice =
	        targets.add("--html", (dir / "link.csv").string());
	ASSERT_NE(twice, nullptr);
	EXPECT_EQ(twice->option, "--csv");

	const struct {
		std::string input;
		const char *option; // null: no output
	} cases[] = {
		{ existing, "--csv" },
		{ (dir / "sub" / ".." / "rows.csv").string(), "--csv" },
		{ (dir / "link.csv").string(), "--csv" },
		{ (dir / "hard.csv").string(), "--csv" },
		{ future, "--stats" },
		{ (dir / "." / "sub" / ".." / "stats.json").string(), "--stats" },
		{ (dir / "sub" / "stats.json").string(), nullptr },
		{ (dir / "rows.csv2").string(), nullptr },
		{ "-", nullptr },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.input);
		const tools::OutputTargets::Target *t = targets.matching(c.input);
		EXPECT_EQ(t ? t->option : "", c.option ? c.option : "");
	}
}

// In a child process: /proc hidden behind an empty tmpfs in a mount namespace of its own.
bool hideProc()
{
	return unshare(CLONE_NEWNS) == 0 &&
	       mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
	       mount("none", "/proc", "tmpfs", 0, nullptr) == 0;
}

// Where no unnamed temporary file can be made (here: no /proc to name it by at the commit),
// the temporary is named with its owner's process id and locked while the owner lives, so a
// later run can tell one a killed run left from a live run's, and walks can leave both out.
TEST_F(CommonIo, NamedTemporaryIsLockedWhileItsOwnerLivesAndRemovedOnceDead)
{
	if (std::string_view(VELQA_EMULATOR) != "")
		GTEST_SKIP() << "an emulator in user mode needs /proc itself";
	int ready[2];
	ASSERT_EQ(pipe(ready), 0);
	const pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		close(ready[0]);
		if (!hideProc())
			_exit(77);
		try {
			tools::writeFileAtomically((dir / "done.bin").string(), "whole");
			tools::OutputFile cut((dir / "cut.bin").string());
			cut.write("partial");
			if (write(ready[1], "x", 1) != 1)
				_exit(1);
			pause();
		} catch (...) {
			_exit(1);
		}
		_exit(0);
	}
	close(ready[1]);
	char c;
	const bool started = read(ready[0], &c, 1) == 1;
	close(ready[0]);
	if (!started) {
		int status = 0;
		waitpid(child, &status, 0);
		if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
			GTEST_SKIP() << "cannot hide /proc in a mount namespace";
		FAIL() << "the child failed: status " << status;
	}

	std::vector<std::string> temporaries;
	for (const auto &e : fs::directory_iterator(dir))
		if (e.path().filename() != "done.bin")
			temporaries.push_back(e.path().string());
	ASSERT_EQ(temporaries.size(), 1u);
	const std::string temporary = temporaries[0], name = fs::path(temporary).filename();
	EXPECT_TRUE(name.starts_with(".cut.bin." + std::to_string(child) + ".")) << name;
	EXPECT_TRUE(tools::isOutputTemporaryName(name)) << name;
	EXPECT_TRUE(tools::isLiveTemporary(temporary));

	kill(child, SIGKILL);
	waitpid(child, nullptr, 0);
	EXPECT_TRUE(fs::exists(temporary));
	EXPECT_FALSE(tools::isLiveTemporary(temporary));
	EXPECT_EQ(slurp((dir / "done.bin").string()), "whole");
	EXPECT_FALSE(fs::exists(dir / "cut.bin"));

	// The next run that writes the output without /proc removes what the killed one left,
	// once it is too old to be a live run's between creating and locking it; a young one
	// stays.
	fs::last_write_time(temporary, fs::file_time_type::clock::now() - std::chrono::hours(1));
	const std::string young = (dir / ".cut.bin.1.0.velqa-tmp").string();
	std::ofstream(young) << "young";
	const pid_t next = fork();
	ASSERT_GE(next, 0);
	if (next == 0) {
		if (!hideProc())
			_exit(77);
		try {
			tools::writeFileAtomically((dir / "cut.bin").string(), "whole");
		} catch (...) {
			_exit(1);
		}
		_exit(0);
	}
	int status = 0;
	waitpid(next, &status, 0);
	ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	EXPECT_FALSE(fs::exists(temporary));
	EXPECT_TRUE(fs::exists(young));
	EXPECT_EQ(slurp((dir / "cut.bin").string()), "whole");
}

TEST(OutputTemporaryName, IsTheSuffixAfterALeadingDot)
{
	for (const char *name : { ".rows.csv.12.0.velqa-tmp", ".x.1.2.velqa-tmp" })
		EXPECT_TRUE(tools::isOutputTemporaryName(name)) << name;
	for (const char *name : { "rows.csv.velqa-tmp", ".velqa-tmp", "a.bin", ".rows.csv" })
		EXPECT_FALSE(tools::isOutputTemporaryName(name)) << name;
}

// The inverse of the escaping, as a reader of the outputs would write it: "\\" and "\xNN" are
// one byte each, any other backslash is itself.
std::string unescaped(const std::string &text)
{
	std::string out;
	for (std::size_t i = 0; i < text.size(); ++i) {
		if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
			out += '\\';
			++i;
		} else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
			out += char(std::stoi(text.substr(i + 2, 2), nullptr, 16));
			i += 3;
		} else {
			out += text[i];
		}
	}
	return out;
}

TEST(JsonText, KeepsWellFormedUtf8AndEscapesOtherBytesReversibly)
{
	const struct {
		std::string in, out;
	} cases[] = {
		{ "VQ", "VQ" },
		{ "\xc3\xa9", "\xc3\xa9" },            // é, two bytes, well formed
		{ "\xff\xfe", "\\xff\\xfe" },          // not UTF-8
		{ "\xc3", "\\xc3" },                   // a lone lead byte
		{ "\xed\xa0\x80", "\\xed\\xa0\\x80" }, // an encoded surrogate
		{ "\xc0\xaf", "\\xc0\\xaf" },          // overlong
		{ "a\\xffb\\", "a\\\\xffb\\" },        // the escape's own text
		{ "a\\\\b", "a\\\\\\b" },              // two backslashes
		{ "a\\\xff", "a\\\\\\xff" },           // a backslash before an escaped byte
		{ "line\\n", "line\\n" },              // any other backslash as it is
		{ "\xc3\xbf\xff", "\xc3\xbf\\xff" },   // ÿ beside the byte 0xff: apart
		{ std::string("a\0b", 3), std::string("a\0b", 3) },
		// A backslash before a NUL: doubled, so that a NUL written as \x00 reads back.
		{ std::string("a\\\0b", 4), std::string("a\\\\\0b", 5) },
		{ "lot/tray000/m000001.bin", "lot/tray000/m000001.bin" },
		{ "lot/tray000/m\xff.bin", "lot/tray000/m\\xff.bin" },
		{ "lot/tray000/m\\x.bin", "lot/tray000/m\\\\x.bin" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.in);
		EXPECT_EQ(tools::utf8Text(c.in), c.out);
		EXPECT_TRUE(tools::isUtf8(tools::utf8Text(c.in)));
		EXPECT_EQ(unescaped(tools::utf8Text(c.in)), c.in);
		std::string scratch;
		EXPECT_EQ(tools::utf8View(c.in, scratch), c.out);
	}
}

// Text for people: no byte a terminal would act on gets through, and the same rule reads back.
TEST(JsonText, ShownTextEscapesControlCharactersReversibly)
{
	const struct {
		std::string in, out;
	} cases[] = {
		{ "\x1b]0;owned\x07.bin", "\\x1b]0;owned\\x07.bin" }, // a terminal's title set
		{ "\x1b[2J", "\\x1b[2J" },                            // the screen cleared
		{ "\xc2\x9b"
		  "31m",
		  "\\xc2\\x9b"
		  "31m" }, // C1 CSI, two bytes
		{ "a\nb\r\tc\x7f", "a\\x0ab\\x0d\\x09c\\x7f" },
		{ std::string("a\0b", 3), "a\\x00b" },
		{ "\\\x1b", "\\\\\\x1b" },                    // a backslash before an escaped byte
		{ "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9" }, // well-formed text as it is
		{ "lot/m000001.bin", "lot/m000001.bin" },
		{ "lot/m000001\t.bin", "lot/m000001\\x09.bin" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.out);
		const std::string shown = tools::shownText(c.in);
		EXPECT_EQ(shown, c.out);
		std::string scratch;
		EXPECT_EQ(tools::utf8View(c.in, scratch, true), c.out);
		for (const char b : shown)
			EXPECT_FALSE(static_cast<unsigned char>(b) < 0x20 || b == 0x7f) << shown;
		EXPECT_EQ(unescaped(shown), c.in);
	}
}

TEST(JsonText, FloatsReadBackAsTheSameSingle)
{
	EXPECT_EQ(tools::shortestDouble(0.15f), 0.15);
	EXPECT_EQ(tools::shortestDouble(0x1.fffffep+127f), 3.4028235e38);
	EXPECT_EQ(static_cast<float>(tools::shortestDouble(0x1p-149f)), 0x1p-149f);
	// Across every exponent, subnormals included: the double prints as the float's shortest
	// text and rounds back to the float.
	for (std::uint32_t bits = 1; bits < 0x7f800000u; bits += 0x1f3d) {
		float f;
		std::memcpy(&f, &bits, sizeof f);
		char single[32], twice[32];
		const double d = tools::shortestDouble(f);
		ASSERT_EQ(static_cast<float>(d), f) << bits;
		*std::to_chars(single, single + 31, f).ptr = '\0';
		*std::to_chars(twice, twice + 31, d).ptr = '\0';
		ASSERT_STREQ(twice, single) << bits;
	}
	EXPECT_EQ(tools::floatBits(0.15f), "0x3e19999a");
	EXPECT_EQ(tools::floatBits(-0.0f), "0x80000000");
}

} // namespace
} // namespace velqa::test
