// Plug-ins that attack the host, or hand it something other than the project's plug-in does, one
// fault per build, chosen by a compile definition (see tests/CMakeLists.txt). Apart from the
// fault each is the project's plug-in: its descriptor, and the project's pass and item report
// behind the entries.
//
// Attacks on the host:
//   VELQA_HOSTILE_CTOR_EXIT       exit(0) in a library constructor
//   VELQA_HOSTILE_OPEN_EXIT       exit(0) in velqa_eeprom_open_lib
//   VELQA_HOSTILE_BAD_POINTER     velqa_eeprom_open_lib returns the address 16
//   VELQA_HOSTILE_ABORT           abort() in velqa_eeprom_open_lib
//   VELQA_HOSTILE_DATA_ENTRY      velqa_eeprom_open_lib is a data symbol
//   VELQA_HOSTILE_CRASH           a write through a null pointer in slot 1
//   VELQA_HOSTILE_LOOP            slot 1 never returns
//   VELQA_HOSTILE_STOP            slot 1 stops its own process
//   VELQA_HOSTILE_ORPHAN          slot 1 leaves a grandchild in a session of its own, holding
//                                 every pipe; its process ID goes to orphan.pid in the root
//   VELQA_HOSTILE_FLOOD           1 MiB to standard output in velqa_eeprom_open_lib
//   VELQA_HOSTILE_PRINTF          a line to standard output through stdio in slot 0, left in
//                                 its buffer when the entry returns
//   VELQA_HOSTILE_KILL_GROUP      slot 1 sends SIGKILL to its process group
//   VELQA_HOSTILE_MAP_STEPS       map 0 claims 81 steps, one more than a map holds
// A descriptor unlike the project's:
//   VELQA_HOSTILE_NO_POWER_STEPS  no power-up or power-down step
//   VELQA_HOSTILE_I2C_SPEED_7     I2C speed code 7
//   VELQA_HOSTILE_NULL_UTIL_SLOTS slots 2 to 4 null
//   VELQA_HOSTILE_POWER_VALUE     power-up step 0 with step_value 0
//   VELQA_HOSTILE_POWER_DELAY     power-up step 0 waiting 1000
//   VELQA_HOSTILE_MAP_DELAY       map step 1 with delay 2
//   VELQA_HOSTILE_MAP_DATA_TYPE   map step 0 with data_type 2
//   VELQA_HOSTILE_SLOT_5          slot 5 holding velqa_get_raw_data
// A record or files unlike the project's:
//   VELQA_HOSTILE_FD_LEFT_OPEN    the first dual-camera file left open after slot 1
//   VELQA_HOSTILE_BYTE_FIELDS     one byte each of the PDAF record's cleared gaps and of table
//                                 2's copy of the host bytes written over
//   VELQA_HOSTILE_FILE_MODE       the first dual-camera file given mode 0600

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/descriptor.h"
#include "host/dual_paths.h"
#include "otp/item_flags.h"
#include "otp/item_report.h"
#include "otp/pass.h"
#include "plugin/descriptor_definition.h"

#define HOSTILE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

velqa::otp::ItemFlags flags;

#if defined(VELQA_HOSTILE_CTOR_EXIT)
__attribute__((constructor)) void leaveOnLoad()
{
	std::exit(0);
}
#endif

void afterPass([[maybe_unused]] e_ctrl *ctrl)
{
#if defined(VELQA_HOSTILE_FD_LEFT_OPEN)
	(void)!::open(velqa::host::kDualCamPaths.firstData, O_RDONLY);
#elif defined(VELQA_HOSTILE_BYTE_FIELDS)
	ctrl->pdaf_2d_block.cleared_0[3] = 1;
	ctrl->pdaf_2d_block.cleared_1[7] = 1;
	ctrl->lsc_tables[2].host_reserved[1] ^= 0xFF;
#elif defined(VELQA_HOSTILE_FILE_MODE)
	::chmod(velqa::host::kDualCamPaths.firstData, 0600);
#endif
}

} // namespace

