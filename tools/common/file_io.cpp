#include "tools/common/file_io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "tools/common/parallel.h"
#include "tools/common/signal_safe_names.h"
#include "tools/common/tool_error.h"

namespace velqa::tools {

Fd::~Fd()
{
	if (fd_ >= 0)
		::close(fd_);
}

namespace {

// What an output gathers before it writes: a stream, and a file to be committed.
constexpr std::size_t kBufferBytes = 64 << 10, kFileBufferBytes = 256 << 10;

std::string failure(const std::string &path, const char *what, int error)
{
	return path + ": " + what + ": " + std::strerror(error);
}

// Reads until end of file or until one byte more than `maxBytes` has arrived, straight into
// `bytes`. `expected` is the size to make room for first; where it is the size fstat gave a
// regular file (`sized`), a read that brings the file to that size and no further is taken for
// its end, so that the file arrives in one read rather than one and a read of nothing.
// `have` bytes are there already, and the descriptor's position is past them.
template <class Bytes>
void readBounded(int fd, const std::string &path, std::size_t maxBytes, std::size_t expected,
                 bool sized, Bytes &bytes, std::size_t have = 0)
{
	// What the vector holds from its last use is read over, not cleared first: only the bytes
	// beyond its old size are zeroed as it grows (and not those of a PartsVector).
	for (;;) {
		const std::size_t want = have <= expected ? expected + 1 : have + 65536;
		bytes.resize(std::min(want, maxBytes + 1));
		const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			bytes.clear();
			throw ToolError(failure(path, "read failed", errno));
		}
		have += static_cast<std::size_t>(n);
		if (n == 0 || have > maxBytes || (sized && have == expected))
			break;
	}
	bytes.resize(have);
	if (have > maxBytes) {
		std::vector<std::uint8_t> head(
		        bytes.begin(),
		        bytes.begin() + std::ptrdiff_t(std::min(have, kInputHeadBytes)));
		bytes.clear();
		throw InputTooLong(path + ": longer than " + std::to_string(maxBytes) +
		                           " bytes, the most this tool reads",
		                   std::move(head));
	}
}

// The process's file mode mask, as the kernel shows it (Linux 4.7 on): setting the mask to
// learn it would let another thread's create through unmasked for a moment.
std::optional<mode_t> shownUmask()
{
	const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return std::nullopt;
	char status[4096];
	ssize_t n;
	do
		n = ::read(fd, status, sizeof(status) - 1);
	while (n < 0 && errno == EINTR);
	::close(fd);
	if (n <= 0)
		return std::nullopt;
	status[n] = '\0';
	const char *line = std::strstr(status, "\nUmask:");
	if (!line)
		return std::nullopt;
	char *end = nullptr;
	const unsigned long mask = std::strtoul(line + 7, &end, 8);
	if (end == line + 7 || mask > 0777)
		return std::nullopt;
	return mode_t(mask);
}

// The mode a plain create gives a new file.
mode_t createMode()
{
	std::optional<mode_t> mask = shownUmask();
	if (!mask) {
		mask = ::umask(0);
		::umask(*mask);
	}
	return 0666 & ~*mask;
}

// The temporary files being written, for a signal that ends the program on the way: the
// handler may only unlink, so the names are kept where it can read them without a lock.
SignalSafeNames<16> temporaries;

void registerTemporary(const char *path)
{
	temporaries.add(path);
}

void unregisterTemporary(const char *path)
{
	temporaries.remove(path);
}

// The process whose temporaries they are: a child forked from it (the host's plug-in runs in
// one) holds a copy of the names, and must not remove the parent's files when it is ended.
std::atomic<pid_t> guardedProcess{ 0 };

extern "C" void removeTemporariesAndEnd(int signal)
{
	if (::getpid() == guardedProcess.load())
		temporaries.forEach([](const char *path) { ::unlink(path); });
	::signal(signal, SIG_DFL);
	::raise(signal);
}

} // namespace

