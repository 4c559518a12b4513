#pragma once
// The four entries that libvistra_velqa_eeprom exports to the camera host. Plain C11 as well
// as C++.

#include <stdint.h>

#include "host/descriptor.h"
#include "host/e_ctrl.h"

#define VELQA_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// Returns the plug-in's descriptor: the same static record on every call.
VELQA_EXPORT eeprom_lib_descriptor *velqa_eeprom_open_lib(void);

// Descriptor slot 0: copies the item flags into calibration_items.
VELQA_EXPORT void velqa_get_calibration_items(e_ctrl *ctrl);

// Descriptor slot 1: checks and decodes the OTP image that ctrl names.
VELQA_EXPORT void velqa_format_calibration_data(e_ctrl *ctrl);

// In no slot: only logs, ignores its argument and returns 0.
VELQA_EXPORT int32_t velqa_get_raw_data(void *unused);

#ifdef __cplusplus
} // extern "C"
#endif