HOSTILE_EXPORT void velqa_format_calibration_data(e_ctrl *ctrl)
{
#if defined(VELQA_HOSTILE_CRASH)
	*static_cast<volatile int *>(nullptr) = 1;
#elif defined(VELQA_HOSTILE_LOOP)
	for (volatile bool spin = true; spin;) {
	}
#elif defined(VELQA_HOSTILE_STOP)
	std::raise(SIGSTOP);
#elif defined(VELQA_HOSTILE_KILL_GROUP)
	::kill(0, SIGKILL);
#elif defined(VELQA_HOSTILE_ORPHAN)
	const pid_t pid = ::fork();
	if (pid == 0) {
		::setsid();
		::sleep(60);
		::_exit(0);
	}
	if (FILE *f = std::fopen("orphan.pid", "w")) {
		std::fprintf(f, "%d\n", int(pid));
		std::fclose(f);
	}
#endif
	velqa::otp::formatCalibrationData(ctrl, flags);
	afterPass(ctrl);
}

HOSTILE_EXPORT void velqa_get_calibration_items(e_ctrl *ctrl)
{
#if defined(VELQA_HOSTILE_PRINTF)
	std::printf("calibration items ready\n");
#endif
	velqa::otp::reportCalibrationItems(ctrl, flags);
}

HOSTILE_EXPORT std::int32_t velqa_get_raw_data(void *)
{
	return 0;
}

namespace {

eeprom_lib_descriptor descriptor = [] {
	eeprom_lib_descriptor d = velqa::plugin::descriptorWith(velqa::plugin::entrySlots(
	        velqa_get_calibration_items, velqa_format_calibration_data));
#if defined(VELQA_HOSTILE_MAP_STEPS)
	d.eeprom_maps[0].map_step_count = 81;
#elif defined(VELQA_HOSTILE_NO_POWER_STEPS)
	d.power_up_steps[0] = {};
	d.power_up_count = 0;
	d.power_down_steps[0] = {};
	d.power_down_count = 0;
#elif defined(VELQA_HOSTILE_I2C_SPEED_7)
	d.i2c_speed_code = 7;
#elif defined(VELQA_HOSTILE_NULL_UTIL_SLOTS)
	d.entry_slots.autofocus_calibration = nullptr;
	d.entry_slots.whitebalance_calibration = nullptr;
	d.entry_slots.lensshading_calibration = nullptr;
#elif defined(VELQA_HOSTILE_POWER_VALUE)
	d.power_up_steps[0].step_value = 0;
#elif defined(VELQA_HOSTILE_POWER_DELAY)
	d.power_up_steps[0].delay += 1000;
#elif defined(VELQA_HOSTILE_MAP_DELAY)
	d.eeprom_maps[0].map_steps[1].delay = 2;
#elif defined(VELQA_HOSTILE_MAP_DATA_TYPE)
	d.eeprom_maps[0].map_steps[0].data_type = 2;
#elif defined(VELQA_HOSTILE_SLOT_5)
	d.entry_slots.unused[0] = reinterpret_cast<void (*)(void)>(velqa_get_raw_data);
#endif
	return d;
}();

} // namespace

#if defined(VELQA_HOSTILE_DATA_ENTRY)
HOSTILE_EXPORT const eeprom_lib_descriptor *const velqa_eeprom_open_lib = &descriptor;
#else
HOSTILE_EXPORT eeprom_lib_descriptor *velqa_eeprom_open_lib(void)
{
#if defined(VELQA_HOSTILE_OPEN_EXIT)
	std::exit(0);
#elif defined(VELQA_HOSTILE_BAD_POINTER)
	return reinterpret_cast<eeprom_lib_descriptor *>(16);
#elif defined(VELQA_HOSTILE_ABORT)
	std::abort();
#elif defined(VELQA_HOSTILE_FLOOD)
	static char line[4096];
	std::memset(line, 'x', sizeof line - 1);
	line[sizeof line - 1] = '\n';
	for (int i = 0; i < 256; ++i)
		(void)!::write(1, line, sizeof line);
#endif
	return &descriptor;
}
#endif
