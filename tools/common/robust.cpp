#include "tools/common/robust.h"

#include <cmath>

namespace velqa::tools {

std::optional<double> scaledMad(const BinnedDistribution &d)
{
	const std::optional<double> median = d.percentile(50);
	if (!median)
		return std::nullopt;
	const std::vector<std::uint32_t> &counts = d.counts();
	const std::size_t bins = counts.size();
	// The median's own key, then outward: each step takes the nearer of the next key below
	// and above, so the deviations come in ascending order without sorting.
	std::size_t right = std::size_t(std::llround((*median - d.value(0)) / d.step()));
	std::size_t left = right; // the next key below is left - 1
	const std::uint64_t rank =
	        std::max<std::uint64_t>(1, std::uint64_t(std::ceil(0.5 * double(d.count()))));
	std::uint64_t seen = 0;
	for (;;) {
		const bool hasLeft = left > 0, hasRight = right < bins;
		if (!hasLeft && !hasRight)
			break;
		const double dl = hasLeft ? *median - d.value(left - 1) : INFINITY;
		const double dr = hasRight ? d.value(right) - *median : INFINITY;
		const bool takeRight = dr <= dl;
		seen += counts[takeRight ? right : left - 1];
		if (seen >= rank)
			return kMadScale * (takeRight ? dr : dl);
		if (takeRight)
			++right;
		else
			--left;
	}
	return 0.0;
}

Regrouped regroupWithin(const BinnedDistribution &d, double lo, double hi, std::size_t groups)
{
	Regrouped out;
	out.counts.assign(groups, 0);
	const double width = (hi - lo) / double(groups);
	const std::vector<std::uint32_t> &counts = d.counts();
	for (std::size_t k = 0; k < counts.size(); ++k) {
		if (counts[k] == 0)
			continue;
		const double g = std::floor((d.value(k) - lo) / width);
		if (g < 0)
			out.below += counts[k];
		else if (g >= double(groups))
			out.above += counts[k];
		else
			out.counts[std::size_t(g)] += counts[k];
	}
	return out;
}

} // namespace velqa::tools
