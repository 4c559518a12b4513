// Plug-ins that are not what they say: by default one whose descriptor asks for more map
// steps than a map holds; built with VELQA_FAKE_CRASH, one that reads no map and then dies
// in slot 1 (format_calibration_data) on a null pointer.

#include "host/descriptor.h"

namespace {

void entry(e_ctrl *)
{
}

#ifdef VELQA_FAKE_CRASH
void crash(e_ctrl *)
{
	*static_cast<volatile int *>(nullptr) = 1;
}
#endif

eeprom_lib_descriptor broken = [] {
	eeprom_lib_descriptor d{};
	d.entry_slots.get_calibration_items = entry;
#ifdef VELQA_FAKE_CRASH
	d.entry_slots.format_calibration_data = crash;
	d.eeprom_map_count = 0;
#else
	d.entry_slots.format_calibration_data = entry;
	d.eeprom_map_count = 1;
	d.eeprom_maps[0].slave_addr = 0xA2;
	d.eeprom_maps[0].map_step_count = 81;
#endif
	return d;
}();

} // namespace

extern "C" __attribute__((visibility("default"))) eeprom_lib_descriptor *velqa_eeprom_open_lib()
{
	return &broken;
}
