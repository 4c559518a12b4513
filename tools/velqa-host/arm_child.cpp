#include "tools/velqa-host/arm_child.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tools/common/tool_error.h"

namespace velqa::tools {

namespace fs = std::filesystem;

namespace {

// An address on the 32-bit target.
using ArmAddress = std::uint32_t;

// On the 32-bit target the record's only address is `buffer`; every field after it is aligned
// to at most 4 bytes, so from `buffer_size` to the end of the PDAF record the bytes are those of
// this program's layout, shifted by the width of the address. The same holds for the
// descriptor after its entry slots.
constexpr std::size_t kRecordHead = offsetof(e_ctrl, buffer);
constexpr std::size_t kRecordTail =
        offsetof(e_ctrl, pdaf_2d_block) + sizeof(pdaf_2d_record) - offsetof(e_ctrl, buffer_size);
// The 32-bit record's size: its fields, rounded up to its alignment of 4.
constexpr std::size_t kArmRecord =
        (kRecordHead + sizeof(ArmAddress) + kRecordTail + alignof(ArmAddress) - 1) /
        alignof(ArmAddress) * alignof(ArmAddress);

constexpr std::size_t kSlotCount = sizeof(eeprom_entry_slots) / sizeof(void (*)(void));
constexpr std::size_t kDescriptorTail =
        sizeof(eeprom_lib_descriptor) - offsetof(eeprom_lib_descriptor, power_up_steps);
constexpr std::size_t kArmDescriptor = kSlotCount * sizeof(ArmAddress) + kDescriptorTail;

#if defined(__arm__) && !defined(__aarch64__)
constexpr bool kHostIsArm32 = true;
#else
constexpr bool kHostIsArm32 = false;
#endif

bool executable(const std::string &path)
{
	std::error_code ec;
	return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// `name` as execvp would find it.
std::string onPath(const std::string &name)
{
	if (name.find('/') != std::string::npos)
		return executable(name) ? name : "";
	const char *path = std::getenv("PATH");
	std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
	for (std::size_t at = 0; at <= dirs.size();) {
		std::size_t end = dirs.find(':', at);
		if (end == std::string::npos)
			end = dirs.size();
		const std::string dir = end == at ? "." : dirs.substr(at, end - at);
		const std::string candidate = dir + "/" + name;
		if (executable(candidate))
			return candidate;
		at = end + 1;
	}
	return "";
}

} // namespace

ChildTarget childTarget(const std::string &pluginPath)
{
	unsigned char ident[EI_NIDENT + 4] = {};
	std::ifstream in(pluginPath, std::ios::binary);
	in.read(reinterpret_cast<char *>(ident), sizeof ident);
	if (in.gcount() < std::streamsize(sizeof ident) ||
	    std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_CLASS] != ELFCLASS32 ||
	    ident[EI_DATA] != ELFDATA2LSB)
		return ChildTarget::Native;
	// e_type, then e_machine, little-endian.
	const unsigned machine = ident[EI_NIDENT + 2] | unsigned(ident[EI_NIDENT + 3]) << 8;
	return machine == EM_ARM && !kHostIsArm32 ? ChildTarget::Arm32 : ChildTarget::Native;
}

std::string defaultArmHelper()
{
	std::error_code ec;
	const fs::path self = fs::canonical("/proc/self/exe", ec);
	if (ec)
		return "";
	const fs::path bin = self.parent_path();
	for (const fs::path &candidate :
	     { bin / VELQA_ARM_HELPER_FROM_BINDIR / "velqa-host-child",
	       bin.parent_path().parent_path() / "arm32" / "bin" / "velqa-host-child" })
		if (executable(candidate.string()))
			return candidate.lexically_normal().string();
	return "";
}

std::vector<std::string> armChildCommand(const ArmChildOptions &options)
{
	const std::string qemu = onPath(options.qemu);
	if (qemu.empty())
		throw ToolError(options.qemu +
		                ": not found; a 32-bit ARM plug-in runs under qemu-arm (Debian's "
		                "qemu-user), name it with --qemu");
	if (options.helper.empty())
		throw ToolError(
		        "no armhf velqa-host-child is installed with this program; a 32-bit "
		        "ARM plug-in runs in it (the armhf velqa-plugin package holds it), "
		        "name it with --arm-helper");
	if (!executable(options.helper) || childTarget(options.helper) != ChildTarget::Arm32)
		throw ToolError(options.helper + ": is no 32-bit ARM program; --arm-helper names "
		                                 "the armhf velqa-host-child");
	std::vector<std::string> command{ qemu };
	// Debian's multiarch puts the armhf loader in the machine's root; the cross toolchain
	// alone keeps it under its own prefix.
	const char *armLoader = "/lib/ld-linux-armhf.so.3";
	const char *crossPrefix = "/usr/arm-linux-gnueabihf";
	std::error_code ec;
	if (!std::getenv("QEMU_LD_PREFIX") && !fs::exists(armLoader, ec) &&
	    fs::exists(std::string(crossPrefix) + armLoader, ec)) {
		command.push_back("-L");
		command.push_back(crossPrefix);
	}
	command.push_back(options.helper);
	return command;
}

void execArmChild(PluginProcess::Channel &channel, void *context)
{
	const ChildStart &start = *static_cast<const ChildStart *>(context);
	// The helper speaks over the channel's two pipes, named by number.
	::fcntl(channel.out(), F_SETFD, 0);
	::fcntl(channel.in(), F_SETFD, 0);
	std::vector<std::string> args = start.command;
	args.push_back(std::to_string(channel.out()));
	args.push_back(std::to_string(channel.in()));
	args.push_back(*start.pluginPath);
	args.push_back(*start.root);
	std::vector<char *> argv;
	for (std::string &a : args)
		argv.push_back(a.data());
	argv.push_back(nullptr);
	::execv(argv[0], argv.data());
	const int error = errno;
	// The host's own code failing to start the helper: the input cannot be used.
	channel.step(PluginStep::Load);
	channel.send('E', args[0] + ": cannot be run: " + std::strerror(error));
}

std::size_t descriptorBytes(ChildTarget target)
{
	return target == ChildTarget::Arm32 ? kArmDescriptor : sizeof(eeprom_lib_descriptor);
}

void descriptorFromChild(ChildTarget target, const std::string &bytes, eeprom_lib_descriptor &out)
{
	if (target == ChildTarget::Native) {
		std::memcpy(static_cast<void *>(&out), bytes.data(), sizeof out);
		return;
	}
	// The slots as addresses of the plug-in's process: only whether each is null means
	// anything here (what each points at comes resolved in the child).
	void (*slots[kSlotCount])(void);
	for (std::size_t i = 0; i < kSlotCount; ++i) {
		ArmAddress a = 0;
		std::memcpy(&a, bytes.data() + i * sizeof a, sizeof a);
		slots[i] = reinterpret_cast<void (*)(void)>(std::uintptr_t{ a });
	}
	std::memcpy(static_cast<void *>(&out.entry_slots), slots, sizeof slots);
	std::memcpy(reinterpret_cast<char *>(&out) +
	                    offsetof(eeprom_lib_descriptor, power_up_steps),
	            bytes.data() + kSlotCount * sizeof(ArmAddress), kDescriptorTail);
}

std::string recordToChild(ChildTarget target, const e_ctrl &record)
{
	const char *p = reinterpret_cast<const char *>(&record);
	if (target == ChildTarget::Native)
		return std::string(p, sizeof record);
	std::string out(p, kRecordHead);
	// The child puts its own copy of the image there, and this value back if the plug-in
	// left it.
	const auto buffer = ArmAddress(reinterpret_cast<std::uintptr_t>(record.buffer));
	out.append(reinterpret_cast<const char *>(&buffer), sizeof buffer);
	out.append(p + offsetof(e_ctrl, buffer_size), kRecordTail);
	out.resize(kArmRecord, char(p[sizeof record - 1]));
	return out;
}

std::size_t recordBytes(ChildTarget target)
{
	return target == ChildTarget::Arm32 ? kArmRecord : sizeof(e_ctrl);
}

void recordFromChild(ChildTarget target, const std::string &bytes, const e_ctrl &before,
                     e_ctrl &out)
{
	char *p = reinterpret_cast<char *>(&out);
	if (target == ChildTarget::Native) {
		std::memcpy(p, bytes.data(), sizeof out);
		return;
	}
	out = before;
	std::memcpy(p, bytes.data(), kRecordHead);
	ArmAddress buffer = 0;
	std::memcpy(&buffer, bytes.data() + kRecordHead, sizeof buffer);
	if (buffer != ArmAddress(reinterpret_cast<std::uintptr_t>(before.buffer)))
		out.buffer = reinterpret_cast<std::uint8_t *>(std::uintptr_t{ buffer });
	std::memcpy(p + offsetof(e_ctrl, buffer_size), bytes.data() + kRecordHead + sizeof buffer,
	            kRecordTail);
}

std::size_t childOffset(ChildTarget target, std::size_t offset)
{
	constexpr std::size_t shift =
	        offsetof(e_ctrl, buffer_size) - kRecordHead - sizeof(ArmAddress);
	if (target == ChildTarget::Native || offset < offsetof(e_ctrl, buffer_size))
		return offset;
	return offset - shift;
}

} // namespace velqa::tools
