#pragma once
// The camera host, emulated: loads a calibration plug-in, follows its descriptor against an
// EEPROM dump and calls its entries in the order the phone's host does.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/descriptor.h"
#include "host/e_ctrl.h"
#include "plugin/descriptor_definition.h"
#include "tools/velqa-host/arm_child.h"
#include "tools/velqa-host/plugin_process.h"

namespace velqa::tools {

struct LoggedLine {
	int priority;
	std::string text;

	bool operator==(const LoggedLine &) const = default;
};

struct HostStep {
	std::string what; // "power-up step 0", "map 0 step 1 read"
	std::string detail;
};

// One of the dual-camera files in a device root, before or after a run.
struct FileState {
	enum class Kind { Missing, Regular, Other };

	std::string path; // relative to the device root
	Kind kind = Kind::Missing;
	std::vector<std::uint8_t> bytes; // a regular file's content
	unsigned mode = 0;               // permission bits
	bool changed = false;            // after a run: created, or its bytes or mode changed
};

// The three dual-camera files under `root`, in the order of host::DualCamPaths.
std::vector<FileState> fileStates(const std::string &root);
// Sets `changed` on each file of `after` that differs from `before`.
void markChanged(std::vector<FileState> &after, const std::vector<FileState> &before);
// Puts the files of `states` that are regular files under `root` as they were.
void restoreFiles(const std::string &root, const std::vector<FileState> &states);

// What a descriptor slot points at, as the plug-in's process resolved it.
struct SlotTarget {
	enum class Kind {
		Null,
		Symbol,    // at or inside a symbol of a loaded library
		NoSymbol,  // inside a loaded library, at no symbol it names
		NoLibrary, // in no loaded library
	};
	Kind kind = Kind::Null;
	std::string symbol;    // "name", or "name+0x10" inside it
	std::string library;   // the library's file name
	bool inPlugin = false; // the library is the plug-in itself
};

// "velqa_get_calibration_items in the plug-in", "null".
std::string slotText(const SlotTarget &target);

struct HostRun {
	std::string pluginPath;
	std::string root;
	bool rootKept = true;
	std::vector<HostStep> steps;
	std::uint32_t i2cSpeedCode = 0;
	eeprom_lib_descriptor descriptor{}; // as the plug-in handed it over; slots by `slots`
	std::vector<SlotTarget> slots;      // every entry slot, in slot order
	std::string dumpPath;               // as given ("-": standard input)
	std::vector<std::uint8_t> dump;
	std::vector<std::uint8_t> image; // what the maps read
	bool imageShort = false;         // the dump ended before the maps did
	std::unique_ptr<e_ctrl> before;  // the record as the host filled it
	std::unique_ptr<e_ctrl> ctrl;    // the record after both entries ran
	// The plug-in's lines, as they came, for each call.
	std::vector<LoggedLine> openLog, passLog, reportLog;
	std::vector<FileState> filesBefore, files;
	// File descriptors the entries opened and left open: the file each names.
	std::vector<std::string> leftOpen;
	// What the plug-in wrote to its standard output and error, by step.
	std::vector<CapturedOutput> output;
	// Processes the plug-in started and left running, which the host ended.
	int leftRunning = 0;
	// The layout of the plug-in's process, in which the report numbers the record's bytes.
	ChildTarget target = ChildTarget::Native;
};

// Fill of the record's bytes before the plug-in runs.
inline constexpr std::uint8_t kHostPattern = 0xA5;

struct HostOptions {
	std::string pluginPath;
	std::string dumpPath;
	std::string root; // device root; empty: a fresh temporary directory
	bool keepRoot = false;
	// Where the emulated EEPROM answers: by default where the project's descriptor reads.
	std::uint32_t slaveAddress = plugin::descriptorWith({}).eeprom_maps[0].slave_addr;
	double timeoutSeconds = 10; // for each call into the plug-in
	// How a 32-bit ARM plug-in's process starts on a machine of another architecture.
	std::string qemu = "qemu-arm";
	std::string armHelper;
};

// The path dlopen is given: a name without a slash is a file in the working directory, never
// one found on the library path.
std::string pluginPathAsGiven(const std::string &path);

// Throws ToolError on any input it cannot use (a file that is no plug-in among them), and
// PluginFailure when the plug-in loaded and then misbehaved.
HostRun runHost(const HostOptions &options);

// The plug-in's process: loads the plug-in at `pluginPath`, and runs it in `root`, as
// runHost's messages ask. The armhf helper program runs the same code.
struct ChildContext {
	const std::string *pluginPath;
	const std::string *root;
};
void pluginChild(PluginProcess::Channel &channel, void *context);

// Sends the platform log's lines to `lines` (null: back to standard error).
void captureLog(std::vector<LoggedLine> *lines);

// The working directory set to `dir` for the object's life.
class WorkingDirectory {
public:
	explicit WorkingDirectory(const std::string &dir);
	~WorkingDirectory();
	WorkingDirectory(const WorkingDirectory &) = delete;
	WorkingDirectory &operator=(const WorkingDirectory &) = delete;

private:
	std::string previous_;
};

// A device root with the device's data directories: `requested`, or a fresh temporary
// directory that goes with the object, content and all, unless kept.
class DeviceRoot {
public:
	DeviceRoot(const std::string &requested, bool keep);
	~DeviceRoot();
	DeviceRoot(const DeviceRoot &) = delete;
	DeviceRoot &operator=(const DeviceRoot &) = delete;

	const std::string &path() const { return path_; }
	bool kept() const { return kept_; }

private:
	std::string path_;
	bool kept_ = true;
};

} // namespace velqa::tools
