#include "tools/velqa-host/emulated_host.h"

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <android/log.h>
#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/counts.h"
#include "host/dual_paths.h"
#include "tools/common/file_io.h"
#include "tools/common/input_kind.h"
#include "tools/common/signal_safe_names.h"
#include "tools/common/text_format.h"
#include "tools/common/tool_error.h"
#include "tools/velqa-host/arm_child.h"

namespace velqa::tools {

namespace fs = std::filesystem;

namespace {

std::vector<LoggedLine> *capturedLog = nullptr;

void captureLine(const struct __android_logger_data *data, const char *message)
{
	if (capturedLog)
		capturedLog->push_back({ data->priority, message });
}

constexpr const char *kFilePaths[] = { host::kRelativePaths.firstData, host::kRelativePaths.flag,
	                               host::kRelativePaths.secondData };

// The addresses of `bytes` address bytes: an EEPROM with two-byte addresses holds no more.
constexpr std::uint64_t addressSpace(std::uint32_t bytes)
{
	return std::uint64_t{ 1 } << (8 * bytes);
}

constexpr std::uint64_t kMaxImage = addressSpace(host::kAddrTwoBytes);

std::string hex(std::uint32_t v)
{
	return hexText(v);
}

// A power sequence as host steps; throws ToolError when its count exceeds the array.
std::vector<HostStep> powerSteps(const char *name, const power_step *steps, std::uint32_t count)
{
	if (count > host::kPowerSteps)
		throw ToolError(std::string(name) + " count " + std::to_string(count) +
		                " is more than the " + std::to_string(host::kPowerSteps) +
		                " steps the record holds");
	std::vector<HostStep> out;
	for (std::uint32_t i = 0; i < count; ++i) {
		const power_step &s = steps[i];
		out.push_back({ std::string(name) + " step " + std::to_string(i),
		                "type " + std::to_string(s.step_type) + ", value " +
		                        std::to_string(s.step_value) + ", config " +
		                        std::to_string(s.config_value) + ", delay " +
		                        std::to_string(s.delay) });
	}
	return out;
}

void readMaps(HostRun &run, const eeprom_lib_descriptor &d, const std::vector<std::uint8_t> &dump,
              const HostOptions &options)
{
	if (d.eeprom_map_count > host::kMaps)
		throw ToolError("eeprom_map_count " + std::to_string(d.eeprom_map_count) +
		                " is more than the " + std::to_string(host::kMaps) +
		                " maps the record holds");
	for (std::uint32_t m = 0; m < d.eeprom_map_count; ++m) {
		const eeprom_map &map = d.eeprom_maps[m];
		const std::string mapName = "map " + std::to_string(m);
		if (map.map_step_count > host::kMapSteps)
			throw ToolError(mapName + " map_step_count " +
			                std::to_string(map.map_step_count) + " is more than the " +
			                std::to_string(host::kMapSteps) + " steps a map holds");
		if (map.map_step_count && map.slave_addr != options.slaveAddress)
			throw ToolError(mapName + " reads from slave " + hex(map.slave_addr) +
			                ", but the emulated EEPROM answers at " +
			                hex(options.slaveAddress));
		for (std::uint32_t j = 0; j < map.map_step_count; ++j) {
			const map_step &s = map.map_steps[j];
			const std::string step = mapName + " step " + std::to_string(j);
			if (s.op_code != host::kOpRead)
				throw ToolError(step + " has op_code " + std::to_string(s.op_code) +
				                "; the emulated EEPROM only reads (op_code " +
				                std::to_string(host::kOpRead) + ")");
			if ((s.addr_type != host::kAddrOneByte &&
			     s.addr_type != host::kAddrTwoBytes) ||
			    s.reg_addr >= addressSpace(s.addr_type))
				throw ToolError(step + " address " + hex(s.reg_addr) +
				                " does not fit addr_type " +
				                std::to_string(s.addr_type));
			const std::uint64_t end = std::uint64_t{ s.reg_addr } + s.reg_data;
			if (run.image.size() + s.reg_data > kMaxImage)
				throw ToolError(step + " reads " + std::to_string(s.reg_data) +
				                " bytes, more than the EEPROM can hold");
			// A dump that ends early is an EEPROM that answers no further: the image
			// ends where the dump does, and the plug-in judges it block by block.
			const std::size_t from = std::min<std::size_t>(s.reg_addr, dump.size());
			const std::size_t to = std::min<std::size_t>(std::size_t(end), dump.size());
			const std::size_t available = to - from;
			run.image.insert(run.image.end(), dump.begin() + std::ptrdiff_t(from),
			                 dump.begin() + std::ptrdiff_t(to));
			std::string detail = std::to_string(s.reg_data) + " bytes from " +
			                     hex(s.reg_addr) + " at slave " + hex(map.slave_addr) +
			                     ", delay " + std::to_string(s.delay);
			if (available < s.reg_data)
				detail += "; the dump ends at " + hex(std::uint32_t(dump.size())) +
				          ", so " + std::to_string(available) +
				          " bytes were read and the image ends there";
			run.steps.push_back({ step + " read", detail });
			if (available < s.reg_data) {
				run.imageShort = true;
				return;
			}
		}
	}
}

void appendBytes(std::string &out, const void *p, std::size_t n)
{
	out.append(static_cast<const char *>(p), n);
}

void appendLog(std::string &out, const std::vector<LoggedLine> &lines)
{
	const std::uint32_t count = std::uint32_t(lines.size());
	appendBytes(out, &count, sizeof count);
	for (const LoggedLine &l : lines) {
		const std::uint32_t length = std::uint32_t(l.text.size());
		appendBytes(out, &l.priority, sizeof l.priority);
		appendBytes(out, &length, sizeof length);
		out += l.text;
	}
}

// Reads what appendLog wrote at `at`; false when the bytes end early.
bool takeLog(const std::string &in, std::size_t &at, std::vector<LoggedLine> &lines)
{
	auto take = [&](void *p, std::size_t n) {
		if (in.size() - at < n)
			return false;
		std::memcpy(p, in.data() + at, n);
		at += n;
		return true;
	};
	std::uint32_t count = 0;
	if (!take(&count, sizeof count))
		return false;
	for (std::uint32_t i = 0; i < count; ++i) {
		LoggedLine l{};
		std::uint32_t length = 0;
		if (!take(&l.priority, sizeof l.priority) || !take(&length, sizeof length) ||
		    in.size() - at < length)
			return false;
		l.text = in.substr(at, length);
		at += length;
		lines.push_back(std::move(l));
	}
	return true;
}

void appendString(std::string &out, const std::string &text)
{
	const std::uint32_t length = std::uint32_t(text.size());
	appendBytes(out, &length, sizeof length);
	out += text;
}

// Reads what the child's append functions wrote, in order; `ok` turns false when the bytes
// end early.
class Reader {
public:
	explicit Reader(const std::string &in) : in_(in) {}

