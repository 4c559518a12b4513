#pragma once
// Robust location and spread of binned values, and the part of a distribution a figure shows:
// one outlying value (a code of 65535, a deviation from a golden code of 0) moves the mean, the
// standard deviation and the extremes without bound, but neither the median, the median
// absolute deviation, nor quantiles near the ends.

#include <cstdint>
#include <optional>
#include <vector>

#include "tools/common/statistics.h"

namespace velqa::tools {

// The median absolute deviation is scaled by this factor, 1 / the normal distribution's 75th
// percentile, so that for normally distributed values it estimates the standard deviation.
inline constexpr double kMadScale = 1.482602218505602;

// The median absolute deviation from the median times kMadScale: the nearest-rank median of
// |value - median| over the bins' values, exact for codes, to one step otherwise. None without
// values.
std::optional<double> scaledMad(const BinnedDistribution &d);

// The counts of the bins whose values lie in [lo, hi), in `groups` equal groups, and how many
// values lie below and above that range.
struct Regrouped {
	std::vector<std::uint64_t> counts;
	std::uint64_t below = 0, above = 0;
};
Regrouped regroupWithin(const BinnedDistribution &d, double lo, double hi, std::size_t groups);

} // namespace velqa::tools
