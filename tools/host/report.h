#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "tools/common/lsc_stats.h"
#include "tools/host/emulated_host.h"

namespace velqa::tools {

// What the run shows, as one JSON document; the text report is printed from the same document.
nlohmann::ordered_json buildReport(const HostRun &run, const Grid &grid);
std::string textReport(const nlohmann::ordered_json &report);

} // namespace velqa::tools
