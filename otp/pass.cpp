/*
 * Runs the calibration sections in turn over one host record, once two guards have passed. A
 * constant table pairs each section's log name with its function, and the caller's flags object
 * goes to every section, so results gather there and in the record, not in a return value. The
 * entry line comes before the guards, so a refused pass still shows in the log.
 */
#include "otp/pass.h"

#include "otp/log.h"
#include "otp/sections.h"

namespace velqa::otp {

namespace {

constexpr char kPassName[] = "velqa_format_calibration_data";

struct Section {
	const char *name;
	void (*run)(e_ctrl &ctrl, ItemFlags &flags);
};

// One argument gives both the name and the address, so a log name cannot drift from the function
// it announces.
#define VELQA_SECTION(fn)                                                                          \
	Section                                                                                    \
	{                                                                                          \
#fn, &fn                                                                           \
	}

// No outcome of one section skips a later one.
constexpr Section kSections[] = {
	VELQA_SECTION(velqa_read_moduleinfo),   VELQA_SECTION(velqa_format_wbcdata),
	VELQA_SECTION(velqa_format_afcdata),    VELQA_SECTION(velqa_format_lscdata),
	VELQA_SECTION(velqa_format_2dpdafdata), VELQA_SECTION(velqa_format_dualdata),
	VELQA_SECTION(velqa_format_aecdata),
};

#undef VELQA_SECTION

} // namespace

void formatCalibrationData(e_ctrl *ctrl, ItemFlags &flags)
{
	VELQA_LOGE("%s:E\n", kPassName);
	if (!ctrl) {
		VELQA_LOGE("%s:X failed, e_ctrl is NULL\n", kPassName);
		return;
	}

	VELQA_LOGI("%s:Total bytes in OTP buffer: %d\n", kPassName, ctrl->buffer_size);
	if (!ctrl->buffer || ctrl->buffer_size == 0) {
		VELQA_LOGE("%s:X Buff pointer %p buffer size %d\n", kPassName,
		           static_cast<void *>(ctrl->buffer), ctrl->buffer_size);
		return;
	}

	for (const Section &section : kSections) {
		VELQA_LOGI("%s:E\n", section.name);
		section.run(*ctrl, flags);
		VELQA_LOGI("%s:X\n", section.name);
	}

	VELQA_LOGI("%s:X\n", kPassName);
}

} // namespace velqa::otp
