#pragma once
// The host's report, written from the one typed result as JSON for machines or as text for
// people. Both carry the same facts; neither decides anything.

#include <string>

#include <nlohmann/json.hpp>

#include "tools/common/lsc_stats.h"
#include "tools/velqa-host/conformance.h"

namespace velqa::tools {

nlohmann::ordered_json jsonReport(const HostReport &report, const Grid &grid);
std::string textReport(const HostReport &report, const Grid &grid);

} // namespace velqa::tools
