// A plug-in whose descriptor asks for more map steps than a map holds.

#include "host/descriptor.h"

namespace {

void entry(e_ctrl *)
{
}

eeprom_lib_descriptor broken = [] {
	eeprom_lib_descriptor d{};
	d.entry_slots.get_calibration_items = entry;
	d.entry_slots.format_calibration_data = entry;
	d.eeprom_map_count = 1;
	d.eeprom_maps[0].slave_addr = 0xA2;
	d.eeprom_maps[0].map_step_count = 81;
	return d;
}();

} // namespace

extern "C" __attribute__((visibility("default"))) eeprom_lib_descriptor *velqa_eeprom_open_lib()
{
	return &broken;
}
