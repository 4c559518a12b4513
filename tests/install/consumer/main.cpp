// Links the installed plug-in by its entries' names and loads it by path, as the camera host
// does, through nothing but the installed headers.

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "host/descriptor.h"
#include "host/dual_paths.h"
#include "host/e_ctrl.h"
#include "host/record_ranges.h"
#include "plugin/velqa_eeprom.h"

namespace {

int failures = 0;

void expect(bool ok, const char *what)
{
	if (!ok) {
		std::fprintf(stderr, "consumer: %s\n", what);
		++failures;
	}
}

e_ctrl ctrl; // large: static, as the host's own

} // namespace

int main()
{
	const eeprom_lib_descriptor *linked = velqa_eeprom_open_lib();
	void *handle = dlopen(VELQA_PLUGIN_FILE, RTLD_NOW | RTLD_LOCAL);
	expect(handle != nullptr, "the plug-in does not load by path");
	if (!handle)
		return 1;
	using OpenLib = eeprom_lib_descriptor *(*)();
	const auto open = reinterpret_cast<OpenLib>(dlsym(handle, "velqa_eeprom_open_lib"));
	expect(open != nullptr && open() == linked, "linked and loaded plug-in differ");

	expect(linked->eeprom_map_count == 1, "map count is not 1");
	const eeprom_map &map = linked->eeprom_maps[0];
	expect(map.slave_addr == 0xA2, "slave address is not 0xA2");
	expect(map.map_step_count == 2 &&
	               map.map_steps[0].reg_data + map.map_steps[1].reg_data == 3761,
	       "the read map does not cover 3761 bytes");
	expect(linked->entry_slots.format_calibration_data == &velqa_format_calibration_data,
	       "slot 1 is not velqa_format_calibration_data");

	// A blank image: every block absent, so nothing is reported present.
	std::vector<std::uint8_t> image(3761, 0);
	ctrl.buffer = image.data();
	ctrl.buffer_size = std::int32_t(image.size());
	linked->entry_slots.format_calibration_data(&ctrl);
	linked->entry_slots.get_calibration_items(&ctrl);
	expect(ctrl.is_afc == 0 && ctrl.is_wbc == 0 && ctrl.is_lsc == 0 && ctrl.is_dpc == 0,
	       "a blank image reports items present");

	if (failures == 0)
		std::printf("consumer: descriptor, entries and item report as installed\n");
	return failures == 0 ? 0 : 1;
}