void guardOutputs()
{
	// A reader gone and a file-size limit: a failed write, with its message and status.
	::signal(SIGPIPE, SIG_IGN);
	::signal(SIGXFSZ, SIG_IGN);
	guardedProcess = ::getpid();
	for (const int signal : { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM }) {
		struct sigaction previous {};
		if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
			continue; // ignored by whoever started the tool (nohup): stays so
		struct sigaction action {};
		action.sa_handler = removeTemporariesAndEnd;
		sigemptyset(&action.sa_mask);
		::sigaction(signal, &action, nullptr);
	}
}

namespace {

// O_NONBLOCK so that opening a FIFO does not wait for a writer; a FIFO is refused when read.
constexpr int kInputFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

} // namespace

Fd InputDirectory::open(const std::string &path)
{
	const std::size_t slash = path.rfind('/');
	const std::string_view name = slash == std::string::npos
	                                      ? std::string_view()
	                                      : std::string_view(path).substr(slash + 1);
	if (name.empty() || name == "." || name == "..") {
		directory_.clear();
		fd_ = Fd();
		tried_ = false;
		return Fd(::open(path.c_str(), kInputFlags));
	}
	const std::string_view directory = std::string_view(path).substr(0, slash + 1);
	if (directory != directory_) {
		// The first of a directory: whole, and the directory only noted.
		directory_ = directory;
		fd_ = Fd();
		tried_ = false;
		return Fd(::open(path.c_str(), kInputFlags));
	}
	if (!tried_) {
		tried_ = true;
		fd_ = Fd(::open(directory_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
	}
	if (fd_.get() < 0)
		return Fd(::open(path.c_str(), kInputFlags));
	return Fd(::openat(fd_.get(), path.c_str() + slash + 1, kInputFlags));
}

Fd openInputAhead(const std::string &path, bool readAhead, InputDirectory *directory)
{
	if (path == "-")
		return Fd();
	Fd fd = directory ? directory->open(path) : Fd(::open(path.c_str(), kInputFlags));
	if (fd.get() >= 0 && readAhead)
		askToReadAhead(fd.get());
	return fd;
}

void askToReadAhead(int fd)
{
	::posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
}

bool pageCacheHoldsStart(int fd)
{
	// A read at an offset moves no file position, and one of a FIFO or a device (which a
	// read may take from) is never tried.
	struct stat st {};
	if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
		return false;
	char byte;
	iovec one{ &byte, 1 };
	return ::preadv2(fd, &one, 1, 0, RWF_NOWAIT) >= 0;
}

void closeAll(std::span<Fd> fds)
{
	std::vector<int> numbers;
	numbers.reserve(fds.size());
	for (Fd &f : fds)
		if (f.get() >= 0)
			numbers.push_back(f.release());
	// Each owner held a number of its own, so numbers in a row between two held were held
	// too: every run of them goes at once. A run that close_range refuses (an older kernel)
	// is closed one by one, as is a lone number.
	std::sort(numbers.begin(), numbers.end());
	for (std::size_t i = 0, end; i < numbers.size(); i = end) {
		for (end = i + 1; end < numbers.size() && numbers[end] == numbers[end - 1] + 1;)
			++end;
		if (end - i == 1 ||
		    ::close_range(unsigned(numbers[i]), unsigned(numbers[end - 1]), 0) != 0)
			for (std::size_t k = i; k < end; ++k)
				::close(numbers[k]);
	}
}

namespace {

// Below this a file is read on one thread. A part is large enough that a thread is worth
// starting for it, and small enough that a manifest of 100,000 rows (8 MB) keeps 15 busy.
constexpr std::size_t kReadInPartsBytes = std::size_t{ 1 } << 20;
constexpr std::size_t kReadPartBytes = std::size_t{ 256 } << 10;

// The first `size` bytes of the file, read in parts side by side; false when the file turned
// out shorter.
bool readParts(int fd, const std::string &path, std::size_t size, unsigned jobs, std::uint8_t *into)
{
	std::atomic<bool> cut{ false };
	forEachPart((size + kReadPartBytes - 1) / kReadPartBytes, jobs, [&](std::size_t k) {
		const std::size_t end = std::min(size, (k + 1) * kReadPartBytes);
		for (std::size_t at = k * kReadPartBytes; at < end;) {
			const ssize_t n = ::pread(fd, into + at, end - at, off_t(at));
			if (n < 0 && errno == EINTR)
				continue;
			if (n < 0)
				throw ToolError(failure(path, "read failed", errno));
			if (n == 0) {
				cut = true;
				return;
			}
			at += std::size_t(n);
		}
	});
	return !cut;
}

// readInputFileInto into either kind of vector; with `jobs` above one, a large regular file is
// read in parts on that many threads.
template <class Bytes>
void readInto(const std::string &path, std::size_t maxBytes, Bytes &bytes, int opened,
              unsigned jobs)
{
	if (path == "-") {
		// A second "-" would read what the first left, nothing, and pass for an empty
		// dump.
		static std::atomic<bool> stdinRead{ false };
		if (stdinRead.exchange(true))
			throw ToolError(
			        "-: standard input is named twice; it can be read only once");
		readBounded(STDIN_FILENO, "standard input", maxBytes, 65535, false, bytes);
		return;
	}

	Fd own;
	if (opened < 0)
		own = Fd(::open(path.c_str(), kInputFlags));
	const int fd = opened >= 0 ? opened : own.get();
	if (fd < 0)
		throw ToolError(failure(path, "cannot be opened", errno));

	struct stat st {};
	if (::fstat(fd, &st) != 0)
		throw ToolError(failure(path, "cannot be examined", errno));
	if (S_ISDIR(st.st_mode))
		throw ToolError(path + ": is a directory, not a file");
	if (!S_ISREG(st.st_mode))
		throw ToolError(path + ": is not a regular file");
	if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
		std::vector<std::uint8_t> head(kInputHeadBytes);
		const ssize_t n = ::pread(fd, head.data(), head.size(), 0);
		head.resize(n > 0 ? std::size_t(n) : 0);
		throw InputTooLong(path + ": " + std::to_string(st.st_size) +
		                           " bytes, longer than " + std::to_string(maxBytes) +
		                           " bytes, the most this tool reads",
		                   std::move(head));
	}

	const auto size = static_cast<std::size_t>(st.st_size);
	if (jobs > 1 && size >= kReadInPartsBytes) {
		// A byte more than the file has, so that one read more finds its end, or that it
		// grew. Cut short while it was read, it is read again from the start, as any file.
		bytes.resize(size + 1);
		if (readParts(fd, path, size, jobs, bytes.data()) &&
		    ::lseek(fd, off_t(size), SEEK_SET) >= 0) {
			readBounded(fd, path, maxBytes, size, true, bytes, size);
			return;
		}
		if (::lseek(fd, 0, SEEK_SET) < 0)
			throw ToolError(failure(path, "read failed", errno));
	}
	readBounded(fd, path, maxBytes, size, true, bytes);
}

} // namespace

void readInputFileInto(const std::string &path, std::size_t maxBytes,
                       std::vector<std::uint8_t> &bytes, int opened)
{
	readInto(path, maxBytes, bytes, opened, 1);
}

std::vector<std::uint8_t> readInputFile(const std::string &path, std::size_t maxBytes)
{
	std::vector<std::uint8_t> bytes;
	readInputFileInto(path, maxBytes, bytes);
	return bytes;
}

PartsVector<std::uint8_t> readInputFileInParts(const std::string &path, std::size_t maxBytes,
                                               unsigned jobs)
{
	PartsVector<std::uint8_t> bytes;
	readInto(path, maxBytes, bytes, -1, jobs);
	return bytes;
}

namespace {

constexpr std::string_view kTemporarySuffix = ".velqa-tmp";

std::string directoryOf(const std::string &path)
{
	const std::size_t slash = path.rfind('/');
	if (slash == std::string::npos)
		return ".";
	return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string &path)
{
	const std::size_t slash = path.rfind('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A free name for a temporary file of `path`, in its directory: the output's name (shortened
// where the whole would pass the 255 bytes a name may have, so that any name that can be
// written can be replaced), the owner's process id and a count, and the suffix that tells a
// walk to leave it out.
std::string temporaryName(const std::string &path)
{
	static std::atomic<unsigned> count{ 0 };
	const std::string tail = "." + std::to_string(::getpid()) + "." +
	                         std::to_string(count.fetch_add(1)) + std::string(kTemporarySuffix);
	constexpr std::size_t kMaxName = 255;
	std::string name = nameOf(path);
	name.resize(std::min(name.size(), kMaxName - 1 - tail.size()));
	const std::size_t slash = path.rfind('/');
	const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
	return dir + "." + name + tail;
}

// The files being written are flushed to disk; the names the directory took for them are
// too, so that the outputs of a run committed together are there after a power loss.
void syncDirectory(const std::string &dir)
{
	const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd >= 0) {
		::fsync(fd);
		::close(fd);
	}
}

// The named temporaries of `path` that runs killed on the way left behind: no lock held, and
// old enough that no live run can be between creating its file and locking it.
void removeDeadTemporaries(const std::string &path)
{
	const std::string dir = directoryOf(path);
	// The name as temporaryName() begins it, before it may have been shortened.
	const std::string prefix = "." + nameOf(path).substr(0, 200);
	DIR *d = ::opendir(dir.c_str());
	if (!d)
		return;
	const time_t now = ::time(nullptr);
	while (const dirent *e = ::readdir(d)) {
		const std::string_view name = e->d_name;
		if (!name.starts_with(prefix) || !isOutputTemporaryName(name))
			continue;
		const std::string temp = dir + "/" + e->d_name;
		struct stat st {};
		if (::lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
		    now - st.st_mtime > 60 && !isLiveTemporary(temp))
			::unlink(temp.c_str());
	}
	::closedir(d);
}

} // namespace

OutputFile::OutputFile(const std::string &path) : path_(path)
{
	if (path == "-") {
		fd_ = STDOUT_FILENO;
		return;
	}
	struct stat st {};
	if (::stat(path.c_str(), &st) == 0) {
		replaces_ = S_ISREG(st.st_mode);
		if (S_ISDIR(st.st_mode))
			throw ToolError(path + ": is a directory; cannot write the output there");
		if (!S_ISREG(st.st_mode)) {
			fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
			if (fd_ < 0)
				throw ToolError(failure(path, "cannot be opened", errno));
			ownsFd_ = true;
			return;
		}
	}

	// The temporary file sits in the output's directory so that the rename stays on one
	// file system. An unnamed one needs /proc to be given its name at the commit.
	if (::access("/proc/self/fd", X_OK) == 0) {
		fd_ = ::open(directoryOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
		unnamed_ = fd_ >= 0;
	}
	if (fd_ < 0)
		removeDeadTemporaries(path);
	for (int attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
		temp_ = temporaryName(path);
		fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
		             0600);
		if (fd_ < 0 && errno != EEXIST)
			break;
	}
	if (fd_ < 0) {
		const int error = errno;
		temp_.clear();
		throw ToolError(failure(path, "cannot create a temporary file beside it", error));
	}
	ownsFd_ = true;
	if (!temp_.empty())
		registerTemporary(temp_.c_str());
	// Held until the file is renamed or dropped: the mark of a live run's temporary.
	::flock(fd_, LOCK_EX | LOCK_NB);
	// The temporary file is created 0600; an output gets the mode of the file it replaces
	// (a private file stays private), or the one a plain create would give it.
	if (::fchmod(fd_, replaces_ ? st.st_mode & 0777 : createMode()) != 0)
		fail("cannot set the mode of the temporary file", errno);
}

// A file to be committed is flushed to disk before it is renamed. Pages merely sent on their
// way (sync_file_range) may still sit in the disk's own cache, which only a flush empties, so
// the flush at the commit would wait for all of them; instead a thread of its own flushes the
// file while it grows, and the one at the commit finds the last few pages left. A hint: where
// no thread can be had, the flush at the commit does it all.
class OutputFile::WriteBehind {
public:
	explicit WriteBehind(int fd) : fd_(fd) {}

	bool start()
	{
		pthread_attr_t attr;
		pthread_attr_init(&attr);
		pthread_attr_setstacksize(&attr, kStackBytes);
		const bool started = pthread_create(&id_, &attr, &WriteBehind::main, this) == 0;
		pthread_attr_destroy(&attr);
		return started;
	}

	// Asks for a flush of the first `bytes` written to the file, all of them written by now.
	void poke(std::uint64_t bytes)
	{
		{
			std::lock_guard lock(mutex_);
			asked_ = bytes;
			pending_ = true;
		}
		wake_.notify_one();
	}

	// Ends the thread once the flush under way is done, and the one asked for last too when
	// `drain`. Returns the first error a flush met, or 0; `synced` is how many of the first
	// bytes a flush that succeeded covered.
	int stop(bool drain, std::uint64_t &synced)
	{
		{
			std::lock_guard lock(mutex_);
			stopping_ = true;
			pending_ = pending_ && drain;
		}
		wake_.notify_one();
		pthread_join(id_, nullptr);
		synced = synced_;
		return error_;
	}

private:
	static constexpr std::size_t kStackBytes = 128 << 10;

	static void *main(void *self)
	{
		static_cast<WriteBehind *>(self)->run();
		return nullptr;
	}

	void run()
	{
		std::unique_lock lock(mutex_);
		for (;;) {
			wake_.wait(lock, [this] { return pending_ || stopping_; });
			if (!pending_)
				return;
			pending_ = false;
			const std::uint64_t bytes = asked_;
			lock.unlock();
			const int error = ::fdatasync(fd_) == 0 ? 0 : errno;
			lock.lock();
			if (error && !error_)
				error_ = error;
			if (!error)
				synced_ = bytes;
		}
	}

	const int fd_;
	pthread_t id_{};
	std::mutex mutex_;
	std::condition_variable wake_;
	bool pending_ = false, stopping_ = false;
	std::uint64_t asked_ = 0, synced_ = 0;
	int error_ = 0;
};

OutputFile::~OutputFile()
{
	stopWriteBehind(false);
	dropTemporary();
	if (ownsFd_ && fd_ >= 0)
		::close(fd_);
}

int OutputFile::stopWriteBehind(bool drain)
{
	std::uint64_t synced = 0;
	const int error = behind_ ? behind_->stop(drain, synced) : 0;
	synced_ = synced;
	behind_.reset();
	return error;
}

void OutputFile::dropTemporary()
{
	if (temp_.empty())
		return;
	::unlink(temp_.c_str());
	unregisterTemporary(temp_.c_str());
	temp_.clear();
}

void OutputFile::fail(const char *what, int error)
{
	stopWriteBehind(false);
	dropTemporary();
	if (ownsFd_ && fd_ >= 0)
		::close(fd_);
	fd_ = -1;
	throw ToolError(
	        failure(path_ == "-" ? std::string("standard output") : path_, what, error));
}

void OutputFile::write(std::string_view bytes)
{
	write(std::span<const std::string_view>(&bytes, 1));
}

// Pieces that leave the buffer short of its size are gathered in it; the rest go out after what
// it holds, as they are rather than copied. A file that is to be committed gathers more than a
// stream: the write-behind's flushes take the disk's full rate only from large writes, while a
// stream's reader is given what there is sooner.
void OutputFile::write(std::span<const std::string_view> pieces)
{
	if (fd_ < 0)
		throw ToolError(path_ + ": the output has failed already");
	std::size_t size = buffer_.size();
	for (std::string_view piece : pieces)
		size += piece.size();
	if (size < (committable() ? kFileBufferBytes : kBufferBytes)) {
		for (std::string_view piece : pieces)
			buffer_.append(piece);
		return;
	}
	send(pieces);
}

void OutputFile::flush()
{
	send({});
}

// The buffer and then `pieces`, in as few calls to the system as they take.
void OutputFile::send(std::span<const std::string_view> pieces)
{
	const std::string_view gathered = buffer_;
	const auto piece = [&](std::size_t k) { return k == 0 ? gathered : pieces[k - 1]; };
	const std::size_t count = pieces.size() + 1;
	constexpr std::size_t kMostPieces = 64; // a call, well within any IOV_MAX
	std::size_t next = 0, partly = 0; // the first piece not all written, and how much of it is
	while (next < count) {
		iovec iov[kMostPieces];
		int n = 0;
		for (std::size_t k = next; k < count && n < int(kMostPieces); ++k) {
			const std::string_view rest = piece(k).substr(k == next ? partly : 0);
			if (!rest.empty())
				iov[n++] = { const_cast<char *>(rest.data()), rest.size() };
		}
		if (n == 0)
			break;
		const ssize_t w = ::writev(fd_, iov, n);
		if (w < 0) {
			if (errno == EINTR)
				continue;
			fail("write failed", errno);
		}
		wrote(std::size_t(w));
		for (auto left = std::size_t(w); next < count;) {
			const std::size_t rest = piece(next).size() - partly;
			if (left < rest) {
				partly += left;
				break;
			}
			left -= rest;
			++next;
			partly = 0;
		}
	}
	buffer_.clear();
}

// Counts bytes gone to the file, and hands them to the write-behind every few megabytes.
void OutputFile::wrote(std::size_t bytes)
{
	written_ += bytes;

	constexpr std::uint64_t kWriteBehind = std::uint64_t{ 8 } << 20;
	if (written_ - sent_ >= kWriteBehind)
		writeBehind();
}

// Hands what is written so far to the write-behind, started the first time, to be flushed.
void OutputFile::writeBehind()
{
	if (!committable())
		return;
	if (!behindTried_) {
		behindTried_ = true;
		behind_ = std::make_unique<WriteBehind>(fd_);
		if (!behind_->start())
			behind_.reset();
	}
	if (behind_)
		behind_->poke(written_);
	sent_ = written_;
}

void OutputFile::settle()
{
	if (fd_ < 0)
		return;
	flush();
	if (written_ > sent_)
		writeBehind();
}

// The flush at the commit is the write-behind's last, which settling asks for unless one is
// asked for already that covers every byte; without a write-behind it is made here.
void OutputFile::finish()
{
	if (fd_ < 0)
		throw ToolError(path_ + ": the output has failed already");
	settle();
	if (!committable())
		return;
	const bool behind = behind_ != nullptr;
	if (const int error = stopWriteBehind(true))
		fail("write failed", error);
	if (!(behind && synced_ == written_) && ::fdatasync(fd_) != 0)
		fail("write failed", errno);
}

void OutputFile::stage()
{
	if (!unnamed_ || !temp_.empty())
		return;
	const std::string self = "/proc/self/fd/" + std::to_string(fd_);
	for (int attempt = 0; attempt < 100; ++attempt) {
		temp_ = temporaryName(path_);
		if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp_.c_str(), AT_SYMLINK_FOLLOW) ==
		    0) {
			registerTemporary(temp_.c_str());
			return;
		}
		if (errno != EEXIST)
			break;
	}
	const int error = errno;
	temp_.clear();
	fail("cannot name the temporary file beside it", error);
}

void OutputFile::publish()
{
	if (temp_.empty())
		return;
	if (::rename(temp_.c_str(), path_.c_str()) != 0)
		fail("cannot be replaced", errno);
	unregisterTemporary(temp_.c_str());
	temp_.clear();
	unnamed_ = false;
	::close(std::exchange(fd_, -1));
	syncDirectory(directoryOf(path_));
}

void OutputFile::commit()
{
	commitOutputs({ this });
}

void commitOutputs(std::initializer_list<OutputFile *> outputs)
{
	for (OutputFile *o : outputs)
		if (o)
			o->settle();
	for (OutputFile *o : outputs)
		if (o)
			o->finish();
	for (OutputFile *o : outputs)
		if (o)
			o->stage();
	std::string replaced;
	for (OutputFile *o : outputs) {
		if (!o)
			continue;
		const bool file = !o->temp_.empty();
		try {
			o->publish();
		} catch (const ToolError &e) {
			if (replaced.empty())
				throw;
			throw ToolError(std::string(e.what()) + "; " + replaced +
			                " replaced already");
		}
		if (file)
			replaced += (replaced.empty() ? "" : ", ") + o->path();
	}
}

bool isOutputTemporaryName(std::string_view name)
{
	return name.size() > kTemporarySuffix.size() + 1 && name.front() == '.' &&
	       name.ends_with(kTemporarySuffix);
}

bool isLiveTemporary(const std::string &path)
{
	Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
	if (fd.get() < 0)
		return false;
	if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0)
		return false;
	return errno == EWOULDBLOCK;
}

