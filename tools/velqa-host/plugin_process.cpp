#include "tools/velqa-host/plugin_process.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tools/common/text_format.h"
#include "tools/common/tool_error.h"

#if defined(__SANITIZE_ADDRESS__)
#define VELQA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELQA_SANITIZED 1
#endif
#endif
#ifdef VELQA_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

namespace velqa::tools {

namespace {

double now()
{
	timespec t{};
	::clock_gettime(CLOCK_MONOTONIC, &t);
	return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::string seconds(double s)
{
	return formatText("%g s", s);
}

std::string signalText(int signal)
{
	// Both calls give null for a number they do not know: 11 becomes "SIGSEGV (Segmentation
	// fault)", while a real-time signal such as 40 becomes "signal 40".
	const char *abbrev = ::sigabbrev_np(signal);
	const char *description = ::sigdescr_np(signal);
	std::string text =
	        abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(signal);
	if (description)
		text += std::string(" (") + description + ")";
	return text;
}

// Bytes a plug-in wrote, for a message: control bytes and what is not ASCII in \x form.
std::string shown(const std::string &bytes, std::size_t limit)
{
	std::string out;
	for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
		// Where char is signed, a byte such as 0xe9 would be negative without the cast and print
		// as ffffffe9.
		const auto c = static_cast<unsigned char>(bytes[i]);
		if (c == '\n')
			out += "\\n";
		else if (c < 0x20 || c >= 0x7f || c == '\\')
			out += formatText("\\x%02x", unsigned{ c });
		else
			out += char(c);
	}
	if (bytes.size() > limit)
		out += "...";
	return out;
}

void appendWord(std::string &out, std::uint32_t v)
{
	out.append(reinterpret_cast<const char *>(&v), sizeof v);
}

// Reads what is there without waiting; false at the end of the stream.
bool drain(int fd, std::string &into, std::size_t keep, std::uint64_t *total)
{
	char chunk[65536];
	for (;;) {
		const ssize_t n = ::read(fd, chunk, sizeof chunk);
		if (n > 0) {
			if (total)
				*total += std::uint64_t(n);
			// With `keep` 4096 and 4000 bytes held, a read of 500 keeps 96 and adds 500 to the
			// total; the rest is read and dropped so that the writer is not held up by a full
			// pipe.
			const std::size_t room = keep > into.size() ? keep - into.size() : 0;
			into.append(chunk, std::min(room, std::size_t(n)));
			continue;
		}
		if (n < 0 && errno == EINTR)
			continue;
		// An empty pipe still held open by a writer gives EAGAIN, which needs O_NONBLOCK on `fd`;
		// a read of 0 bytes or another error counts as the end.
		return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
	}
}

void closeFd(int &fd)
{
	if (fd >= 0)
		::close(fd);
	fd = -1;
}

// The record SYS_getdents64 fills in. That call is made directly because opendir() may allocate
// memory, which a signal handler must not do. `name` runs on past its one declared byte to a null,
// and `reclen` leads to the next record.
struct LinuxDirent64 {
	std::uint64_t ino;
	std::int64_t off;
	unsigned short reclen;
	unsigned char type;
	char name[1];
};

// The parent of process `pid` by /proc, or -1, and its state letter; only calls that a signal
// handler may make.
pid_t parentOf(const char *pid, char &state)
{
	char path[64] = "/proc/";
	std::size_t at = std::strlen(path);
	for (const char *p = pid; *p && at < sizeof path - 8; ++p)
		path[at++] = *p;
	std::memcpy(path + at, "/stat", 6);
	const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return -1;
	char text[512];
	const ssize_t n = ::read(fd, text, sizeof text - 1);
	::close(fd);
	if (n <= 0)
		return -1;
	text[n] = '\0';
	// "pid (name) state ppid ...": the name may hold spaces and parentheses.
	const char *close = nullptr;
	for (const char *p = text; *p; ++p)
		if (*p == ')')
			close = p;
	// The tests go left to right, so text that ends early stops them at its null. "42 (a) b) S 17
	// ..." gives the state 'S' and the parent 17, since the last parenthesis counts.
	if (!close || close[1] != ' ' || !close[2] || close[3] != ' ')
		return -1;
	state = close[2];
	pid_t ppid = 0;
	for (const char *p = close + 4; *p >= '0' && *p <= '9'; ++p)
		ppid = ppid * 10 + (*p - '0');
	return ppid;
}

// Sends SIGKILL to every live child of this process by /proc, and notes each in `ended`
// (those ended already are left for waitpid); how many it found.
int killChildren(pid_t (&ended)[64], int &count)
{
	const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dir < 0)
		return 0;
	const pid_t self = ::getpid();
	int any = 0;
	alignas(8) char buffer[4096];
	for (;;) {
		const long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
		if (n <= 0)
			break;
		for (long at = 0; at < n;) {
			const auto *entry = reinterpret_cast<const LinuxDirent64 *>(buffer + at);
			at += entry->reclen;
			if (entry->name[0] < '1' || entry->name[0] > '9')
				continue;
			char state = '?';
			if (parentOf(entry->name, state) != self || state == 'Z' || state == 'X')
				continue;
			pid_t pid = 0;
			for (const char *p = entry->name; *p >= '0' && *p <= '9'; ++p)
				pid = pid * 10 + (*p - '0');
			::kill(pid, SIGKILL);
			++any;
			// A process killed in one pass can still be listed in the next, so a pid is noted
			// once. With 64 noted, further ones are still killed but no longer counted.
			bool known = false;
			for (int i = 0; i < count; ++i)
				known = known || ended[i] == pid;
			if (!known && count < int(std::size(ended)))
				ended[count++] = pid;
		}
	}
	::close(dir);
	return any;
}

// True when `name` is gone.
bool removeTreeAt(int at, const char *name, int depth)
{
	if (::unlinkat(at, name, 0) == 0 || errno == ENOENT)
		return true;
	// The depth limit bounds both open descriptors and stack: 64 levels with a 2048-byte buffer
	// take 131072 bytes. Anything deeper stays, and so do the directories above it.
	const int dir =
	        depth < 64 ? ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
	                   : -1;
	if (dir < 0)
		return false;
	alignas(8) char buffer[2048];
	// Entries go while the directory is read: read it again until a pass removes none.
	for (bool removed = true; removed;) {
		removed = false;
		::lseek(dir, 0, SEEK_SET);
		for (;;) {
			const long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
			if (n <= 0)
				break;
			for (long off = 0; off < n;) {
				const auto *entry =
				        reinterpret_cast<const LinuxDirent64 *>(buffer + off);
				off += entry->reclen;
				const char *e = entry->name;
				if (e[0] == '.' && (e[1] == '\0' || (e[1] == '.' && e[2] == '\0')))
					continue;
				// The call stands before `||`: the other way round, the first entry removed would
				// keep the rest of the pass from being tried.
				removed = removeTreeAt(dir, e, depth + 1) || removed;
			}
		}
	}
	::close(dir);
	return ::unlinkat(at, name, AT_REMOVEDIR) == 0;
}

// Processes other than this one that hold one of `pipes` open, by /proc.
std::vector<pid_t> pipeHolders(const std::vector<std::string> &pipes)
{
	namespace fs = std::filesystem;
	std::vector<pid_t> out;
	const pid_t self = ::getpid();
	std::error_code ec;
	for (const fs::directory_entry &proc : fs::directory_iterator("/proc", ec)) {
		const std::string name = proc.path().filename().string();
		if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
			continue;
		const pid_t pid = pid_t(std::stol(name));
		if (pid == self)
			continue;
		std::error_code fdError;
		for (const fs::directory_entry &fd :
		     fs::directory_iterator(proc.path() / "fd", fdError)) {
			std::error_code linkError;
			const std::string target = fs::read_symlink(fd.path(), linkError).string();
			if (!linkError &&
			    std::find(pipes.begin(), pipes.end(), target) != pipes.end()) {
				out.push_back(pid);
				break;
			}
		}
	}
	return out;
}

} // namespace

