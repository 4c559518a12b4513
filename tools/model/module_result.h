#pragma once
// The one typed result of a dump: the dump decoded, the figures the checks compare, and one
// finding per check. Every tool's output is a writer of it; none decides a verdict of its own.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/lsc_stats.h"
#include "tools/model/decoded_module.h"
#include "tools/model/limits.h"
#include "tools/model/outcome.h"

namespace velqa::tools {

struct Finding {
	CheckId check = CheckId::Blocks;
	Outcome outcome = Outcome::Skip;
	std::optional<double> value; // the figure compared, where there is one
	std::string limit; // the limit it was compared with, as words: "0.15", "1 to 5114"
	std::string words; // the values and the limit, for people
	// How bad the module is on this check, higher worse, for a lot's worst modules: the value
	// over an upper limit, the distance past a range in units of its width, a count.
	double badness = 0;
};

// What the checks compare, derived from the decoded fields.
struct Measures {
	std::array<float, kWbRatios>
	        wbDeviation{};   // |module - golden| / golden, as the plug-in has it
	std::int32_t stroke = 0; // macro - infinity, in full
	std::array<float, otp::lsc::kPlanes> lscCentre{}, lscCornerToCentre{};
	int lscNonMonotone = 0; // the most steps against the fall-off in any plane
	GridPoint opticalCentre;
	LensShadingShape lscShape;
};

struct ModuleResult {
	DecodedModule module;
	Measures measures;
	PerCheck<Finding> findings;

	const Finding &finding(CheckId c) const { return findings[c]; }
	bool has(Outcome o) const;
	// Fail when a check failed, else Warn when one warned, else Pass.
	Outcome verdict() const;
	bool pass() const { return !has(Outcome::Fail); }
};

// The one judge: every check of a decoded dump against the limits.
void judgeModule(DecodedModule module, const Limits &limits, const Grid &grid, ModuleResult &out);
ModuleResult judgeModule(DecodedModule module, const Limits &limits, const Grid &grid);
// The same for the dump decoded into `r.module` already: a row refilled dump after dump.
void judgeModule(const Limits &limits, const Grid &grid, ModuleResult &r);

} // namespace velqa::tools
