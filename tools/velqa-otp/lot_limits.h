#pragma once
// The limits a lot is judged by. A factory sets its own in a JSON file; what it leaves out
// keeps the plug-in's own limit, and where the plug-in has none, the one `check` applies.

#include <array>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "otp/layout.h"

namespace velqa::tools {

// Inclusive bounds; either may be absent.
struct Range {
	std::optional<double> min, max;

	bool contains(double v) const { return (!min || v >= *min) && (!max || v <= *max); }
	bool limited() const { return min || max; }
};

struct Limits {
	// Largest deviation of module from golden, |module - golden| / golden, for r/g, b/g and
	// gb/gr; compared as the plug-in compares, in single precision, a deviation equal to the
	// limit passing.
	std::array<std::optional<float>, 3> wbDeviation;
	// The stroke is macro - infinity, taken in full (not wrapped to 16 bits as the plug-in
	// takes it); the positions are as read, before the plug-in's clamps.
	Range afStroke, afInfinity, afMacro, afStarting;
	// Mean of the four corner gains over the centre gain, for every plane.
	Range lscCornerToCentre;
	// Steps against the fall-off from the centre, in any plane.
	std::optional<int> lscMaxNonMonotone;
	std::array<bool, otp::kBlockCount> required{};

	static Limits defaults();
	nlohmann::json toJson() const;
};

// Reads a limits file; throws ToolError naming the file and the key.
Limits readLimits(const std::string &path);
// The same from a parsed document; `source` names it in messages.
Limits limitsFromJson(const nlohmann::json &j, const std::string &source);

} // namespace velqa::tools
