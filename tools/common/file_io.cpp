#include "tools/common/file_io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/common/tool_error.h"

namespace velqa::tools {

namespace {

std::string failure(const std::string &path, const char *what, int error)
{
	return path + ": " + what + ": " + std::strerror(error);
}

class Fd {
public:
	explicit Fd(int fd) : fd_(fd) {}
	~Fd()
	{
		if (fd_ >= 0)
			::close(fd_);
	}
	Fd(const Fd &) = delete;
	Fd &operator=(const Fd &) = delete;

	int get() const { return fd_; }
	int release() { return std::exchange(fd_, -1); }

private:
	int fd_;
};

// Reads until end of file or until one byte more than `maxBytes` has arrived, straight into
// `bytes`; `expected` (the size fstat gave) lets a regular file arrive in one read.
void readBounded(int fd, const std::string &path, std::size_t maxBytes, std::size_t expected,
                 std::vector<std::uint8_t> &bytes)
{
	std::size_t have = 0;
	bytes.clear();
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
		if (n == 0 || have > maxBytes)
			break;
	}
	bytes.resize(have);
	if (have > maxBytes) {
		bytes.clear();
		throw ToolError(path + ": longer than " + std::to_string(maxBytes) +
		                " bytes; not a dump or description this tool reads");
	}
}

// The mode a plain create gives a new file.
mode_t createMode()
{
	const mode_t mask = ::umask(0);
	::umask(mask);
	return 0666 & ~mask;
}

// The temporary files being written, for a signal that ends the program on the way: the
// handler may only unlink, so the names are kept where it can read them without a lock.
constexpr std::size_t kMaxTemporaries = 16;
std::atomic<const char *> temporaries[kMaxTemporaries];

void registerTemporary(const char *path)
{
	for (auto &slot : temporaries) {
		const char *none = nullptr;
		if (slot.compare_exchange_strong(none, path))
			return;
	}
}

void unregisterTemporary(const char *path)
{
	for (auto &slot : temporaries) {
		const char *mine = path;
		if (slot.compare_exchange_strong(mine, nullptr))
			return;
	}
}

extern "C" void removeTemporariesAndEnd(int signal)
{
	for (auto &slot : temporaries)
		if (const char *path = slot.load())
			::unlink(path);
	::signal(signal, SIG_DFL);
	::raise(signal);
}

} // namespace

void guardOutputs()
{
	// A reader gone and a file-size limit: a failed write, with its message and status.
	::signal(SIGPIPE, SIG_IGN);
	::signal(SIGXFSZ, SIG_IGN);
	for (const int signal : { SIGINT, SIGTERM, SIGHUP }) {
		struct sigaction previous {};
		if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
			continue; // ignored by whoever started the tool (nohup): stays so
		struct sigaction action {};
		action.sa_handler = removeTemporariesAndEnd;
		sigemptyset(&action.sa_mask);
		::sigaction(signal, &action, nullptr);
	}
}

void readInputFileInto(const std::string &path, std::size_t maxBytes,
                       std::vector<std::uint8_t> &bytes)
{
	if (path == "-") {
		// A second "-" would read what the first left, nothing, and pass for an empty
		// dump.
		static std::atomic<bool> stdinRead{ false };
		if (stdinRead.exchange(true))
			throw ToolError(
			        "-: standard input is named twice; it can be read only once");
		readBounded(STDIN_FILENO, "standard input", maxBytes, 65535, bytes);
		return;
	}

	// O_NONBLOCK so that opening a FIFO does not wait for a writer; a FIFO is refused below.
	Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
	if (fd.get() < 0)
		throw ToolError(failure(path, "cannot be opened", errno));

	struct stat st {};
	if (::fstat(fd.get(), &st) != 0)
		throw ToolError(failure(path, "cannot be examined", errno));
	if (S_ISDIR(st.st_mode))
		throw ToolError(path + ": is a directory, not a file");
	if (!S_ISREG(st.st_mode))
		throw ToolError(path + ": is not a regular file");
	if (static_cast<std::uint64_t>(st.st_size) > maxBytes)
		throw ToolError(path + ": " + std::to_string(st.st_size) + " bytes, longer than " +
		                std::to_string(maxBytes) +
		                " bytes; not a dump or description this tool reads");

	readBounded(fd.get(), path, maxBytes, static_cast<std::size_t>(st.st_size), bytes);
}

