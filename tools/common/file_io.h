#pragma once
// How the tools read their inputs and write their outputs. An input is read only when it is a
// regular file (or standard input, named "-"), and never beyond a bound, so a directory, a
// device or an endless stream is refused without being read whole. An output is written to a
// temporary file beside its path and renamed into place only once it is complete and flushed,
// so a failure leaves whatever was there before and no partial file.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/common/parallel.h"
#include "tools/common/tool_error.h"

namespace velqa::tools {

// The largest input any tool accepts: a dump is 4,519 bytes, a description some hundred KiB.
inline constexpr std::size_t kMaxInputBytes = std::size_t{ 1 } << 20;

// How many of the first bytes of an input that is too long InputTooLong keeps.
inline constexpr std::size_t kInputHeadBytes = 512;

// An input longer than the bound, with its first bytes, so that a reader can say what it is.
class InputTooLong : public ToolError {
public:
	InputTooLong(const std::string &message, std::vector<std::uint8_t> head)
	    : ToolError(message), head_(std::move(head))
	{
	}
	const std::vector<std::uint8_t> &head() const { return head_; }

private:
	std::vector<std::uint8_t> head_;
};

// An open file descriptor's owner: closed with it.
class Fd {
public:
	Fd() = default;
	explicit Fd(int fd) : fd_(fd) {}
	Fd(Fd &&other) noexcept : fd_(other.release()) {}
	Fd &operator=(Fd &&other) noexcept
	{
		Fd gone(std::exchange(fd_, other.release()));
		return *this;
	}
	~Fd();

	int get() const { return fd_; }
	int release() { return std::exchange(fd_, -1); }

private:
	int fd_ = -1;
};

// The bytes of `path` ("-": standard input). Throws ToolError naming the path when it is not a
// regular file, cannot be read, or holds more than `maxBytes`.
std::vector<std::uint8_t> readInputFile(const std::string &path,
                                        std::size_t maxBytes = kMaxInputBytes);
// The same, a large regular file read in parts on up to `jobs` threads into a buffer whose
// pages they fault in as they fill it.
PartsVector<std::uint8_t> readInputFileInParts(const std::string &path, std::size_t maxBytes,
                                               unsigned jobs);

// The same into `bytes`, whose contents it replaces and whose capacity it reuses: for a tool
// that reads many files on one thread. `opened`: the path opened ahead (see openInputAhead),
// read through and left open; -1 to open it here.
void readInputFileInto(const std::string &path, std::size_t maxBytes,
                       std::vector<std::uint8_t> &bytes, int opened = -1);

// The directory of the inputs a thread opens one after another, held open once two in a row are
// there: a file in it is then opened from it, and the kernel walks only the file's name rather
// than the whole path again. (A directory renamed, or a link on the way changed, while its
// files are opened is the one it was.)
class InputDirectory {
public:
	// `path` opened read-only, without waiting for a FIFO's writer; -1 (errno set) when it
	// cannot be.
	Fd open(const std::string &path);

private:
	std::string directory_; // of the last path, with its final '/'
	Fd fd_;                 // directory_ open, or none
	bool tried_ = false;    // whether directory_ was opened (or failed to be)
};

// `path` opened ahead of its reading, so that a thread that opens the next files it will read
// before it reads the first waits for the disk once for all of them, not once a file: with
// `readAhead`, the kernel is asked to start reading its pages. Handed to readInputFileInto,
// which reads through it; an input that cannot be opened gives no descriptor (the read opens
// the path itself and says why), and neither does standard input. `directory`: the thread's
// (see InputDirectory), or none.
Fd openInputAhead(const std::string &path, bool readAhead = true,
                  InputDirectory *directory = nullptr);
// Asks the kernel to start reading the pages of the file open as `fd`; a hint, that may fail.
void askToReadAhead(int fd);
// Whether the page cache holds the start of the regular file open as `fd`, as the kernel says
// without waiting for the disk; false when it is not a regular file or the kernel cannot say.
bool pageCacheHoldsStart(int fd);
// Closes the descriptors of `fds`: at once, where they are numbers in a row (as a thread's own
// table of descriptors gives the files it opens in turn), rather than a system call each.
void closeAll(std::span<Fd> fds);

// Called first thing by a tool: a write to a reader that has gone (SIGPIPE) or beyond a
// file-size limit (SIGXFSZ) fails with its message instead of ending the program, and
// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2 or SIGALRM remove the named temporary
// files of the outputs being written (most have no name: see OutputFile) before
// the program ends, so that no partial file is left.
void guardOutputs();

class OutputFile;

// Writes `bytes` to `path` through a temporary file in the same directory, flushed to disk and
// renamed over `path`. Throws ToolError naming the path on any failure, after removing the
// temporary file; `path` itself is then as it was.
void writeFileAtomically(const std::string &path, std::string_view bytes);
// The same for bytes that `fill` writes to the file as it makes them.
void writeFileAtomically(const std::string &path, const std::function<void(OutputFile &)> &fill);

struct FileIdentity {
	std::uint64_t device = 0, inode = 0;
	bool operator==(const FileIdentity &) const = default;
};

// An output written as it goes, for one too large to hold whole: the bytes go to a temporary
// file in the directory of `path`, which commit() flushes and renames over `path`. Destroyed
// without a commit (a failure on the way), it drops the temporary file and `path` stays as it
// was. "-" writes to standard output, and a path that names something other than a regular
// file (a terminal, a pipe, /dev/null) is written in place; neither can be replaced whole, so
// both are streams outside any commit.
//
// The temporary file has no name where the file system can make one without (O_TMPFILE), so
// a run killed on the way leaves nothing; elsewhere, and for the moment between linking and
// renaming, it is named by isOutputTemporaryName() with the owner's process id, and locked
// (flock) while its owner lives; the next run that writes the same output there removes the
// unlocked ones a killed run left (older than a minute, so never a live run's before it locks).
class OutputFile {
public:
	explicit OutputFile(const std::string &path);
	~OutputFile();
	OutputFile(const OutputFile &) = delete;
	OutputFile &operator=(const OutputFile &) = delete;

