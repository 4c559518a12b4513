#include "tools/velqa-host/emulated_host.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <android/log.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/counts.h"
#include "host/dual_paths.h"
#include "tools/common/file_io.h"
#include "tools/common/text_format.h"
#include "tools/common/tool_error.h"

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

// More than any EEPROM on an I2C bus with two-byte addresses can give.
constexpr std::uint64_t kMaxImage = 0x10000;

std::string hex(std::uint32_t v)
{
	return hexText(v);
}

void describePower(HostRun &run, const char *name, const power_step *steps, std::uint32_t count)
{
	if (count > host::kPowerSteps)
		throw ToolError(std::string("descriptor: ") + name + " count " +
		                std::to_string(count) + " is more than the " +
		                std::to_string(host::kPowerSteps) + " steps the record holds");
	for (std::uint32_t i = 0; i < count; ++i) {
		const power_step &s = steps[i];
		run.steps.push_back({ std::string(name) + " step " + std::to_string(i),
		                      "type " + std::to_string(s.step_type) + ", value " +
		                              std::to_string(s.step_value) + ", config " +
		                              std::to_string(s.config_value) + ", delay " +
		                              std::to_string(s.delay) });
	}
}

void readMaps(HostRun &run, const eeprom_lib_descriptor &d, const std::vector<std::uint8_t> &dump,
              const HostOptions &options)
{
	if (d.eeprom_map_count > host::kMaps)
		throw ToolError("descriptor: eeprom_map_count " +
		                std::to_string(d.eeprom_map_count) + " is more than the " +
		                std::to_string(host::kMaps) + " maps the record holds");
	for (std::uint32_t m = 0; m < d.eeprom_map_count; ++m) {
		const eeprom_map &map = d.eeprom_maps[m];
		const std::string mapName = "map " + std::to_string(m);
		if (map.map_step_count > host::kMapSteps)
			throw ToolError("descriptor: " + mapName + " map_step_count " +
			                std::to_string(map.map_step_count) + " is more than the " +
			                std::to_string(host::kMapSteps) + " steps a map holds");
		if (map.map_step_count && map.slave_addr != options.slaveAddress)
			throw ToolError("descriptor: " + mapName + " reads from slave " +
			                hex(map.slave_addr) +
			                ", but the emulated EEPROM answers at " +
			                hex(options.slaveAddress));
		for (std::uint32_t j = 0; j < map.map_step_count; ++j) {
			const map_step &s = map.map_steps[j];
			const std::string step = mapName + " step " + std::to_string(j);
			if (s.op_code != host::kOpRead)
				throw ToolError("descriptor: " + step + " has op_code " +
				                std::to_string(s.op_code) +
				                "; the emulated EEPROM only reads (op_code " +
				                std::to_string(host::kOpRead) + ")");
			if ((s.addr_type != host::kAddrOneByte &&
			     s.addr_type != host::kAddrTwoBytes) ||
			    (s.addr_type == host::kAddrOneByte && s.reg_addr > 0xFF) ||
			    s.reg_addr > 0xFFFF)
				throw ToolError("descriptor: " + step + " address " +
				                hex(s.reg_addr) + " does not fit addr_type " +
				                std::to_string(s.addr_type));
			const std::uint64_t end = std::uint64_t{ s.reg_addr } + s.reg_data;
			if (run.image.size() + s.reg_data > kMaxImage)
				throw ToolError("descriptor: " + step + " reads " +
				                std::to_string(s.reg_data) +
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

// Lines the plug-in logs while the capture lives.
struct Capture {
	explicit Capture(std::vector<LoggedLine> &lines) { captureLog(&lines); }
	~Capture() { captureLog(nullptr); }
};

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

// Calls slot 1 then slot 0 in a child process, so that a plug-in that crashes (or exits) is
// a message and the device root is cleaned, not the end of the host. The record and the log
// lines come back through a pipe; the files are on disk. Before each entry the child sends
// its letter, so the last one received names the entry that did not return.
void runEntries(const eeprom_lib_descriptor &d, HostRun &run)
{
	int fds[2];
	if (::pipe(fds) != 0)
		throw ToolError(std::string("cannot make a pipe for the plug-in: ") +
		                std::strerror(errno));
	std::fflush(nullptr);
	const pid_t pid = ::fork();
	if (pid < 0) {
		::close(fds[0]);
		::close(fds[1]);
		throw ToolError(std::string("cannot start a process for the plug-in: ") +
		                std::strerror(errno));
	}
	if (pid == 0) {
		::close(fds[0]);
		auto send = [&](const std::string &bytes) {
			std::size_t at = 0;
			while (at < bytes.size()) {
				const ssize_t n =
				        ::write(fds[1], bytes.data() + at, bytes.size() - at);
				if (n < 0 && errno == EINTR)
					continue;
				if (n <= 0)
					::_exit(3);
				at += std::size_t(n);
			}
		};
		send("1");
		{
			Capture capture(run.passLog);
			d.entry_slots.format_calibration_data(run.ctrl.get());
		}
		send("0");
		{
			Capture capture(run.reportLog);
			d.entry_slots.get_calibration_items(run.ctrl.get());
		}
		std::string out = "R";
		appendBytes(out, run.ctrl.get(), sizeof(e_ctrl));
		appendLog(out, run.passLog);
		appendLog(out, run.reportLog);
		send(out);
		::_exit(0);
	}
	::close(fds[1]);
	std::string in;
	char chunk[65536];
	for (;;) {
		const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		in.append(chunk, std::size_t(n));
	}
	::close(fds[0]);
	int status = 0;
	while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	const std::size_t result = in.find('R');
	const std::string stage = in.substr(0, std::min(result, in.size()));
	const char *entry = stage == "1" ? "format_calibration_data (slot 1)"
	                                 : "get_calibration_items (slot 0)";
	if (WIFSIGNALED(status))
		throw ToolError(run.pluginPath + ": the plug-in crashed in " + entry +
		                " with signal " + std::to_string(WTERMSIG(status)) + " (" +
		                strsignal(WTERMSIG(status)) + ")");
	std::size_t at = result == std::string::npos ? in.size() : result + 1;
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || in.size() - at < sizeof(e_ctrl))
		throw ToolError(run.pluginPath + ": the plug-in ended the process in " + entry +
		                (WIFEXITED(status) ? " with exit status " +
		                                             std::to_string(WEXITSTATUS(status))
		                                   : std::string()));
	std::memcpy(static_cast<void *>(run.ctrl.get()), in.data() + at, sizeof(e_ctrl));
	at += sizeof(e_ctrl);
	if (!takeLog(in, at, run.passLog) || !takeLog(in, at, run.reportLog))
		throw ToolError(run.pluginPath + ": the plug-in's log lines came back cut short");
}

std::string hostPath(const std::string &root, const char *relative)
{
	return (fs::path(root) / relative).string();
}

} // namespace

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
	}
	path_ = fs::absolute(root).string();
	std::error_code ec;
	for (const char *dir : { "data/misc/pairvu", "data/misc/camera" }) {
		fs::create_directories(root / dir, ec);
		if (ec) {
			const std::string message =
			        (root / dir).string() + ": cannot be created: " + ec.message();
			if (!kept_)
				fs::remove_all(path_, ec);
			throw ToolError(message);
		}
	}
}

