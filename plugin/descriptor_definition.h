#pragma once
// The plug-in's descriptor, defined once: plugin.cpp instantiates it with its entries bound into
// the slots, and velqa-host compares a loaded plug-in's descriptor with it field by field.

#include <cstdint>
#include <iterator>

#include "host/counts.h"
#include "host/descriptor.h"
#include "otp/layout.h"

namespace velqa::plugin {

// One read step of the map: a byte count from an EEPROM address, two-byte addressing.
constexpr map_step readStep(const otp::EepromRegion &region)
{
	return {
		.reg_addr = region.eepromAddress,
		.addr_type = host::kAddrTwoBytes,
		.reg_data = static_cast<std::uint32_t>(region.length),
		.data_type = 1,
		.op_code = host::kOpRead,
		.delay = 1,
	};
}

// The descriptor with `slots` in its entry slots. The power codes are the host's: the two
// sequences differ only in config_value, and neither waits.
constexpr eeprom_lib_descriptor descriptorWith(const eeprom_entry_slots &slots)
{
	return {
		.entry_slots = slots,
		.power_up_steps = { { .step_type = 2, .step_value = 1, .config_value = 1, .delay = 0 } },
		.power_up_count = 1,
		.power_down_steps = { { .step_type = 2, .step_value = 1, .config_value = 0, .delay = 0 } },
		.power_down_count = 1,
		.i2c_speed_code = 3,
		.eeprom_maps = {
			{
				.slave_addr = 0xA2,
				.map_steps = { readStep(otp::kRegions[0]), readStep(otp::kRegions[1]) },
				.map_step_count = std::size(otp::kRegions),
			},
		},
		.eeprom_map_count = 1,
	};
}

// The entry slots with a plug-in's two entries and the host's three routines bound; slots 5 to
// 7 null.
constexpr eeprom_entry_slots entrySlots(eeprom_calibration_entry getCalibrationItems,
                                        eeprom_calibration_entry formatCalibrationData)
{
	return {
		.get_calibration_items = getCalibrationItems,
		.format_calibration_data = formatCalibrationData,
		.autofocus_calibration = eeprom_autofocus_calibration,
		.whitebalance_calibration = eeprom_whitebalance_calibration,
		.lensshading_calibration = eeprom_lensshading_calibration,
		.unused = {},
	};
}

// What each slot must point at once the library is loaded: an exported function, of the plug-in
// itself (no library named) or of the host's utility library; null where no name is given.
struct SlotSymbol {
	const char *name;
	const char *library;
};

inline constexpr const char kUtilLibrary[] = "libvistra_eeprom_util.so";

inline constexpr SlotSymbol kSlotSymbols[host::kEntrySlots] = {
	{ "velqa_get_calibration_items", nullptr },
	{ "velqa_format_calibration_data", nullptr },
	{ "eeprom_autofocus_calibration", kUtilLibrary },
	{ "eeprom_whitebalance_calibration", kUtilLibrary },
	{ "eeprom_lensshading_calibration", kUtilLibrary },
	{ nullptr, nullptr },
	{ nullptr, nullptr },
	{ nullptr, nullptr },
};

} // namespace velqa::plugin
