// The plug-in's boundary: the four exported entries, the item flags and the descriptor.

#include "plugin/velqa_eeprom.h"

#include "plugin/descriptor_definition.h"
#include "otp/item_flags.h"
#include "otp/item_report.h"
#include "otp/log.h"
#include "otp/pass.h"

namespace {

constinit velqa::otp::ItemFlags item_flags;

extern eeprom_lib_descriptor descriptor;

} // namespace

extern "C" {

eeprom_lib_descriptor *velqa_eeprom_open_lib(void)
{
	VELQA_LOGI("%s:E\n", __func__);
	return &descriptor;
}

void velqa_get_calibration_items(e_ctrl *ctrl)
{
	velqa::otp::reportCalibrationItems(ctrl, item_flags);
}

void velqa_format_calibration_data(e_ctrl *ctrl)
{
	velqa::otp::formatCalibrationData(ctrl, item_flags);
}

std::int32_t velqa_get_raw_data(void *)
{
	VELQA_LOGI("%s:E\n", __func__);
	VELQA_LOGI("%s:X\n", __func__);
	return 0;
}

} // extern "C"

namespace {

// Complete when the library is loaded: the loader binds the five entry addresses, and no
// code of the plug-in builds or changes the record.
constinit eeprom_lib_descriptor descriptor = velqa::plugin::descriptorWith(
        velqa::plugin::entrySlots(velqa_get_calibration_items, velqa_format_calibration_data));

} // namespace