void removeTree(const char *path)
{
	removeTreeAt(AT_FDCWD, path, 0);
}

// drainOutput() and failChildEnded() use these words as the key of a step's output, so two steps
// must not share one.
const char *stepName(PluginStep step)
{
	switch (step) {
	case PluginStep::Start:
		return "starting the plug-in's process";
	case PluginStep::Load:
		return "loading (the library's constructors)";
	case PluginStep::OpenLib:
		return "velqa_eeprom_open_lib";
	case PluginStep::Slot1:
		return "format_calibration_data (slot 1)";
	case PluginStep::Slot0:
		return "get_calibration_items (slot 0)";
	case PluginStep::Finish:
		return "returning the results";
	}
	return "?";
}

// Kills and reaps in rounds, because the death of a child can hand its own children to this
// process. waitpid(-1) takes the status of whichever child has ended, so the host must have no
// other child whose end it still needs to see. With 2 ms between rounds it gives up after about a
// second.
int endOrphans(const pid_t *known, int knownCount)
{
	pid_t ended[64];
	int count = 0;
	for (int i = 0; i < knownCount && count < int(std::size(ended)); ++i)
		ended[count++] = known[i];
	for (int round = 0; round < 500; ++round) {
		const int killed = killChildren(ended, count);
		int reaped = 0;
		while (::waitpid(-1, nullptr, WNOHANG) > 0)
			++reaped;
		// A quiet round is not enough: only ECHILD shows that no child is left. With 2 known pids
		// and 5 in the list at the end, the result is 3.
		if (!killed && !reaped) {
			errno = 0;
			if (::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD)
				return count - std::min(knownCount, int(std::size(ended)));
		}
		const timespec pause{ 0, 2'000'000 };
		::nanosleep(&pause, nullptr);
	}
	return count - std::min(knownCount, int(std::size(ended)));
}