	void bytes(void *p, std::size_t n)
	{
		if (!ok_ || in_.size() - at_ < n) {
			ok_ = false;
			return;
		}
		std::memcpy(p, in_.data() + at_, n);
		at_ += n;
	}
	std::string string()
	{
		std::uint32_t length = 0;
		bytes(&length, sizeof length);
		if (!ok_ || in_.size() - at_ < length) {
			ok_ = false;
			return {};
		}
		at_ += length;
		return in_.substr(at_ - length, length);
	}
	void log(std::vector<LoggedLine> &lines) { ok_ = ok_ && takeLog(in_, at_, lines); }
	bool ok() const { return ok_; }

private:
	const std::string &in_;
	std::size_t at_ = 0;
	bool ok_ = true;
};

// Copies `n` bytes from `p` through a pipe, so that an address the plug-in made up is a false
// return, not a fault.
bool copyReadable(const void *p, void *into, std::size_t n)
{
	int fds[2];
	if (::pipe(fds) != 0)
		return false;
	std::size_t done = 0;
	bool ok = true;
	while (ok && done < n) {
		const ssize_t w = ::write(fds[1], static_cast<const char *>(p) + done, n - done);
		ok = w > 0;
		if (ok) {
			const ssize_t r =
			        ::read(fds[0], static_cast<char *>(into) + done, std::size_t(w));
			ok = r == w;
			done += std::size_t(w);
		}
	}
	::close(fds[0]);
	::close(fds[1]);
	return ok;
}

// This process's open file descriptors, less the one the listing itself takes.
std::vector<int> openDescriptors()
{
	std::vector<int> fds;
	DIR *dir = ::opendir("/proc/self/fd");
	if (!dir)
		return fds;
	while (const dirent *entry = ::readdir(dir))
		if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9')
			fds.push_back(std::atoi(entry->d_name));
	fds.erase(std::remove(fds.begin(), fds.end(), ::dirfd(dir)), fds.end());
	::closedir(dir);
	std::sort(fds.begin(), fds.end());
	return fds;
}

SlotTarget slotTarget(void (*slot)(void), const void *pluginBase)
{
	SlotTarget t;
	if (!slot)
		return t;
	Dl_info info{};
	const void *address = reinterpret_cast<const void *>(slot);
	if (!::dladdr(address, &info) || !info.dli_fname) {
		t.kind = SlotTarget::Kind::NoLibrary;
		return t;
	}
	t.library = fs::path(info.dli_fname).filename().string();
	t.inPlugin = info.dli_fbase == pluginBase;
	t.kind = info.dli_sname ? SlotTarget::Kind::Symbol : SlotTarget::Kind::NoSymbol;
	if (info.dli_sname) {
		t.symbol = info.dli_sname;
		const auto offset = static_cast<const char *>(address) -
		                    static_cast<const char *>(info.dli_saddr);
		if (offset)
			t.symbol += "+" + hexText(std::uint32_t(offset));
	}
	return t;
}

} // namespace

// The plug-in's process: loads it, asks for the descriptor, sends it, waits for the record,
// calls slot 1 then slot 0 and sends the record back with the log lines of each call. Step
// markers before each call let the host name the call that did not return.
void pluginChild(PluginProcess::Channel &channel, void *context)
{
	const ChildContext &c = *static_cast<const ChildContext *>(context);
	const std::string &path = *c.pluginPath;
	std::vector<LoggedLine> openLog, passLog, reportLog, between;
	captureLog(&openLog);
	channel.step(PluginStep::Load);
	void *handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
	if (!handle) {
		channel.send('E', path + ": cannot be loaded: " + ::dlerror());
		return;
	}
	void *entry = ::dlsym(handle, "velqa_eeprom_open_lib");
	if (!entry) {
		channel.send('E', path + ": not a calibration plug-in: no velqa_eeprom_open_lib");
		return;
	}
	Dl_info info{};
	const ElfW(Sym) *symbol = nullptr;
	if (::dladdr1(entry, &info, reinterpret_cast<void **>(const_cast<ElfW(Sym) **>(&symbol)),
	              RTLD_DL_SYMENT) &&
	    symbol && ELF32_ST_TYPE(symbol->st_info) != STT_FUNC &&
	    ELF32_ST_TYPE(symbol->st_info) != STT_GNU_IFUNC) {
		channel.send('E', path + ": not a calibration plug-in: velqa_eeprom_open_lib is " +
		                          "data, not a function");
		return;
	}
	// The plug-in's code runs in the device root from here on.
	if (::chdir(c.root->c_str()) != 0) {
		channel.send('E', *c.root + ": cannot be entered: " + std::strerror(errno));
		return;
	}
	channel.step(PluginStep::OpenLib);
	using OpenLib = eeprom_lib_descriptor *(*)();
	const eeprom_lib_descriptor *d = reinterpret_cast<OpenLib>(entry)();
	captureLog(&between);
	eeprom_lib_descriptor copy{};
	if (!d) {
		channel.send('X', "it returned no descriptor (a null pointer)");
		return;
	}
	if (!copyReadable(d, &copy, sizeof copy)) {
		channel.send('X',
		             "it returned " +
		                     hexText(std::uint32_t(reinterpret_cast<std::uintptr_t>(d))) +
		                     ", an address that holds no readable descriptor");
		return;
	}
	std::string out;
	appendBytes(out, &copy, sizeof copy);
	appendLog(out, openLog);
	void (*slots[host::kEntrySlots])(void);
	static_assert(sizeof slots == sizeof copy.entry_slots);
	std::memcpy(static_cast<void *>(slots), &copy.entry_slots, sizeof slots);
	for (auto *slot : slots) {
		const SlotTarget t = slotTarget(slot, info.dli_fbase);
		const std::uint8_t kind = std::uint8_t(t.kind), inPlugin = t.inPlugin;
		appendBytes(out, &kind, 1);
		appendBytes(out, &inPlugin, 1);
		appendString(out, t.symbol);
		appendString(out, t.library);
	}
	channel.send('D', out);

	// The record as the host filled it, and the image it points at, here.
	const PluginProcess::Message record = channel.receive();
	e_ctrl ctrl;
	std::vector<std::uint8_t> image(record.payload.size() - sizeof ctrl);
	std::memcpy(static_cast<void *>(&ctrl), record.payload.data(), sizeof ctrl);
	std::memcpy(image.data(), record.payload.data() + sizeof ctrl, image.size());
	std::uint8_t *const hostBuffer = ctrl.buffer;
	ctrl.buffer = image.data();
	const std::vector<int> fdsBefore = openDescriptors();

	channel.step(PluginStep::Slot1);
	captureLog(&passLog);
	copy.entry_slots.format_calibration_data(&ctrl);
	channel.step(PluginStep::Slot0);
	captureLog(&reportLog);
	copy.entry_slots.get_calibration_items(&ctrl);
	captureLog(&between);
	channel.step(PluginStep::Finish);

	const std::vector<int> fdsAfter = openDescriptors();
	std::vector<std::string> leftOpen;
	for (const int fd : fdsAfter)
		if (!std::binary_search(fdsBefore.begin(), fdsBefore.end(), fd)) {
			std::error_code ec;
			const fs::path target =
			        fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
			const fs::path inRoot = target.lexically_relative(*c.root);
			leftOpen.push_back(ec ? "descriptor " + std::to_string(fd)
			                   : inRoot.empty() || *inRoot.begin() == ".."
			                           ? target.string()
			                           : inRoot.string());
		}
	if (ctrl.buffer == image.data())
		ctrl.buffer = hostBuffer;
	out.clear();
	appendBytes(out, &ctrl, sizeof ctrl);
	appendLog(out, passLog);
	appendLog(out, reportLog);
	const std::uint32_t count = std::uint32_t(leftOpen.size());
	appendBytes(out, &count, sizeof count);
	for (const std::string &f : leftOpen)
		appendString(out, f);
	channel.send('R', out);
}

namespace {

std::string hostPath(const std::string &root, const char *relative)
{
	return (fs::path(root) / relative).string();
}

// The temporary device roots that exist, for a signal that ends the host on the way.
SignalSafeNames<4> liveRoots;
// The signals that end a run and leave no output behind (file_io.h), the same here.
constexpr int kEndingSignals[] = { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM };
struct sigaction previousAction[std::size(kEndingSignals)];

extern "C" void endRunOnSignal(int signal)
{
	endOrphans();
	liveRoots.forEach(removeTree);
	for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
		if (kEndingSignals[i] == signal && previousAction[i].sa_handler != SIG_DFL &&
		    previousAction[i].sa_handler != SIG_IGN &&
		    !(previousAction[i].sa_flags & SA_SIGINFO))
			previousAction[i].sa_handler(
			        signal); // the outputs' own, which ends the program
	::signal(signal, SIG_DFL);
	::raise(signal);
}

// The ending signals held back while a temporary device root is made and listed, or removed
// and struck off: one that came between the two would find the root made but not yet listed,
// or struck off and half removed, and leave it behind.
class EndingSignalsHeld {
public:
	EndingSignalsHeld()
	{
		sigset_t held;
		sigemptyset(&held);
		for (const int s : kEndingSignals)
			sigaddset(&held, s);
		::pthread_sigmask(SIG_BLOCK, &held, &previous_);
	}
	~EndingSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
	EndingSignalsHeld(const EndingSignalsHeld &) = delete;
	EndingSignalsHeld &operator=(const EndingSignalsHeld &) = delete;

private:
	sigset_t previous_;
};

// The ending signals end the plug-in's processes and remove the temporary device roots before
// the program ends; a signal ignored by whoever started the host stays ignored.
void guardDeviceRoots()
{
	static bool installed = false;
	if (installed)
		return;
	installed = true;
	for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
		if (::sigaction(kEndingSignals[i], nullptr, &previousAction[i]) == 0 &&
		    previousAction[i].sa_handler == SIG_IGN)
			continue;
		struct sigaction action {};
		action.sa_handler = endRunOnSignal;
		sigemptyset(&action.sa_mask);
		::sigaction(kEndingSignals[i], &action, nullptr);
	}
}

} // namespace