std::vector<std::uint8_t> readInputFile(const std::string &path, std::size_t maxBytes)
{
	std::vector<std::uint8_t> bytes;
	readInputFileInto(path, maxBytes, bytes);
	return bytes;
}

OutputFile::OutputFile(const std::string &path) : path_(path)
{
	if (path == "-") {
		fd_ = STDOUT_FILENO;
		return;
	}
	struct stat st {};
	bool replaces = false;
	if (::stat(path.c_str(), &st) == 0) {
		replaces = S_ISREG(st.st_mode);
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

	// The temporary file sits beside the output so that the rename stays on one file system.
	// Its name is the output's with a suffix, shortened where that would pass the longest
	// name a directory holds, so that any name that can be written can be replaced.
	constexpr std::size_t kMaxName = 255, kSuffix = 7; // ".XXXXXX"
	const std::size_t slash = path.rfind('/');
	const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
	temp_ = path.substr(0, std::min(path.size(), nameStart + kMaxName - kSuffix)) + ".XXXXXX";
	fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
	if (fd_ < 0) {
		temp_.clear();
		throw ToolError(failure(path, "cannot create a temporary file beside it", errno));
	}
	registerTemporary(temp_.c_str());
	ownsFd_ = true;
	// mkostemp creates the file 0600; an output gets the mode of the file it replaces (a
	// private file stays private), or the one a plain create would give it.
	if (::fchmod(fd_, replaces ? st.st_mode & 0777 : createMode()) != 0)
		fail("cannot set the mode of the temporary file", errno);
}

OutputFile::~OutputFile()
{
	if (ownsFd_ && fd_ >= 0)
		::close(fd_);
	dropTemporary(true);
}

void OutputFile::dropTemporary(bool remove)
{
	if (temp_.empty())
		return;
	if (remove)
		::unlink(temp_.c_str());
	unregisterTemporary(temp_.c_str());
	temp_.clear();
}

void OutputFile::fail(const char *what, int error)
{
	if (ownsFd_ && fd_ >= 0)
		::close(fd_);
	fd_ = -1;
	dropTemporary(true);
	throw ToolError(
	        failure(path_ == "-" ? std::string("standard output") : path_, what, error));
}

FileIdentity OutputFile::identity() const
{
	struct stat st {};
	if (fd_ < 0 || ::fstat(fd_, &st) != 0)
		return {};
	return { static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino) };
}

void OutputFile::write(std::string_view bytes)
{
	if (fd_ < 0)
		throw ToolError(path_ + ": the output has failed already");
	buffer_.append(bytes);
	if (buffer_.size() >= 65536)
		flush();
}

void OutputFile::flush()
{
	const char *p = buffer_.data();
	std::size_t left = buffer_.size();
	while (left > 0) {
		const ssize_t n = ::write(fd_, p, left);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			fail("write failed", errno);
		}
		p += n;
		left -= static_cast<std::size_t>(n);
	}
	buffer_.clear();
}

void OutputFile::commit()
{
	if (fd_ < 0)
		throw ToolError(path_ + ": the output has failed already");
	flush();
	if (temp_.empty())
		return;
	if (::fsync(fd_) != 0)
		fail("flush failed", errno);
	const int fd = std::exchange(fd_, -1);
	if (::close(fd) != 0) {
		const int error = errno;
		dropTemporary(true);
		throw ToolError(failure(path_, "write failed", error));
	}
	if (::rename(temp_.c_str(), path_.c_str()) != 0) {
		const int error = errno;
		dropTemporary(true);
		throw ToolError(failure(path_, "cannot be replaced", error));
	}
	dropTemporary(false);
}

void writeFileAtomically(const std::string &path, std::string_view bytes)
{
	if (path == "-")
		throw ToolError("-: an output written whole needs a file name");
	struct stat st {};
	if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
		throw ToolError(path + ": is a directory; cannot write the output there");
	OutputFile out(path);
	out.write(bytes);
	out.commit();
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
