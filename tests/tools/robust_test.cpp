// Robust statistics of binned values, against values worked out by hand.

#include <gtest/gtest.h>

#include "tools/common/robust.h"

namespace velqa::test {
namespace {

using tools::BinnedDistribution;

TEST(ScaledMad, IgnoresTheOutlierTheStandardDeviationFollows)
{
	struct Case {
		const char *name;
		std::vector<int> codes;
		double mad; // before scaling
	};
	const Case cases[] = {
		// Median 3; deviations 2 1 0 1 97, sorted 0 1 1 2 97: the third is 1.
		{ "outlier above", { 1, 2, 3, 4, 100 }, 1 },
		// Median 50 (the third of five); deviations 49 48 0 46 47: the third sorted is 47.
		{ "median far from the others", { 1, 2, 50, 96, 97 }, 47 },
		// Six values, nearest rank: median 4 (the third); deviations 3 2 0 0 1 3 -> 0 0 1 ..
		{ "ties at the median", { 1, 2, 4, 4, 5, 7 }, 1 },
		{ "one value", { 9 }, 0 },
		// Equal distances below and above: the walk takes both.
		{ "symmetric", { 8, 10, 12, 10, 10 }, 0 },
		{ "spread symmetric", { 6, 8, 10, 12, 14 }, 2 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		BinnedDistribution d(0, 1, 128);
		for (int k : c.codes)
			d.addKey(k);
		EXPECT_NEAR(tools::scaledMad(d).value(), c.mad * tools::kMadScale, 1e-9);
	}
	EXPECT_FALSE(tools::scaledMad(BinnedDistribution(0, 1, 4)));
}

TEST(ScaledMad, OnFineBinsIsExactToAStep)
{
	// Steps of 0.01 from -1: values 0.10, 0.20, 0.30 and one far outside the grid, counted at
	// its last bin (1.00): median 0.20, deviations 0.1 0 0.1 0.8: the second sorted is 0.1.
	BinnedDistribution d(-1, 0.01, 201);
	for (double v : { 0.101, 0.201, 0.301, 1e6 })
		d.addValue(v);
	EXPECT_NEAR(tools::scaledMad(d).value(), 0.1 * tools::kMadScale, 1e-9);
}

TEST(RegroupWithin, CountsWhatFallsOutsideApart)
{
	BinnedDistribution d(0, 1, 100);
	for (int k : { 0, 9, 10, 11, 19, 20, 50, 99 })
		d.addKey(k);
	// Groups [10, 15) and [15, 20): 10, 11 and 19 inside; 0 and 9 below; 20, 50, 99 above.
	const tools::Regrouped r = tools::regroupWithin(d, 10, 20, 2);
	EXPECT_EQ(r.counts, (std::vector<std::uint64_t>{ 2, 1 }));
	EXPECT_EQ(r.below, 2u);
	EXPECT_EQ(r.above, 3u);
}

} // namespace
} // namespace velqa::test
