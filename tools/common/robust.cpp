#include "tools/common/robust.h"

#include <cmath>

namespace velqa::tools {

std::optional<double> scaledMad(const BinnedDistribution &d)
{
	const std::optional<double> median = d.percentile(50);
	if (!median)
		return std::nullopt;
	const std::size_t bins = d.bins();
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
		seen += d.countAt(takeRight ? right : left - 1);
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
	d.forEachCount([&](std::size_t k, std::uint64_t c) {
		const double g = std::floor((d.value(k) - lo) / width);
		if (g < 0)
			out.below += c;
		else if (g >= double(groups))
			out.above += c;
		else
			out.counts[std::size_t(g)] += c;
	});
	return out;
}

} // namespace velqa::tools
