#pragma once
// The lot's statistics written out: the JSON document of --stats and the text on standard
// output. Both read a LotStats and decide nothing of its content. (The HTML page is
// lot_report.)

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/common/robust.h"
#include "tools/velqa-otp/lot_stats.h"

namespace velqa::tools {

// The statistics' fields, without the document header.
nlohmann::json lotStatsJson(const LotStats &stats);
// The whole --stats document: the header, the fields, indented, with a final newline.
std::string lotStatsDocument(const LotStats &stats);
std::string lotStatsText(const LotStats &stats);

// A module ID as every output of the lot writes it: 16 hex digits.
std::string moduleIdText(std::uint64_t id);

// The overall performance of a quantity against its limits: the distance from the mean to the
// nearer limit in units of three overall standard deviations (Ppk; no within-subgroup spread is
// known, so this is no Cpk).
std::optional<double> ppk(const Quantity &q);

// The part of a quantity's distribution its histogram shows, the same in the figure and in the
// JSON: from the 0.5th to the 99.5th percentile, widened by a tenth of that span on each side
// but not past the values, and out to a limit that lies near it; the values beyond are counted,
// not drawn, so that one outlier cannot squeeze the bulk into one bar. Groups of whole bins.
struct HistogramRange {
	double lo = 0, hi = 0;
	Regrouped groups;                             // the counts in [lo, hi), and beyond
	std::optional<double> lowerLimit, upperLimit; // drawn
	std::vector<double> offScale;                 // limits too far to draw, named instead
};
// Needs values (q.moments.count() > 0).
HistogramRange histogramRange(const Quantity &q);

// A block row of the report is marked when the block's yield is below this; a check's row
// when its fail rate is above 1 - this.
inline constexpr double kYieldWarning = 0.99;

} // namespace velqa::tools
