#pragma once
// The descriptor a calibration plug-in hands the camera host: its entry slots, how to power the
// EEPROM, the I2C speed code and the EEPROM read maps. Every field is one 32-bit word on the
// 32-bit ARM target, whose offsets are asserted below; the numeric codes are the host's.
//
// Plain C11 as well as C++, like the record it refers to.

#include <stddef.h>
#include <stdint.h>

#include "e_ctrl.h"

#ifdef __cplusplus
extern "C" {
#endif

// Calibration routines of the host's utility library, bound into slots 2 to 4.
typedef int (*eeprom_util_routine)(e_ctrl *ctrl);
// The plug-in's calibration entries, bound into slots 0 and 1.
typedef void (*eeprom_calibration_entry)(e_ctrl *ctrl);

typedef struct eeprom_entry_slots {
	eeprom_calibration_entry get_calibration_items;   // slot 0
	eeprom_calibration_entry format_calibration_data; // slot 1
	eeprom_util_routine autofocus_calibration;        // slot 2
	eeprom_util_routine whitebalance_calibration;     // slot 3
	eeprom_util_routine lensshading_calibration;      // slot 4
	void (*unused[3])(void);                          // slots 5 to 7, null
} eeprom_entry_slots;

typedef struct power_step {
	uint32_t step_type;
	uint32_t step_value;
	uint32_t config_value;
	uint32_t delay;
} power_step;

typedef struct map_step {
	uint32_t reg_addr; // EEPROM address of the first byte
	uint32_t addr_type;
	uint32_t reg_data; // for a read: the number of bytes
	uint32_t data_type;
	uint32_t op_code;
	uint32_t delay;
} map_step;

typedef struct eeprom_map {
	uint32_t slave_addr; // 8-bit I2C address
	map_step map_steps[80];
	uint32_t map_step_count;
} eeprom_map;

typedef struct eeprom_lib_descriptor {
	eeprom_entry_slots entry_slots;
	power_step power_up_steps[12];
	uint32_t power_up_count;
	power_step power_down_steps[12];
	uint32_t power_down_count;
	uint32_t i2c_speed_code;
	eeprom_map eeprom_maps[8];
	uint32_t eeprom_map_count;
} eeprom_lib_descriptor;

// The host's utility library exports these three routines.
__attribute__((visibility("default"))) int eeprom_autofocus_calibration(e_ctrl *ctrl);
__attribute__((visibility("default"))) int eeprom_whitebalance_calibration(e_ctrl *ctrl);
__attribute__((visibility("default"))) int eeprom_lensshading_calibration(e_ctrl *ctrl);

#ifdef __cplusplus
} // extern "C"
#endif

#define VELQA_FIELD_AT(type, field, offset)                                                        \
	static_assert(offsetof(type, field) == (offset), #type "." #field)

static_assert(sizeof(power_step) == 16, "power_step size");
VELQA_FIELD_AT(power_step, step_value, 4);
VELQA_FIELD_AT(power_step, config_value, 8);
VELQA_FIELD_AT(power_step, delay, 12);
static_assert(sizeof(map_step) == 24, "map_step size");
VELQA_FIELD_AT(map_step, addr_type, 4);
VELQA_FIELD_AT(map_step, reg_data, 8);
VELQA_FIELD_AT(map_step, data_type, 12);
VELQA_FIELD_AT(map_step, op_code, 16);
VELQA_FIELD_AT(map_step, delay, 20);
static_assert(sizeof(eeprom_map) == 1928, "eeprom_map size");
VELQA_FIELD_AT(eeprom_map, map_steps, 4);
VELQA_FIELD_AT(eeprom_map, map_step_count, 1924);

#undef VELQA_FIELD_AT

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
static_assert(sizeof(void *) != 4 || sizeof(eeprom_lib_descriptor) == 15856,
              "eeprom_lib_descriptor size");
static_assert(sizeof(void *) != 4 || alignof(eeprom_lib_descriptor) == 4,
              "eeprom_lib_descriptor alignment");

#undef VELQA_DESCRIPTOR_AT
