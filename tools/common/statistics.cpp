#include "tools/common/statistics.h"

#include <algorithm>

namespace velqa::tools {

std::optional<double> BinnedDistribution::percentile(double p) const
{
	if (n_ == 0)
		return std::nullopt;
	// Nearest rank: the smallest value with at least p % of the values at or below it.
	const double exact = std::ceil(std::clamp(p, 0.0, 100.0) / 100.0 * double(n_));
	const std::uint64_t rank = std::max<std::uint64_t>(1, std::uint64_t(exact));
	std::uint64_t seen = 0;
	for (std::size_t k = 0; k < counts_.size(); ++k) {
		seen += counts_[k];
		if (seen >= rank)
			return value(k);
	}
	return value(counts_.size() - 1);
}

std::vector<std::uint64_t> BinnedDistribution::regroup(double lo, double hi,
                                                       std::size_t groups) const
{
	std::vector<std::uint64_t> out(groups, 0);
	const double width = (hi - lo) / double(groups);
	for (std::size_t k = 0; k < counts_.size(); ++k) {
		if (counts_[k] == 0)
			continue;
		const double g = std::floor((value(k) - lo) / width);
		const std::size_t at = g < 0                 ? 0
		                       : g >= double(groups) ? groups - 1
		                                             : std::size_t(g);
		out[at] += counts_[k];
	}
	return out;
}

std::optional<double> cpk(const Moments &m, std::optional<double> lower,
                          std::optional<double> upper)
{
	if ((!lower && !upper) || m.count() < 2 || !(m.stddev() > 0))
		return std::nullopt;
	const double spread = 3 * m.stddev();
	double best = std::numeric_limits<double>::infinity();
	if (upper)
		best = std::min(best, (*upper - m.mean()) / spread);
	if (lower)
		best = std::min(best, (m.mean() - *lower) / spread);
	return best;
}

} // namespace velqa::tools
