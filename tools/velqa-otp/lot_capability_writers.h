#pragma once
// Ppk and Cpk of every quantity with a limit, each with n and its 95 % interval, in the three
// outputs of the lot's statistics (see tools/common/capability.h for the formulas).

#include <string>

#include <nlohmann/json.hpp>

#include "tools/velqa-otp/lot_stats.h"

namespace velqa::tools {

// Every quantity; one without a limit has no index.
nlohmann::json capabilityJson(const LotStats &stats);
std::string capabilityText(const LotStats &stats);
std::string capabilityHtml(const LotStats &stats);

} // namespace velqa::tools
