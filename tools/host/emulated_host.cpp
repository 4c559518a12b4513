#include "tools/host/emulated_host.h"

#include <cstring>
#include <filesystem>

#include <android/log.h>
#include <dlfcn.h>
#include <unistd.h>

#include "host/record_ranges.h"
#include "tools/common/module_view.h"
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

// The host's read operation: reg_data bytes from reg_addr.
constexpr std::uint32_t kOpRead = 2;
constexpr std::uint32_t kMaxSteps = 12, kMaxMaps = 8, kMaxMapSteps = 80;
// More than any EEPROM on an I2C bus with two-byte addresses can give.
constexpr std::uint64_t kMaxImage = 0x10000;

std::string hex(std::uint32_t v)
{
	char text[16];
	std::snprintf(text, sizeof(text), "0x%X", v);
	return text;
}

void describePower(HostRun &run, const char *name, const power_step *steps, std::uint32_t count)
{
	if (count > kMaxSteps)
		throw ToolError(std::string("descriptor: ") + name + " count " +
		                std::to_string(count) + " is more than the " +
		                std::to_string(kMaxSteps) + " steps the record holds");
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
	if (d.eeprom_map_count > kMaxMaps)
		throw ToolError("descriptor: eeprom_map_count " +
		                std::to_string(d.eeprom_map_count) + " is more than the " +
		                std::to_string(kMaxMaps) + " maps the record holds");
	for (std::uint32_t m = 0; m < d.eeprom_map_count; ++m) {
		const eeprom_map &map = d.eeprom_maps[m];
		const std::string mapName = "map " + std::to_string(m);
		if (map.map_step_count > kMaxMapSteps)
			throw ToolError("descriptor: " + mapName + " map_step_count " +
			                std::to_string(map.map_step_count) + " is more than the " +
			                std::to_string(kMaxMapSteps) + " steps a map holds");
		if (map.map_step_count && map.slave_addr != options.slaveAddress)
			throw ToolError("descriptor: " + mapName + " reads from slave " +
			                hex(map.slave_addr) +
			                ", but the emulated EEPROM answers at " +
			                hex(options.slaveAddress));
		for (std::uint32_t j = 0; j < map.map_step_count; ++j) {
			const map_step &s = map.map_steps[j];
			const std::string step = mapName + " step " + std::to_string(j);
			if (s.op_code != kOpRead)
				throw ToolError("descriptor: " + step + " has op_code " +
				                std::to_string(s.op_code) +
				                "; the emulated EEPROM only reads (op_code 2)");
			if (s.addr_type < 1 || s.addr_type > 2 ||
			    (s.addr_type == 1 && s.reg_addr > 0xFF) || s.reg_addr > 0xFFFF)
				throw ToolError("descriptor: " + step + " address " +
				                hex(s.reg_addr) + " does not fit addr_type " +
				                std::to_string(s.addr_type));
			const std::uint64_t end = std::uint64_t{ s.reg_addr } + s.reg_data;
			if (run.image.size() + s.reg_data > kMaxImage)
				throw ToolError("descriptor: " + step + " reads " +
				                std::to_string(s.reg_data) +
				                " bytes, more than the EEPROM can hold");
			if (end > dump.size())
				throw ToolError(
				        options.dumpPath + ": " + step + " reads " +
				        std::to_string(s.reg_data) + " bytes from " +
				        hex(s.reg_addr) + " to " + hex(std::uint32_t(end - 1)) +
				        ", but the dump holds only " + std::to_string(dump.size()) +
				        " bytes (" + hex(std::uint32_t(dump.size())) + ")");
			run.image.insert(run.image.end(), dump.begin() + s.reg_addr,
			                 dump.begin() + std::ptrdiff_t(end));
			run.steps.push_back(
			        { step + " read", std::to_string(s.reg_data) + " bytes from " +
			                                  hex(s.reg_addr) + " at slave " +
			                                  hex(map.slave_addr) + ", delay " +
			                                  std::to_string(s.delay) });
		}
	}
}

