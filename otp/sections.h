#pragma once
// The seven sections of the calibration pass. Each one checks its own block and, when the
// block is valid, does its work; the pass writes the entry and exit lines around it. A
// section's log name is its function name.

#include "host/e_ctrl.h"
#include "otp/item_flags.h"

namespace velqa::otp {

void velqa_read_moduleinfo(e_ctrl &ctrl, ItemFlags &flags);
void velqa_format_wbcdata(e_ctrl &ctrl, ItemFlags &flags);
void velqa_format_afcdata(e_ctrl &ctrl, ItemFlags &flags);
void velqa_format_lscdata(e_ctrl &ctrl, ItemFlags &flags);
void velqa_format_2dpdafdata(e_ctrl &ctrl, ItemFlags &flags);
void velqa_format_dualdata(e_ctrl &ctrl, ItemFlags &flags);
void velqa_format_aecdata(e_ctrl &ctrl, ItemFlags &flags);

} // namespace velqa::otp