namespace {

// The segments of an ELF file of one class against the file's size.
template <class Header, class Segment>
void checkSegments(const std::string &bytes, const std::function<void(const std::string &)> &fail)
{
	Header header{};
	if (bytes.size() < sizeof header)
		fail("the file ends inside its ELF header");
	std::memcpy(&header, bytes.data(), sizeof header);
	const std::uint64_t size = bytes.size();
	// First the end of the program header table: 64 + 9 * 56 = 568 bytes for a 64-bit file with
	// nine entries right after its header. The entries are read only when that lies within the
	// file and their size is the expected one.
	std::uint64_t needed = std::uint64_t{ header.e_phoff } +
	                       std::uint64_t{ header.e_phnum } * header.e_phentsize;
	if (needed <= size && header.e_phentsize == sizeof(Segment))
		for (unsigned i = 0; i < header.e_phnum; ++i) {
			Segment segment{};
			std::memcpy(&segment, bytes.data() + header.e_phoff + i * sizeof segment,
			            sizeof segment);
			// Only file bytes count, so p_filesz and not p_memsz, which includes zeroed data the
			// file does not hold. A segment at 8192 with 1280 bytes needs 9472; a file of 9000 is
			// refused.
			if (segment.p_type == PT_LOAD || segment.p_type == PT_DYNAMIC)
				needed = std::max<std::uint64_t>(needed,
				                                 std::uint64_t{ segment.p_offset } +
				                                         segment.p_filesz);
		}
	if (needed > size)
		fail("the file is cut short: its segments need " + std::to_string(needed) +
		     " bytes, and it has " + std::to_string(size));
}

} // namespace

void checkPluginFile(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
		throw ToolError(path + ": cannot be opened: " + std::strerror(errno));
	std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	const auto fail = [&](const std::string &why) {
		throw ToolError(path + ": cannot be loaded: " + why);
	};
	if (bytes.size() < EI_NIDENT || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0)
		fail("not an ELF file, so no shared object");
	// This program's class, or the 32-bit one of an ARM plug-in run under qemu-arm; another
	// class or machine is for the loader to name.
	if (bytes[EI_CLASS] == ELFCLASS32)
		checkSegments<Elf32_Ehdr, Elf32_Phdr>(bytes, fail);
	else if (bytes[EI_CLASS] == ELFCLASS64)
		checkSegments<Elf64_Ehdr, Elf64_Phdr>(bytes, fail);
}

