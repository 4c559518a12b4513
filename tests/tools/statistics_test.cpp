// The lot's statistics, against values worked out by hand.

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "tools/common/statistics.h"

namespace velqa::test {
namespace {

using tools::BinnedDistribution;
using tools::Moments;

TEST(Moments, MeanSpreadAndExtremes)
{
	// 2, 4, 4, 4, 5, 5, 7, 9: mean 5, squared deviations sum to 32, sample variance 32/7.
	Moments m;
	for (double x : { 2, 4, 4, 4, 5, 5, 7, 9 })
		m.add(x);
	EXPECT_EQ(m.count(), 8u);
	EXPECT_DOUBLE_EQ(m.mean(), 5.0);
	EXPECT_DOUBLE_EQ(m.stddev(), std::sqrt(32.0 / 7.0));
	EXPECT_EQ(m.min(), 2.0);
	EXPECT_EQ(m.max(), 9.0);
}

TEST(Moments, StaysExactFarFromZero)
{
	// A large offset ruins the sum-of-squares formula in double; Welford's update keeps it.
	Moments m;
	for (double x : { 1e9 + 4, 1e9 + 7, 1e9 + 13, 1e9 + 16 })
		m.add(x);
	EXPECT_DOUBLE_EQ(m.mean(), 1e9 + 10);
	EXPECT_NEAR(m.stddev(), std::sqrt(90.0 / 3.0), 1e-6);
}

TEST(BinnedDistribution, NearestRankPercentiles)
{
	// Codes 1 to 10, one bin each: the p-th percentile is the ceil(p/10)-th code.
	BinnedDistribution d(0, 1, 16);
	for (int k = 10; k >= 1; --k)
		d.addKey(k);
	struct Case {
		double p, expected;
	};
	for (Case c : { Case{ 0, 1 }, Case{ 1, 1 }, Case{ 10, 1 }, Case{ 11, 2 }, Case{ 50, 5 },
	                Case{ 95, 10 }, Case{ 100, 10 } }) {
		SCOPED_TRACE(c.p);
		EXPECT_EQ(d.percentile(c.p).value(), c.expected);
	}
	EXPECT_FALSE(BinnedDistribution(0, 1, 4).percentile(50));
}

TEST(BinnedDistribution, FineBinsAndTheEdges)
{
	// Steps of 0.01 from -1: 0.123 falls in the bin of 0.12; values beyond count at the edges.
	BinnedDistribution d(-1, 0.01, 201);
	d.addValue(0.123);
	EXPECT_NEAR(d.percentile(50).value(), 0.12, 1e-12);
	d.addValue(-5);
	d.addValue(7);
	EXPECT_EQ(d.outside(), 2u);
	EXPECT_NEAR(d.percentile(1).value(), -1.0, 1e-12);
	EXPECT_NEAR(d.percentile(100).value(), 1.0, 1e-12);
	EXPECT_EQ(d.count(), 3u);

	const auto groups = d.regroup(-1, 1, 4);
	EXPECT_EQ(groups, (std::vector<std::uint64_t>{ 1, 0, 1, 1 }));
}

TEST(Cpk, AgainstOneAndTwoLimits)
{
	// 400, 500, 600: mean 500, sample standard deviation 100.
	Moments m;
	for (double x : { 400, 500, 600 })
		m.add(x);
	EXPECT_DOUBLE_EQ(tools::cpk(m, 200, 1400).value(), 1.0);          // (500 - 200) / 300
	EXPECT_DOUBLE_EQ(tools::cpk(m, std::nullopt, 650).value(), 0.5);  // (650 - 500) / 300
	EXPECT_DOUBLE_EQ(tools::cpk(m, 560, std::nullopt).value(), -0.2); // mean below the limit
	EXPECT_FALSE(tools::cpk(m, std::nullopt, std::nullopt));

	Moments flat;
	flat.add(3);
	flat.add(3);
	EXPECT_FALSE(tools::cpk(flat, 0, 5)) << "no spread, no capability figure";
}

TEST(TopK, KeepsTheHighestAndTheEarliestOfEqualScores)
{
	tools::TopK<std::string> top(3);
	const std::pair<double, const char *> items[] = { { 1, "a" }, { 5, "b" }, { 3, "c" },
		                                          { 5, "d" }, { 0, "e" }, { 4, "f" } };
	for (const auto &[score, name] : items)
		top.add(score, name);
	ASSERT_EQ(top.items().size(), 3u);
	EXPECT_EQ(top.items()[0].item, "b");
	EXPECT_EQ(top.items()[1].item, "d");
	EXPECT_EQ(top.items()[2].item, "f");
	EXPECT_FALSE(top.wants(4));
	EXPECT_TRUE(top.wants(4.5));
}

} // namespace
} // namespace velqa::test
