#pragma once
// The camera host, emulated: loads a calibration plug-in, follows its descriptor against an
// EEPROM dump and calls its entries in the order the phone's host does.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/descriptor.h"
#include "host/e_ctrl.h"

namespace velqa::tools {

struct LoggedLine {
	int priority;
	std::string text;
};

struct HostStep {
	std::string what; // "power-up step 0", "map 0 step 1 read"
	std::string detail;
};

struct HostRun {
	std::string pluginPath;
	std::string root;
	std::vector<HostStep> steps;
	std::uint32_t i2cSpeedCode = 0;
	std::vector<std::uint8_t> image; // what the maps read
	std::unique_ptr<e_ctrl> ctrl;    // the record after both entries ran
	bool hostBytesIntact = false;    // no host-owned byte of the record changed
	std::vector<LoggedLine> log;     // the plug-in's lines, as they came
};

// Fill of the record's bytes before the plug-in runs.
inline constexpr std::uint8_t kHostPattern = 0xA5;

struct HostOptions {
	std::string pluginPath;
	std::string dumpPath;
	std::string root; // device root; empty: a fresh temporary directory
	std::uint32_t slaveAddress = 0xA2;
};

// Throws ToolError on any input it cannot use.
HostRun runHost(const HostOptions &options);

} // namespace velqa::tools