	void write(std::string_view bytes);
	// The pieces in order, as few calls to the system as they need: a writer that has many
	// large pieces at once makes fewer, larger writes, which cost the kernel less a byte.
	void write(std::span<const std::string_view> pieces);
	// Starts flushing what is written so far to disk, ahead of a commit that is to come and
	// whatever the caller does meanwhile; writing more after it is allowed.
	void settle();
	void commit();
	const std::string &path() const { return path_; }

private:
	friend void commitOutputs(std::initializer_list<OutputFile *> outputs);
	// A file that commit() is to flush and rename, not a stream.
	bool committable() const { return unnamed_ || !temp_.empty(); }
	void flush();
	void send(std::span<const std::string_view> pieces);
	void wrote(std::size_t bytes);
	void writeBehind();
	void finish();
	void stage();
	void publish();
	void dropTemporary();
	int stopWriteBehind(bool drain);
	[[noreturn]] void fail(const char *what, int error);

	class WriteBehind;

	std::string path_, temp_; // temp_: the temporary's name, once it has one
	int fd_ = -1;
	bool ownsFd_ = false, replaces_ = false, unnamed_ = false;
	std::string buffer_;
	// Bytes written, handed to the write-behind, and flushed by it when it stopped.
	std::uint64_t written_ = 0, sent_ = 0, synced_ = 0;
	std::unique_ptr<WriteBehind> behind_;
	bool behindTried_ = false;
};

// Commits several outputs together or none of them: every temporary file is written out and
// flushed to disk before the first is renamed, so that a failure of any (a full disk, a
// file-size limit) leaves every path as it was. Null entries are skipped. Only a rename that
// fails after an earlier one succeeded (which a directory that just took a name does not do)
// leaves the earlier outputs replaced; the message says so.
void commitOutputs(std::initializer_list<OutputFile *> outputs);

// True for the name (not the path) of a temporary file of an output: a walk leaves these
// out, whichever run they belong to.
bool isOutputTemporaryName(std::string_view name);

// True when the temporary file `path` belongs to a run that is still going (its lock is
// held); false for one a killed run left behind, which may be removed.
bool isLiveTemporary(const std::string &path);

// The outputs of a run, resolved before any input is read: the device and inode of those
// that exist, the resolved directory and name of those to be created. An input that is one of
// them, however it was reached (spelt otherwise, linked, walked or listed), is found by
// matching() so that the run can be refused before it replaces what it read.
class OutputTargets {
public:
	struct Target {
		std::string option, path; // as given, for messages
		bool exists = false;
		FileIdentity id;
		std::string directory, name; // the directory resolved, the last component
	};

	// Adds an output; "-" (a stream) and "" (none) are no file and are ignored. Returns the
	// output added earlier that is the same file, or null.
	const Target *add(std::string option, const std::string &path);
	// The output that is the file `input` names ("-": standard input, when it is a file), or
	// null.
	const Target *matching(const std::string &input) const;
	// The same for an input open as `fd` (-1: not open): the file is the one the descriptor
	// reads, without the path looked up again.
	const Target *matching(const std::string &input, int fd) const;
	bool empty() const { return targets_.empty(); }

private:
	const Target *existing(const FileIdentity &id) const;
	// `id`: the input's, when it exists (null: not known).
	const Target *matching(const std::string &input, const FileIdentity *id) const;
	bool anyExisting() const;
	std::vector<Target> targets_;
};

// True when both paths name one existing file (the same device and inode).
bool sameFile(const std::string &a, const std::string &b);

// True when both paths name one file, existing or not: the same spelling, the same device and
// inode, or the same absolute path once the symbolic links of its existing part are followed.
// "-" (a standard stream) is no file.
bool samePath(const std::string &a, const std::string &b);

} // namespace velqa::tools