std::string slotText(const SlotTarget &t)
{
	switch (t.kind) {
	case SlotTarget::Kind::Null:
		return "null";
	case SlotTarget::Kind::Symbol:
		return t.symbol + " in " + (t.inPlugin ? "the plug-in" : t.library);
	case SlotTarget::Kind::NoSymbol:
		return "an address in " + (t.inPlugin ? std::string("the plug-in") : t.library) +
		       " at no symbol";
	case SlotTarget::Kind::NoLibrary:
		return "an address in no loaded library";
	}
	return "?";
}

std::string pluginPathAsGiven(const std::string &path)
{
	return path.find('/') == std::string::npos ? "./" + path : path;
}

void captureLog(std::vector<LoggedLine> *lines)
{
	capturedLog = lines;
	if (lines) {
		__android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
		__android_log_set_logger(captureLine);
	} else {
		__android_log_set_logger(__android_log_stderr_logger);
	}
}

std::vector<FileState> fileStates(const std::string &root)
{
	std::vector<FileState> out;
	for (const char *relative : kFilePaths) {
		FileState f;
		f.path = relative;
		const std::string path = hostPath(root, relative);
		struct stat st {};
		if (lstat(path.c_str(), &st) == 0) {
			f.kind = S_ISREG(st.st_mode) ? FileState::Kind::Regular
			                             : FileState::Kind::Other;
			f.mode = unsigned(st.st_mode & 07777);
			if (f.kind == FileState::Kind::Regular)
				f.bytes = readInputFile(path);
		}
		out.push_back(std::move(f));
	}
	return out;
}

