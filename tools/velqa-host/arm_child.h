#pragma once
// A plug-in built for 32-bit ARM, judged on a workstation of another architecture. Its process
// is the armhf helper program (velqa-host-child) run under qemu-arm: the same child code as the
// host's own, speaking the same messages over the same pipes. The record and the descriptor
// cross the pipe in the plug-in's layout (4-byte addresses); the host converts them to its own,
// so every field the plug-in wrote arrives bit for bit and is compared with the reference the
// host runs natively.

#include <string>
#include <vector>

#include "host/descriptor.h"
#include "host/e_ctrl.h"
#include "tools/velqa-host/plugin_process.h"

namespace velqa::tools {

// Whose layout the plug-in's process uses.
enum class ChildTarget {
	Native, // this program's own: the process is a fork of the host
	Arm32,  // 32-bit ARM on a machine that is not: the helper under qemu-arm
};

// Arm32 for a 32-bit ARM ELF file on a machine of another architecture; Native otherwise (a
// file of yet another class or machine is for the loader to name).
ChildTarget childTarget(const std::string &pluginPath);

// How a 32-bit ARM plug-in's process is started.
struct ArmChildOptions {
	std::string qemu = "qemu-arm"; // a name without a slash is looked up on PATH
	std::string helper;            // the armhf velqa-host-child
};

// The helper installed with this program (in the armhf plug-in directory of the same prefix)
// or, in a build tree build/<preset>/bin, the arm32 preset's beside it; empty when neither is
// there.
std::string defaultArmHelper();

// The command that runs the helper: qemu-arm, the loader prefix where the armhf loader is not
// in the machine's root (-L /usr/arm-linux-gnueabihf, unless QEMU_LD_PREFIX says where), the
// helper. Throws ToolError naming the option that points at a missing piece.
std::vector<std::string> armChildCommand(const ArmChildOptions &options);

// What the child is given: the command (empty for a native child), the plug-in and the root.
struct ChildStart {
	std::vector<std::string> command;
	const std::string *pluginPath;
	const std::string *root;
};

// The child's part for a 32-bit ARM plug-in: runs the helper over the channel's pipes.
void execArmChild(PluginProcess::Channel &channel, void *start);

// The descriptor and the record in the child's layout, and back.
std::size_t descriptorBytes(ChildTarget target);
void descriptorFromChild(ChildTarget target, const std::string &bytes, eeprom_lib_descriptor &out);
std::string recordToChild(ChildTarget target, const e_ctrl &record);
std::size_t recordBytes(ChildTarget target);
// `out` starts as the host filled it (`before`): bytes beyond the child's layout stay so.
void recordFromChild(ChildTarget target, const std::string &bytes, const e_ctrl &before,
                     e_ctrl &out);

// The offset in the child's record of the byte at `offset` of this program's.
std::size_t childOffset(ChildTarget target, std::size_t offset);

} // namespace velqa::tools
