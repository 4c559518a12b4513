// Someone else's host test: loads the installed plug-in by path, as the camera host does, and
// follows its descriptor through nothing but the installed headers. Plain C11, and built as C++
// too: both kinds of host include these headers.

#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "host/descriptor.h"
#include "host/e_ctrl.h"
#include "plugin/velqa_eeprom.h"

static int failures = 0;

static void expect(int ok, const char *what)
{
	if (!ok) {
		fprintf(stderr, "consumer: %s\n", what);
		++failures;
	}
}

typedef eeprom_lib_descriptor *(*open_lib_entry)(void);

// A slot's function as the data pointer dlsym gives (the same bits on every POSIX target).
static void *slotAddress(eeprom_calibration_entry entry)
{
	void *address;
	memcpy(&address, &entry, sizeof address);
	return address;
}

static e_ctrl ctrl;         // large: static, as the host's own
static uint8_t image[3761]; // blank: every block absent

int main(void)
{
	void *handle = dlopen(VELQA_PLUGIN_FILE, RTLD_NOW | RTLD_LOCAL);
	if (!handle) {
		fprintf(stderr, "consumer: %s does not load: %s\n", VELQA_PLUGIN_FILE, dlerror());
		return 1;
	}
	void *symbol = dlsym(handle, "velqa_eeprom_open_lib");
	expect(symbol != NULL, "no velqa_eeprom_open_lib");
	if (!symbol)
		return 1;
	open_lib_entry open_lib;
	memcpy(&open_lib, &symbol, sizeof open_lib);
	const eeprom_lib_descriptor *lib = open_lib();
	expect(lib != NULL && lib == open_lib(), "velqa_eeprom_open_lib gives no one descriptor");
	if (!lib)
		return 1;

	expect(lib->eeprom_map_count == 1, "map count is not 1");
	const eeprom_map *map = &lib->eeprom_maps[0];
	expect(map->slave_addr == 0xA2, "slave address is not 0xA2");
	expect(map->map_step_count == 2 &&
	               map->map_steps[0].reg_data + map->map_steps[1].reg_data == 3761,
	       "the read map does not cover 3761 bytes");
	expect(slotAddress(lib->entry_slots.get_calibration_items) ==
	               dlsym(handle, "velqa_get_calibration_items"),
	       "slot 0 is not velqa_get_calibration_items");
	expect(slotAddress(lib->entry_slots.format_calibration_data) ==
	               dlsym(handle, "velqa_format_calibration_data"),
	       "slot 1 is not velqa_format_calibration_data");

	ctrl.buffer = image;
	ctrl.buffer_size = (int32_t)sizeof image;
	lib->entry_slots.format_calibration_data(&ctrl);
	lib->entry_slots.get_calibration_items(&ctrl);
	expect(ctrl.is_afc == 0 && ctrl.is_wbc == 0 && ctrl.is_lsc == 0 && ctrl.is_dpc == 0,
	       "a blank image reports items present");

	if (failures == 0)
		printf("consumer: descriptor, entries and item report as installed\n");
	return failures == 0 ? 0 : 1;
}
