#pragma once
// The descriptor a calibration plug-in hands the camera host: its entry slots, how to power the
// EEPROM, the I2C speed code and the EEPROM read maps. Every field is one 32-bit word on the
// 32-bit ARM target, whose offsets are asserted below; the numeric codes are the host's.

#include <cstddef>
#include <cstdint>

#include "e_ctrl.h"

extern "C" {

// Calibration routines of the host's utility library, bound into slots 2 to 4.
using eeprom_util_routine = int (*)(e_ctrl *ctrl);
// The plug-in's calibration entries, bound into slots 0 and 1.
using eeprom_calibration_entry = void (*)(e_ctrl *ctrl);

struct eeprom_entry_slots {
	eeprom_calibration_entry get_calibration_items;   // slot 0
	eeprom_calibration_entry format_calibration_data; // slot 1
	eeprom_util_routine autofocus_calibration;        // slot 2
	eeprom_util_routine whitebalance_calibration;     // slot 3
	eeprom_util_routine lensshading_calibration;      // slot 4
	void (*unused[3])(void);                          // slots 5 to 7, null
};

struct power_step {
	std::uint32_t step_type;
	std::uint32_t step_value;
	std::uint32_t config_value;
	std::uint32_t delay;
};

struct map_step {
	std::uint32_t reg_addr; // EEPROM address of the first byte
	std::uint32_t addr_type;
	std::uint32_t reg_data; // for a read: the number of bytes
	std::uint32_t data_type;
	std::uint32_t op_code;
	std::uint32_t delay;
};

struct eeprom_map {
	std::uint32_t slave_addr; // 8-bit I2C address
	map_step map_steps[80];
	std::uint32_t map_step_count;
};

struct eeprom_lib_descriptor {
	eeprom_entry_slots entry_slots;
	power_step power_up_steps[12];
	std::uint32_t power_up_count;
	power_step power_down_steps[12];
	std::uint32_t power_down_count;
	std::uint32_t i2c_speed_code;
	eeprom_map eeprom_maps[8];
	std::uint32_t eeprom_map_count;
};

// The host's utility library exports these three routines.
__attribute__((visibility("default"))) int eeprom_autofocus_calibration(e_ctrl *ctrl);
__attribute__((visibility("default"))) int eeprom_whitebalance_calibration(e_ctrl *ctrl);
__attribute__((visibility("default"))) int eeprom_lensshading_calibration(e_ctrl *ctrl);

} // extern "C"

static_assert(sizeof(power_step) == 16);
static_assert(offsetof(power_step, step_value) == 4);
static_assert(offsetof(power_step, config_value) == 8);
static_assert(offsetof(power_step, delay) == 12);
static_assert(sizeof(map_step) == 24);
static_assert(offsetof(map_step, addr_type) == 4);
static_assert(offsetof(map_step, reg_data) == 8);
static_assert(offsetof(map_step, data_type) == 12);
static_assert(offsetof(map_step, op_code) == 16);
static_assert(offsetof(map_step, delay) == 20);
static_assert(sizeof(eeprom_map) == 1928);
static_assert(offsetof(eeprom_map, map_steps) == 4);
static_assert(offsetof(eeprom_map, map_step_count) == 1924);

#define VELQA_DESCRIPTOR_AT(field, offset)                                                         \
	static_assert(sizeof(void *) != 4 || offsetof(eeprom_lib_descriptor, field) == (offset),   \
	              #field)

VELQA_DESCRIPTOR_AT(entry_slots.format_calibration_data, 4);
VELQA_DESCRIPTOR_AT(entry_slots.autofocus_calibration, 8);
VELQA_DESCRIPTOR_AT(entry_slots.whitebalance_calibration, 12);
VELQA_DESCRIPTOR_AT(entry_slots.lensshading_calibration, 16);
VELQA_DESCRIPTOR_AT(entry_slots.unused, 20);
VELQA_DESCRIPTOR_AT(power_up_steps, 32);
VELQA_DESCRIPTOR_AT(power_up_count, 224);
VELQA_DESCRIPTOR_AT(power_down_steps, 228);
VELQA_DESCRIPTOR_AT(power_down_count, 420);
VELQA_DESCRIPTOR_AT(i2c_speed_code, 424);
VELQA_DESCRIPTOR_AT(power_up_steps[1], 48);
VELQA_DESCRIPTOR_AT(power_down_steps[1], 244);
VELQA_DESCRIPTOR_AT(eeprom_maps, 428);
VELQA_DESCRIPTOR_AT(eeprom_maps[0].map_steps, 432);
VELQA_DESCRIPTOR_AT(eeprom_maps[0].map_steps[1], 456);
VELQA_DESCRIPTOR_AT(eeprom_maps[0].map_steps[2], 480);
VELQA_DESCRIPTOR_AT(eeprom_maps[0].map_step_count, 2352);
VELQA_DESCRIPTOR_AT(eeprom_maps[1], 2356);
VELQA_DESCRIPTOR_AT(eeprom_map_count, 15852);
static_assert(sizeof(void *) != 4 || sizeof(eeprom_lib_descriptor) == 15856);
static_assert(sizeof(void *) != 4 || alignof(eeprom_lib_descriptor) == 4);

#undef VELQA_DESCRIPTOR_AT
