#pragma once

#include "host/e_ctrl.h"
#include "otp/item_flags.h"

namespace velqa::otp {

// The calibration pass: guards against a missing record or an empty image, then runs the
// seven sections in their fixed order. Logs under the name of the exported entry.
void formatCalibrationData(e_ctrl *ctrl, ItemFlags &flags);

} // namespace velqa::otp