PluginProcess::PluginProcess(ChildMain child, void *context, double timeoutSeconds)
    : timeout_(timeoutSeconds)
{
	// Processes the plug-in starts and leaves behind become this one's, to be ended.
	subreaper_ = ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
	int message[2], command[2], out[2], err[2];
	if (::pipe2(message, O_CLOEXEC) != 0 || ::pipe2(command, O_CLOEXEC) != 0 ||
	    ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
		throw ToolError(std::string("cannot make pipes for the plug-in: ") +
		                std::strerror(errno));
	std::fflush(nullptr);
	const pid_t parent = ::getpid();
	// No handler of the host's runs in the child: signals wait until it has reset them.
	sigset_t all, previous;
	sigfillset(&all);
	::sigprocmask(SIG_SETMASK, &all, &previous);
	pid_ = ::fork();
	if (pid_ != 0)
		::sigprocmask(SIG_SETMASK, &previous, nullptr);
	if (pid_ < 0) {
		const int error = errno;
		for (const int fd : { message[0], message[1], command[0], command[1], out[0],
		                      out[1], err[0], err[1] })
			::close(fd);
		throw ToolError(std::string("cannot start a process for the plug-in: ") +
		                std::strerror(error));
	}
	if (pid_ == 0) {
		// Signals as a fresh program has them: a crash is the signal, not a handler's exit.
		for (int s = 1; s < NSIG; ++s)
			if (s != SIGKILL && s != SIGSTOP)
				::signal(s, SIG_DFL);
		sigset_t none;
		sigemptyset(&none);
		::sigprocmask(SIG_SETMASK, &none, nullptr);
		::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
		if (::getppid() != parent)
			::_exit(1);
		// A process group of its own: a signal the plug-in sends to its group (kill(0, ...))
		// reaches its own processes, not the host or whoever started the host.
		::setpgid(0, 0);
#ifdef VELQA_SANITIZED
		// The sanitizer's report of a fault ends the process by a signal, as a fault does.
		__sanitizer_set_death_callback([] { ::abort(); });
#endif
		const int null = ::open("/dev/null", O_RDONLY);
		if (null >= 0)
			::dup2(null, 0);
		::dup2(out[1], 1);
		::dup2(err[1], 2);
		Channel channel(message[1], command[0]);
		child(channel, context);
		::_exit(0);
	}
	::close(message[1]);
	::close(command[0]);
	::close(out[1]);
	::close(err[1]);
	fromChild_ = message[0];
	toChild_ = command[1];
	stdout_ = out[0];
	stderr_ = err[0];
	for (const int fd : { fromChild_, toChild_, stdout_, stderr_ }) {
		struct stat st {};
		if (::fstat(fd, &st) == 0)
			pipes_.push_back("pipe:[" + std::to_string(st.st_ino) + "]");
	}
	for (const int fd : { fromChild_, toChild_, stdout_, stderr_ })
		::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
	deadline_ = now() + timeout_;
}

PluginProcess::~PluginProcess()
{
	endAll();
}

int PluginProcess::endAll()
{
	// Failure paths, finish() and the destructor may all get here; the first call does the work
	// and gives the count.
	if (cleaned_)
		return 0;
	cleaned_ = true;
	if (pid_ > 0 && !ended_) {
		::kill(pid_, SIGKILL);
		while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
		}
		ended_ = true;
	}
	// Every orphan comes to a subreaper; elsewhere those that kept a pipe are found wherever
	// they have gone.
	std::vector<pid_t> ended;
	for (int round = 0; round < 100 && !subreaper_; ++round) {
		const std::vector<pid_t> holders = pipeHolders(pipes_);
		if (holders.empty())
			break;
		for (const pid_t pid : holders) {
			::kill(pid, SIGKILL);
			if (std::find(ended.begin(), ended.end(), pid) == ended.end())
				ended.push_back(pid);
		}
		while (::waitpid(-1, nullptr, WNOHANG) > 0) {
		}
		const timespec pause{ 0, 2'000'000 };
		::nanosleep(&pause, nullptr);
	}
	// Those in `ended` are passed as known so that none is counted twice: 2 holders and 1 further
	// orphan give 3.
	const int orphans = endOrphans(ended.data(), int(ended.size()));
	closeFd(fromChild_);
	closeFd(toChild_);
	closeFd(stdout_);
	closeFd(stderr_);
	return int(ended.size()) + orphans;
}