void writeFileAtomically(const std::string &path, std::string_view bytes)
{
	writeFileAtomically(path, [&](OutputFile &out) { out.write(bytes); });
}

void writeFileAtomically(const std::string &path, const std::function<void(OutputFile &)> &fill)
{
	if (path == "-")
		throw ToolError("-: an output written whole needs a file name");
	struct stat st {};
	if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
		throw ToolError(path + ": is a directory; cannot write the output there");
	OutputFile out(path);
	fill(out);
	out.commit();
}

namespace {

std::string resolvedDirectory(const std::string &path)
{
	std::error_code ec;
	const std::filesystem::path dir = std::filesystem::weakly_canonical(directoryOf(path), ec);
	return ec ? directoryOf(path) : dir.string();
}

bool identityOf(const std::string &path, FileIdentity &id)
{
	struct stat st {};
	if (::stat(path.c_str(), &st) != 0)
		return false;
	id = { static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino) };
	return true;
}

} // namespace

const OutputTargets::Target *OutputTargets::add(std::string option, const std::string &path)
{
	if (path.empty() || path == "-")
		return nullptr;
	const Target *earlier = matching(path);
	const std::ptrdiff_t at = earlier ? earlier - targets_.data() : -1;
	Target t;
	t.option = std::move(option);
	t.path = path;
	t.exists = identityOf(path, t.id);
	t.directory = resolvedDirectory(path);
	t.name = nameOf(path);
	targets_.push_back(std::move(t));
	return at < 0 ? nullptr : &targets_[std::size_t(at)];
}

