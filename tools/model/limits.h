#pragma once
// The limits a module is judged by. The defaults are the plug-in's own limits, and where the
// plug-in has none, the tools' plausibility limits; a limits file (velqa-otp's --limits) sets
// any of them, and null leaves a check out.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "otp/layout.h"
#include "tools/model/decoded_module.h"
#include "tools/model/outcome.h"

namespace velqa::tools {

// Inclusive bounds; either may be absent.
struct Range {
	std::optional<double> min, max;

	bool contains(double v) const { return (!min || v >= *min) && (!max || v <= *max); }
	bool limited() const { return min || max; }
};

// An upper limit that warns and one that fails; either may be absent.
struct Grades {
	std::optional<double> warn, fail;

	bool limited() const { return warn || fail; }
	Outcome grade(double v) const
	{
		return fail && v > *fail   ? Outcome::Fail
		       : warn && v > *warn ? Outcome::Warn
		                           : Outcome::Pass;
	}
};

// A rule without a figure (macro beyond infinity, say): the outcome when it is broken, Warn or
// Fail, or none to leave it out.
using Breach = std::optional<Outcome>;

// What a lot must show to be accepted as a whole (the limits file's "acceptance"). Yields are
// fractions of the dumps that were judged; a rule left absent is not applied.
struct Acceptance {
	std::optional<double> minYield;
	std::array<std::optional<double>, otp::kBlockCount> minBlockYield{};
	// By quantity key (a quantity with a limit): the least Ppk and Cpk.
	std::map<std::string, double> minPpk, minCpk;
	// Most module IDs carried by more than one dump.
	std::optional<std::uint64_t> maxRepeatedIds;
	// Most inputs that could not be judged (files that are no dump, dumps that could not be
	// read) before the lot is unusable input.
	std::uint64_t maxNotJudged = 0;
};

struct Limits {
	// Largest deviation of module from golden, |module - golden| / golden, for r/g, b/g and
	// gb/gr; compared as the plug-in compares, in single precision, a deviation equal to the
	// limit passing.
	std::array<std::optional<float>, kWbRatios> wbDeviation;
	std::array<std::optional<float>, kWbRatios> wbWarnDeviation;
	// A golden ratio at or below zero (a golden code of 0) of a ratio with a limit: its
	// deviation is zero or less whatever the module's ratio, so the test can never fail.
	Breach wbGoldenNotPositive;
	// The stroke is macro - infinity, taken in full (not wrapped to 16 bits as the plug-in
	// takes it); the positions are as read, before the plug-in's clamps.
	Range afStroke, afInfinity, afMacro, afStarting;
	Breach afOrder;   // macro at or below infinity
	Breach afClamped; // a position the plug-in's clamps change
	// Mean of the four corner gains over the centre gain, for every plane.
	Range lscCornerToCentre;
	Breach lscCentreBelowCorners; // the centre not below every corner, in any plane
	// Steps against the fall-off from the centre, in any plane: more than the warning count
	// warns, more than the maximum fails.
	std::optional<int> lscMaxNonMonotone, lscWarnNonMonotone;
	// Largest relative difference between mirrored points, in any plane.
	Grades lscSymmetry;
	// Where a plane's minimum lies, as a fraction of the way from the centre to a corner.
	std::optional<double> lscMaxOffCentre;
	Breach lscTransposed; // a plane that reads clearly better with the grid's sides swapped
	// Spread of a plane's ratio to plane 0 over its mean, point by point.
	Grades lscProportion;
	std::array<bool, otp::kBlockCount> required{};
	// The lot's acceptance gate, when the limits file gives one.
	std::optional<Acceptance> acceptance;

	static Limits defaults();
};

} // namespace velqa::tools