std::string makeRoot(const std::string &requested)
{
	fs::path root;
	if (requested.empty()) {
		std::string pattern = (fs::temp_directory_path() / "velqa-host-XXXXXX").string();
		if (!mkdtemp(pattern.data()))
			throw ToolError("cannot create a temporary device root");
		root = pattern;
	} else {
		root = requested;
	}
	std::error_code ec;
	for (const char *dir : { "data/misc/pairvu", "data/misc/camera" }) {
		fs::create_directories(root / dir, ec);
		if (ec)
			throw ToolError((root / dir).string() +
			                ": cannot be created: " + ec.message());
	}
	return fs::absolute(root).string();
}

// Changes into the device root for the plug-in's calls and back again.
class WorkingDirectory {
public:
	explicit WorkingDirectory(const std::string &dir) : previous_(fs::current_path())
	{
		fs::current_path(dir);
	}
	~WorkingDirectory()
	{
		std::error_code ec;
		fs::current_path(previous_, ec);
	}

private:
	fs::path previous_;
};

bool hostBytesIntact(const e_ctrl &ctrl)
{
	// Every byte the plug-in may not write still holds the pattern, but for buffer and
	// buffer_size, which the host set; the copies of table 0 carry its host bytes, the pattern.
	const auto *b = reinterpret_cast<const std::uint8_t *>(&ctrl);
	for (std::size_t i = 0; i < sizeof(e_ctrl); ++i) {
		const bool hostSet = i >= offsetof(e_ctrl, buffer) && i < offsetof(e_ctrl, host_1);
		if (!hostSet && !host::pluginMayWrite(i) && b[i] != kHostPattern)
			return false;
	}
	for (std::size_t copied : host::kCopiedHostBytes)
		if (b[copied] != kHostPattern || b[copied + 1] != kHostPattern)
			return false;
	return true;
}

} // namespace

HostRun runHost(const HostOptions &options)
{
	HostRun run;
	run.pluginPath = options.pluginPath;
	const std::vector<std::uint8_t> dump = readFile(options.dumpPath);

	capturedLog = &run.log;
	__android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
	__android_log_set_logger(captureLine);

	void *handle = dlopen(options.pluginPath.c_str(), RTLD_NOW | RTLD_LOCAL);
	if (!handle)
		throw ToolError(options.pluginPath + ": cannot be loaded: " + dlerror());
	using OpenLib = eeprom_lib_descriptor *(*)();
	auto openLib = reinterpret_cast<OpenLib>(dlsym(handle, "velqa_eeprom_open_lib"));
	if (!openLib)
		throw ToolError(options.pluginPath +
		                ": not a calibration plug-in: no velqa_eeprom_open_lib");

	const eeprom_lib_descriptor *d = openLib();
	if (!d)
		throw ToolError(options.pluginPath +
		                ": velqa_eeprom_open_lib returned no descriptor");
	if (!d->entry_slots.get_calibration_items || !d->entry_slots.format_calibration_data)
		throw ToolError("descriptor: entry slot 0 or 1 is empty");

	describePower(run, "power-up", d->power_up_steps, d->power_up_count);
	run.i2cSpeedCode = d->i2c_speed_code;
	run.steps.push_back({ "I2C speed", "code " + std::to_string(d->i2c_speed_code) });
	readMaps(run, *d, dump, options);

	run.ctrl = std::make_unique<e_ctrl>();
	std::memset(run.ctrl.get(), kHostPattern, sizeof(e_ctrl));
	run.ctrl->buffer = run.image.data();
	run.ctrl->buffer_size = static_cast<std::int32_t>(run.image.size());

	run.root = makeRoot(options.root);
	{
		WorkingDirectory inRoot(run.root);
		d->entry_slots.format_calibration_data(run.ctrl.get());
		d->entry_slots.get_calibration_items(run.ctrl.get());
	}
	describePower(run, "power-down", d->power_down_steps, d->power_down_count);

	run.hostBytesIntact = hostBytesIntact(*run.ctrl);
	// The host keeps the record; the image it pointed at is ours and stays with the run.
	__android_log_set_logger(__android_log_stderr_logger);
	capturedLog = nullptr;
	return run;
}

} // namespace velqa::tools