const OutputTargets::Target *OutputTargets::matching(const std::string &input) const
{
	if (targets_.empty() || input.empty())
		return nullptr;
	FileIdentity id;
	if (input == "-") {
		// Standard input redirected from a file is that file.
		struct stat st {};
		if (::fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode))
			return nullptr;
		id = { static_cast<std::uint64_t>(st.st_dev),
		       static_cast<std::uint64_t>(st.st_ino) };
		return existing(id);
	}
	// Only an output that is there already can be the input by its identity: while every
	// output is still to be made, the input is not looked at (for a lot, one look fewer a
	// dump).
	if (!anyExisting())
		return matching(input, nullptr);
	return matching(input, identityOf(input, id) ? &id : nullptr);
}

bool OutputTargets::anyExisting() const
{
	return std::any_of(targets_.begin(), targets_.end(),
	                   [](const Target &t) { return t.exists; });
}

const OutputTargets::Target *OutputTargets::matching(const std::string &input, int fd) const
{
	struct stat st {};
	if (targets_.empty() || input.empty() || input == "-" || fd < 0 || !anyExisting() ||
	    ::fstat(fd, &st) != 0)
		return matching(input);
	const FileIdentity id{ static_cast<std::uint64_t>(st.st_dev),
		               static_cast<std::uint64_t>(st.st_ino) };
	return matching(input, &id);
}