void markChanged(std::vector<FileState> &after, const std::vector<FileState> &before)
{
	for (std::size_t i = 0; i < after.size() && i < before.size(); ++i)
		after[i].changed = after[i].kind != before[i].kind ||
		                   after[i].bytes != before[i].bytes ||
		                   after[i].mode != before[i].mode;
}

void restoreFiles(const std::string &root, const std::vector<FileState> &states)
{
	for (const FileState &f : states) {
		if (f.kind != FileState::Kind::Regular)
			continue;
		const std::string path = hostPath(root, f.path.c_str());
		writeFileAtomically(path,
		                    std::string_view(reinterpret_cast<const char *>(f.bytes.data()),
		                                     f.bytes.size()));
		if (chmod(path.c_str(), f.mode) != 0)
			throw ToolError(path + ": cannot set its mode");
	}
}

WorkingDirectory::WorkingDirectory(const std::string &dir) : previous_(fs::current_path().string())
{
	fs::current_path(dir);
}

WorkingDirectory::~WorkingDirectory()
{
	std::error_code ec;
	fs::current_path(previous_, ec);
}

DeviceRoot::DeviceRoot(const std::string &requested, bool keep)
{
	fs::path root;
	const EndingSignalsHeld held;
	if (requested.empty()) {
		std::error_code tmpError;
		const fs::path tmp = fs::temp_directory_path(tmpError);
		if (tmpError) {
			const char *env = std::getenv("TMPDIR");
			throw ToolError(std::string("the temporary directory ") +
			                (env ? env : "/tmp") + ": " + tmpError.message() +
			                "; name a device root with --root");
		}
		std::string pattern = (tmp / "velqa-host-XXXXXX").string();
		if (!mkdtemp(pattern.data()))
			throw ToolError(tmp.string() +
			                ": cannot create a temporary device root in it: " +
			                std::strerror(errno) + "; name one with --root");
		root = pattern;
		kept_ = keep;
	} else {
		root = requested;
		// A link on the way to the plug-in's files would have them written where it points,
		// outside the device root; the root itself may be a link.
		for (const char *dir :
		     { "data", "data/misc", "data/misc/pairvu", "data/misc/camera" }) {
			std::error_code linkError;
			if (fs::is_symlink(root / dir, linkError))
				throw ToolError(
				        (root / dir).string() +
				        ": is a symbolic link; the plug-in's files would be "
				        "written where it points, outside the device root");
		}
	}
	path_ = fs::absolute(root).string();
	if (!kept_)
		liveRoots.add(path_.c_str());
	std::error_code ec;
	for (const char *dir : { "data/misc/pairvu", "data/misc/camera" }) {
		fs::create_directories(root / dir, ec);
		if (ec) {
			const std::string message =
			        (root / dir).string() + ": cannot be created: " + ec.message();
			if (!kept_) {
				liveRoots.remove(path_.c_str());
				removeTree(path_.c_str());
			}
			throw ToolError(message);
		}
	}
}

