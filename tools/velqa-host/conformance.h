#pragma once
// The host's judgement of a run, as one typed result: what the loaded plug-in produced, what
// the dump holds by otp/'s reading, every difference between the plug-in and the project's
// own calibration code on the same image, and the module's findings. The report writers turn
// it into text or JSON and decide nothing.

#include <string>
#include <vector>

#include "tools/common/dump_image.h"
#include "tools/model/module_result.h"
#include "tools/velqa-host/emulated_host.h"
#include "tools/velqa-host/reference.h"

namespace velqa::tools {

struct Difference {
	enum class Kind {
		Field,      // a field of the record the plug-in writes
		HostBytes,  // bytes of the record that are the host's
		LogMissing, // a line the project's code logs and the plug-in does not
		LogExtra,   // a line the plug-in logs and the project's code does not
		File,       // a dual-camera file
		Image,      // the bytes the descriptor's read map took from the dump
		Descriptor, // a field of the descriptor, or what an entry slot points at
		Output,     // what the plug-in wrote to its standard output or error
		Process,    // processes the plug-in left running
	};
	Kind kind;
	std::string what;
	std::string plugin;   // the plug-in's value
	std::string expected; // the value expected from the dump
};

const char *kindName(Difference::Kind kind);

// A file's mode as four octal digits: "0644".
std::string modeText(unsigned mode);

// The letter logcat shows for a priority: 'I', 'E'.
char priorityLetter(int priority);

// A dual-camera file: the plug-in's, the project's code's, and what the dump says it holds.
struct FileCheck {
	FileState plugin;
	FileState reference;
	otp::BlockId source;              // the block whose validity decides the file
	bool expected = false;            // the source block is valid
	std::vector<std::uint8_t> bytes;  // what it holds from its first byte when written
	bool pluginHoldsExpected = false; // the plug-in's file begins with those bytes
};

struct HostReport {
	HostRun run;
	ReferenceRun reference;
	std::vector<std::uint8_t> layoutImage; // the image the layout's read map gives
	// The one judge's result on it with the default limits: otp/'s reading and the findings.
	ModuleResult module;

	// The plug-in's verdicts, from its own log.
	bool awbLimitLogged = false;
	bool afLimitLogged = false;
	std::vector<FileCheck> files;

	std::vector<Difference> differences;
	// What the plug-in did to the module's files against what the dump says they hold.
	std::vector<std::string> pluginFindings;
	// What became of a requested lens-shading picture; empty when none was asked for.
	std::string picture;

	bool conforms() const { return differences.empty(); }
	const DecodedModule &dump() const { return module.module; }
	// The module is sound when the judge fails none of its checks.
	bool sound() const { return module.pass(); }
	int exitStatus() const;
};

// Runs the plug-in, then the project's own code on the same dump, and compares.
HostReport judgeRun(HostRun run, const Grid &grid);

} // namespace velqa::tools
