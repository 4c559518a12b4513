#include "tools/common/file_io.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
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

// Reads until end of file or until one byte more than `maxBytes` has arrived.
void readBounded(int fd, const std::string &path, std::size_t maxBytes,
                 std::vector<std::uint8_t> &bytes)
{
	std::uint8_t chunk[65536];
	for (;;) {
		const ssize_t n = ::read(fd, chunk, sizeof(chunk));
		if (n < 0) {
			if (errno == EINTR)
				continue;
			throw ToolError(failure(path, "read failed", errno));
		}
		if (n == 0)
			return;
		bytes.insert(bytes.end(), chunk, chunk + n);
		if (bytes.size() > maxBytes)
			throw ToolError(path + ": longer than " + std::to_string(maxBytes) +
			                " bytes; not a dump or description this tool reads");
	}
}

} // namespace

std::vector<std::uint8_t> readInputFile(const std::string &path, std::size_t maxBytes)
{
	std::vector<std::uint8_t> bytes;
	if (path == "-") {
		readBounded(STDIN_FILENO, "standard input", maxBytes, bytes);
		return bytes;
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

	bytes.reserve(static_cast<std::size_t>(st.st_size));
	readBounded(fd.get(), path, maxBytes, bytes);
	return bytes;
}

void writeFileAtomically(const std::string &path, std::string_view bytes)
{
	struct stat st {};
	if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
		throw ToolError(path + ": is a directory; cannot write the output there");

	// The temporary file sits beside the output so that the rename stays on one file system.
	std::string temp = path + ".XXXXXX";
	Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
	if (fd.get() < 0)
		throw ToolError(failure(path, "cannot create a temporary file beside it", errno));

	auto fail = [&](const char *what) {
		const int error = errno;
		::close(fd.release());
		::unlink(temp.c_str());
		throw ToolError(failure(path, what, error));
	};

	// mkostemp creates the file 0600; an output gets the mode a plain create would give it.
	const mode_t mask = ::umask(0);
	::umask(mask);
	if (::fchmod(fd.get(), 0666 & ~mask) != 0)
		fail("cannot set the mode of the temporary file");

	const char *p = bytes.data();
	std::size_t left = bytes.size();
	while (left > 0) {
		const ssize_t n = ::write(fd.get(), p, left);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			fail("write failed");
		}
		p += n;
		left -= static_cast<std::size_t>(n);
	}
	if (::fsync(fd.get()) != 0)
		fail("flush failed");
	if (::close(fd.release()) != 0) {
		const int error = errno;
		::unlink(temp.c_str());
		throw ToolError(failure(path, "write failed", error));
	}
	if (::rename(temp.c_str(), path.c_str()) != 0) {
		const int error = errno;
		::unlink(temp.c_str());
		throw ToolError(failure(path, "cannot be replaced", error));
	}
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

} // namespace velqa::tools