void PluginProcess::pump(std::string *outgoing)
{
	pollfd fds[4] = {};
	nfds_t count = 0;
	for (const int fd : { stdout_, stderr_, fromChild_ })
		if (fd >= 0)
			fds[count++] = { fd, POLLIN, 0 };
	// POLLOUT is asked for only with bytes to send; an empty pipe is writable at once and would
	// turn the wait into a busy loop.
	if (outgoing && !outgoing->empty() && toChild_ >= 0)
		fds[count++] = { toChild_, POLLOUT, 0 };
	// The wait is cut to 20 ms, so the child's end is noticed even when no pipe changes: 3 s left
	// waits 20 ms, 7 ms left waits 7, a passed deadline 0.
	const double left = deadline_ - now();
	// With every pipe at its end only the process's end is awaited: look again soon.
	const int wait = int(std::clamp(left * 1000.0, 0.0, count ? 20.0 : 1.0));
	if (::poll(fds, count, wait) < 0 && errno != EINTR)
		throw ToolError(std::string("cannot wait for the plug-in: ") +
		                std::strerror(errno));

	if (fromChild_ >= 0 && !drain(fromChild_, inbox_, std::string::npos, nullptr))
		closeFd(fromChild_);
	for (;;) {
		std::uint32_t length = 0;
		// A frame is 1 type byte, 4 length bytes and the payload. For a payload of 10, 12 bytes
		// received leave 7 after the head, so they stay in inbox_ until the rest comes.
		if (inbox_.size() < 1 + sizeof length)
			break;
		std::memcpy(&length, inbox_.data() + 1, sizeof length);
		if (inbox_.size() - 1 - sizeof length < length)
			break;
		Message m{ inbox_[0], inbox_.substr(1 + sizeof length, length) };
		inbox_.erase(0, 1 + sizeof length + length);
		if (m.type == 'S' && m.payload.size() == 1) {
			// The child waits at its marker until this answer: what it wrote before is
			// in the pipes now, and counts to the step before.
			drainOutput();
			step_ = static_cast<PluginStep>(m.payload[0]);
			deadline_ = now() + timeout_;
			const char ack[] = { 'A', 0, 0, 0, 0 };
			if (toChild_ >= 0)
				(void)!::write(toChild_, ack, sizeof ack);
		} else {
			messages_.push_back(std::move(m));
		}
	}
	drainOutput();
	if (outgoing && !outgoing->empty() && toChild_ >= 0) {
		const ssize_t n = ::write(toChild_, outgoing->data(), outgoing->size());
		if (n > 0)
			outgoing->erase(0, std::size_t(n));
	}

	if (!ended_) {
		int status = 0;
		const pid_t got = ::waitpid(pid_, &status, WNOHANG | WUNTRACED);
		if (got == pid_ && WIFSTOPPED(status)) {
			endAll();
			throw PluginFailure(stepName(step_),
			                    "it was stopped by " + signalText(WSTOPSIG(status)));
		}
		if (got == pid_) {
			// Set before the inner pump(), which then skips both the wait and the deadline and so
			// goes no deeper.
			ended_ = true;
			status_ = status;
			// What it wrote before it ended is all there, whoever else holds the pipes.
			pump(nullptr);
			return;
		}
	}
	if (!ended_ && now() >= deadline_) {
		const std::string step = stepName(step_);
		endAll();
		throw PluginFailure(step, "it did not return within the time limit of " +
		                                  seconds(timeout_));
	}
}

void PluginProcess::drainOutput()
{
	for (int *fd : { &stdout_, &stderr_ }) {
		if (*fd < 0)
			continue;
		const int stream = fd == &stdout_ ? 1 : 2;
		std::string got;
		std::uint64_t total = 0;
		const bool open = drain(*fd, got, kOutputHead, &total);
		if (total) {
			const std::string step = stepName(step_);
			auto it = std::find_if(output_.begin(), output_.end(), [&](const auto &o) {
				return o.step == step && o.stream == stream;
			});
			if (it == output_.end())
				it = output_.insert(output_.end(), { step, stream, "", 0 });
			if (it->head.size() < kOutputHead)
				it->head += got.substr(0, kOutputHead - it->head.size());
			it->bytes += total;
		}
		if (!open)
			closeFd(*fd);
	}
}

