#pragma once
// The smallest and largest of the finite values seen: the one min/max accumulator of the
// tools' figures (a limits file's bounds are a Range, tools/model/limits.h).

#include <algorithm>
#include <cmath>

namespace velqa::tools {

struct Extent {
	double lo = INFINITY, hi = -INFINITY;

	void add(double v)
	{
		if (std::isfinite(v)) {
			lo = std::min(lo, v);
			hi = std::max(hi, v);
		}
	}
	bool empty() const { return !(lo <= hi); }
	// Where v lies from lo (0) to hi (1); the middle when there is no width.
	double position(double v) const { return hi > lo ? (v - lo) / (hi - lo) : 0.5; }
	// An extent that can be drawn: something on each side of a single value, `pad` of the
	// width added on each side of a wider one, 0 to 1 when nothing was seen.
	void settle(double pad)
	{
		if (empty()) {
			lo = 0;
			hi = 1;
		} else if (lo == hi) {
			const double d = std::max(std::fabs(lo) * 0.05, 1.0);
			lo -= d;
			hi += d;
		} else {
			const double d = (hi - lo) * pad;
			lo -= d;
			hi += d;
		}
	}
};

} // namespace velqa::tools
