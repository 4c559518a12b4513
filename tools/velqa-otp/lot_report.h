#pragma once
// The lot as one self-contained HTML page: nothing is fetched, every figure is a data URI.

#include <string>

#include "tools/velqa-otp/lot_stats.h"

namespace velqa::tools {

std::string htmlReport(const LotStats &stats);

} // namespace velqa::tools