// Called once pump() has seen the end and drained the pipes, so what the child wrote last can be
// quoted. Exit status 0 is a failure as well when receive() was still waiting for a message.
void PluginProcess::failChildEnded(int status)
{
	std::string cause;
	if (WIFEXITED(status))
		cause = "it ended the process with exit status " +
		        std::to_string(WEXITSTATUS(status));
	else if (WIFSIGNALED(status))
		cause = "it was killed by " + signalText(WTERMSIG(status));
	else
		cause = "it ended the process";
	for (const CapturedOutput &o : output_)
		if (o.stream == 2 && o.step == stepName(step_))
			cause += "; it wrote to standard error: \"" + shown(o.head, 400) + "\"";
	const std::string step = stepName(step_);
	endAll();
	// Ended before it reached the plug-in: the host's own start failed (qemu-arm or the
	// helper not running), and the run cannot be made.
	if (step_ == PluginStep::Start)
		throw ToolError("the plug-in's process did not start: " + cause);
	throw PluginFailure(step, cause);
}

PluginProcess::Message PluginProcess::receive()
{
	for (;;) {
		// Queued messages go out before the child's end is looked at, so results sent just before
		// it exited are not lost. Waiting here does not renew the deadline; a step marker or
		// send() does.
		if (!messages_.empty()) {
			Message m = std::move(messages_.front());
			messages_.erase(messages_.begin());
			// The host's own code says so while loading; later only the plug-in can.
			if (m.type == 'E' && step_ == PluginStep::Load) {
				endAll();
				throw ToolError(m.payload);
			}
			if (m.type == 'X' || m.type == 'E') {
				const std::string step = stepName(step_);
				endAll();
				throw PluginFailure(step, m.payload);
			}
			return m;
		}
		if (ended_)
			failChildEnded(status_);
		pump(nullptr);
	}
}

void PluginProcess::send(char type, const std::string &payload)
{
	std::string pending(1, type);
	appendWord(pending, std::uint32_t(payload.size()));
	pending += payload;
	deadline_ = now() + timeout_;
	// pump() keeps reading while it writes; if the host only wrote, both sides could wait on full
	// pipes until the deadline.
	while (!pending.empty()) {
		if (ended_)
			failChildEnded(status_);
		pump(&pending);
	}
}

void PluginProcess::finish()
{
	step_ = PluginStep::Finish;
	deadline_ = now() + timeout_;
	while (!ended_)
		pump(nullptr);
	if (!WIFEXITED(status_) || WEXITSTATUS(status_) != 0)
		failChildEnded(status_);
	leftRunning_ = endAll();
}

void PluginProcess::Channel::send(char type, const std::string &payload)
{
	// What the plug-in wrote through stdio and left in the buffers is in the pipes before
	// the message, so it counts to the step it was written in.
	std::fflush(stdout);
	std::fflush(stderr);
	std::string bytes(1, type);
	appendWord(bytes, std::uint32_t(payload.size()));
	bytes += payload;
	std::size_t at = 0;
	while (at < bytes.size()) {
		const ssize_t n = ::write(out_, bytes.data() + at, bytes.size() - at);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			::_exit(3);
		at += std::size_t(n);
	}
}

void PluginProcess::Channel::step(PluginStep step)
{
	send('S', std::string(1, static_cast<char>(step)));
	receive();
}

PluginProcess::Message PluginProcess::Channel::receive()
{
	// A read may bring fewer bytes than asked, so it repeats until `n` is filled; an empty payload
	// asks for none.
	auto take = [&](void *p, std::size_t n) {
		auto *at = static_cast<char *>(p);
		while (n) {
			const ssize_t got = ::read(in_, at, n);
			if (got < 0 && errno == EINTR)
				continue;
			if (got <= 0)
				::_exit(3);
			at += got;
			n -= std::size_t(got);
		}
	};
	Message m{};
	std::uint32_t length = 0;
	take(&m.type, 1);
	take(&length, sizeof length);
	m.payload.resize(length);
	take(m.payload.data(), length);
	return m;
}

} // namespace velqa::tools
