/*
 * Publishes the flags set by earlier passes as 0 or 1 in the host's record, then logs the stored
 * values.
 */
#include "otp/item_report.h"

#include "otp/log.h"

namespace velqa::otp {

namespace {

// Spelled out because __func__ would log reportCalibrationItems instead.
constexpr char kReportName[] = "velqa_get_calibration_items";

} // namespace

void reportCalibrationItems(e_ctrl *ctrl, const ItemFlags &flags)
{
	if (!ctrl) {
		VELQA_LOGE("%s:X failed, e_ctrl is NULL\n", kReportName);
		return;
	}

	ctrl->is_insensor = 0;
	ctrl->is_afc = readFlag(flags.has_afc);
	ctrl->is_wbc = readFlag(flags.has_wbc);
	ctrl->is_lsc = readFlag(flags.has_lsc);
	ctrl->is_dpc = readFlag(flags.has_dpc);
	// The dual-camera section sets no flag, so is_dual is 0 even after its files are written.
	ctrl->is_ois = 0;
	ctrl->is_dual = 0;

	VELQA_LOGE(
	        "%s:is_insensor:%d,is_afc:%d,is_wbc:%d,is_lsc:%d,is_dpc:%d,is_ois:%d,is_dual:%d\n",
	        kReportName, ctrl->is_insensor, ctrl->is_afc, ctrl->is_wbc, ctrl->is_lsc,
	        ctrl->is_dpc, ctrl->is_ois, ctrl->is_dual);
}

} // namespace velqa::otp
