#pragma once

#include "host/e_ctrl.h"
#include "otp/item_flags.h"

namespace velqa::otp {

// The item report: copies the item flags into calibration_items and logs them. Logs under the
// name of the exported entry.
void reportCalibrationItems(e_ctrl *ctrl, const ItemFlags &flags);

} // namespace velqa::otp
