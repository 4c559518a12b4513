#pragma once
// The groups of lot --group-by in the three outputs of the lot's statistics: a table in the
// text, the "groups" section of --stats, a table and figures of the groups side by side in the
// HTML.

#include <string>

#include <nlohmann/json.hpp>

#include "tools/velqa-otp/lot_stats.h"

namespace velqa::tools {

// Null without --group-by.
nlohmann::json groupsJson(const LotStats &stats);
// Empty without --group-by.
std::string groupsText(const LotStats &stats);
std::string groupsHtml(const LotStats &stats);

} // namespace velqa::tools
