#pragma once
// The lot's statistics written out: the JSON document of --stats and the text on standard
// output. Both read a LotStats and decide nothing of its content. (The HTML page is
// lot_report.)

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/velqa-otp/lot_stats.h"

namespace velqa::tools {

// The statistics' fields, without the document header.
nlohmann::json lotStatsJson(const LotStats &stats);
// The whole --stats document: the header, the fields, indented, with a final newline.
std::string lotStatsDocument(const LotStats &stats);
std::string lotStatsText(const LotStats &stats);

// A module ID as every output of the lot writes it: 16 hex digits.
std::string moduleIdText(std::uint64_t id);

} // namespace velqa::tools