DeviceRoot::~DeviceRoot()
{
	if (!kept_) {
		std::error_code ec;
		fs::remove_all(path_, ec);
	}
}

HostRun runHost(const HostOptions &options)
{
	HostRun run;
	run.pluginPath = pluginPathAsGiven(options.pluginPath);
	run.dumpPath = options.dumpPath;
	run.dump = readInputFile(options.dumpPath);

	// Lines the plug-in logs while it is loaded and asked for its descriptor.
	const eeprom_lib_descriptor *d = nullptr;
	{
		// dlopen would wait on a FIFO for a writer that never comes, and read a device.
		struct stat st {};
		if (::stat(run.pluginPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
			throw ToolError(run.pluginPath +
			                (S_ISDIR(st.st_mode)
			                         ? ": is a directory, not a plug-in"
			                         : ": is not a regular file, not a plug-in"));
		Capture capture(run.openLog);
		void *handle = dlopen(run.pluginPath.c_str(), RTLD_NOW | RTLD_LOCAL);
		if (!handle)
			throw ToolError(run.pluginPath + ": cannot be loaded: " + dlerror());
		using OpenLib = eeprom_lib_descriptor *(*)();
		auto openLib = reinterpret_cast<OpenLib>(dlsym(handle, "velqa_eeprom_open_lib"));
		if (!openLib)
			throw ToolError(run.pluginPath +
			                ": not a calibration plug-in: no velqa_eeprom_open_lib");
		d = openLib();
	}
	if (!d)
		throw ToolError(run.pluginPath + ": velqa_eeprom_open_lib returned no descriptor");
	if (!d->entry_slots.get_calibration_items || !d->entry_slots.format_calibration_data)
		throw ToolError("descriptor: entry slot 0 or 1 is empty");

	describePower(run, "power-up", d->power_up_steps, d->power_up_count);
	run.i2cSpeedCode = d->i2c_speed_code;
	run.steps.push_back({ "I2C speed", "code " + std::to_string(d->i2c_speed_code) });
	readMaps(run, *d, run.dump, options);

	run.before = std::make_unique<e_ctrl>();
	std::memset(run.before.get(), kHostPattern, sizeof(e_ctrl));
	run.before->buffer = run.image.data();
	run.before->buffer_size = static_cast<std::int32_t>(run.image.size());
	run.ctrl = std::make_unique<e_ctrl>(*run.before);

	const DeviceRoot root(options.root, options.keepRoot);
	run.root = root.path();
	run.rootKept = root.kept();
	// The plug-in writes its files over whatever is at their paths: never over the dump.
	for (const char *relative : kFilePaths)
		if (sameFile(hostPath(run.root, relative), options.dumpPath))
			throw ToolError(options.dumpPath + ": is the plug-in's file " + relative +
			                " in the device root; the run would overwrite it");
	run.filesBefore = fileStates(run.root);
	{
		WorkingDirectory inRoot(run.root);
		runEntries(*d, run);
	}
	describePower(run, "power-down", d->power_down_steps, d->power_down_count);
	run.files = fileStates(run.root);
	markChanged(run.files, run.filesBefore);
	return run;
}

} // namespace velqa::tools