const OutputTargets::Target *OutputTargets::existing(const FileIdentity &id) const
{
	for (const Target &t : targets_)
		if (t.exists && t.id == id)
			return &t;
	return nullptr;
}

const OutputTargets::Target *OutputTargets::matching(const std::string &input,
                                                     const FileIdentity *id) const
{
	if (id)
		if (const Target *t = existing(*id))
			return t;
	// A file to be created is the input only under the same name in the same directory.
	const std::string name = nameOf(input);
	std::string directory;
	for (const Target &t : targets_) {
		if (t.name != name)
			continue;
		if (directory.empty())
			directory = resolvedDirectory(input);
		if (t.directory == directory)
			return &t;
	}
	return nullptr;
}

bool sameFile(const std::string &a, const std::string &b)
{
	struct stat sa {
	}, sb{};
	if (a == "-" || b == "-")
		return false;
	return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 &&
	       sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool samePath(const std::string &a, const std::string &b)
{
	if (a == "-" || b == "-" || a.empty() || b.empty())
		return false;
	if (a == b || sameFile(a, b))
		return true;
	std::error_code ea, eb;
	const std::filesystem::path x = std::filesystem::weakly_canonical(a, ea);
	const std::filesystem::path y = std::filesystem::weakly_canonical(b, eb);
	return !ea && !eb && x == y;
}

} // namespace velqa::tools