DeviceRoot::~DeviceRoot()
{
	if (!kept_) {
		const EndingSignalsHeld held;
		removeTree(path_.c_str());
		liveRoots.remove(path_.c_str());
	}
}

HostRun runHost(const HostOptions &options)
{
	HostRun run;
	run.pluginPath = pluginPathAsGiven(options.pluginPath);
	run.dumpPath = options.dumpPath;
	run.dump = readDump(options.dumpPath);
	{
		// dlopen would wait on a FIFO for a writer that never comes, and read a device.
		struct stat st {};
		if (::stat(run.pluginPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
			throw ToolError(run.pluginPath +
			                (S_ISDIR(st.st_mode)
			                         ? ": is a directory, not a plug-in"
			                         : ": is not a regular file, not a plug-in"));
	}
	checkPluginFile(run.pluginPath);
	guardDeviceRoots();

	const DeviceRoot root(options.root, options.keepRoot);
	run.root = root.path();
	run.rootKept = root.kept();
	// The plug-in writes its files over whatever is at their paths: never over the dump.
	for (const char *relative : kFilePaths)
		if (sameFile(hostPath(run.root, relative), options.dumpPath))
			throw ToolError(options.dumpPath + ": is the plug-in's file " + relative +
			                " in the device root; the run would overwrite it");
	run.filesBefore = fileStates(run.root);

	// A 32-bit ARM plug-in on another machine runs in the armhf helper under qemu-arm.
	const ChildTarget target = childTarget(run.pluginPath);
	run.target = target;
	ChildContext context{ &run.pluginPath, &run.root };
	ChildStart start{ {}, &run.pluginPath, &run.root };
	if (target == ChildTarget::Arm32) {
		start.command = armChildCommand({ options.qemu, options.armHelper });
		std::string command;
		for (const std::string &word : start.command)
			command += (command.empty() ? "" : " ") + word;
		run.steps.push_back({ "plug-in process", "32-bit ARM, under " + command });
	}
	PluginProcess plugin(target == ChildTarget::Arm32 ? execArmChild : pluginChild,
	                     target == ChildTarget::Arm32 ? static_cast<void *>(&start) : &context,
	                     options.timeoutSeconds);
	{
		const PluginProcess::Message m = plugin.receive();
		Reader in(m.payload);
		std::string descriptor(descriptorBytes(target), '\0');
		in.bytes(descriptor.data(), descriptor.size());
		if (in.ok())
			descriptorFromChild(target, descriptor, run.descriptor);
		in.log(run.openLog);
		for (std::size_t i = 0; i < host::kEntrySlots && in.ok(); ++i) {
			SlotTarget t;
			std::uint8_t kind = 0, inPlugin = 0;
			in.bytes(&kind, 1);
			in.bytes(&inPlugin, 1);
			t.kind = SlotTarget::Kind(kind);
			t.inPlugin = inPlugin != 0;
			t.symbol = in.string();
			t.library = in.string();
			run.slots.push_back(std::move(t));
		}
		// Only plug-in code can have written anything else into the host's pipe.
		if (m.type != 'D' || !in.ok())
			throw PluginFailure(stepName(plugin.step()),
			                    "its process sent something other than the descriptor");
	}
	const eeprom_lib_descriptor &d = run.descriptor;
	std::vector<HostStep> powerDown;
	try {
		if (run.slots[0].kind == SlotTarget::Kind::Null ||
		    run.slots[1].kind == SlotTarget::Kind::Null)
			throw ToolError("entry slot 0 or 1 is null");
		for (std::size_t i = 0; i < run.slots.size(); ++i)
			run.steps.push_back(
			        { "entry slot " + std::to_string(i), slotText(run.slots[i]) });
		const std::vector<HostStep> powerUp =
		        powerSteps("power-up", d.power_up_steps, d.power_up_count);
		run.steps.insert(run.steps.end(), powerUp.begin(), powerUp.end());
		powerDown = powerSteps("power-down", d.power_down_steps, d.power_down_count);
		run.i2cSpeedCode = d.i2c_speed_code;
		run.steps.push_back({ "I2C speed", "code " + std::to_string(d.i2c_speed_code) });
		readMaps(run, d, run.dump, options);
	} catch (const ToolError &e) {
		// A descriptor the host cannot follow without reading past its arrays or calling
		// no code: judged, and failed.
		throw PluginFailure("its descriptor", e.what());
	}
	run.before = std::make_unique<e_ctrl>();
	std::memset(run.before.get(), kHostPattern, sizeof(e_ctrl));
	run.before->buffer = run.image.data();
	run.before->buffer_size = static_cast<std::int32_t>(run.image.size());
	run.ctrl = std::make_unique<e_ctrl>(*run.before);
	{
		std::string record;
		record += recordToChild(target, *run.before);
		appendBytes(record, run.image.data(), run.image.size());
		plugin.send('R', record);
	}
	{
		const PluginProcess::Message m = plugin.receive();
		Reader in(m.payload);
		std::string record(recordBytes(target), '\0');
		in.bytes(record.data(), record.size());
		if (in.ok())
			recordFromChild(target, record, *run.before, *run.ctrl);
		in.log(run.passLog);
		in.log(run.reportLog);
		std::uint32_t open = 0;
		in.bytes(&open, sizeof open);
		for (std::uint32_t i = 0; i < open && in.ok(); ++i)
			run.leftOpen.push_back(in.string());
		if (m.type != 'R' || !in.ok())
			throw PluginFailure(stepName(plugin.step()),
			                    "its process sent something other than the record");
	}
	plugin.finish();
	run.output = plugin.output();
	run.leftRunning = plugin.leftRunning();
	run.steps.insert(run.steps.end(), powerDown.begin(), powerDown.end());
	run.files = fileStates(run.root);
	markChanged(run.files, run.filesBefore);
	return run;
}

} // namespace velqa::tools
