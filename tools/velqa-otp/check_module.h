#pragma once
// The judgement of `velqa-otp check`: every block's verdict, white balance against golden,
// the autofocus positions and stroke, and the lens-shading plausibility checks.

#include <vector>

#include "tools/common/lsc_stats.h"
#include "tools/common/module_view.h"

namespace velqa::tools {

std::vector<Finding> checkModule(const ModuleView &v, const Grid &grid);

} // namespace velqa::tools
