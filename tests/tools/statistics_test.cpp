// The lot's statistics, against values worked out by hand.

#include <cmath>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/random_merge.h"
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

TEST(TopK, KeepsTheHighestAndTheLowestIndexOfEqualScores)
{
	// Items by index 1 to 6; "d" (index 4) and "b" (index 2) tie at 5, and come in reversed.
	const std::tuple<double, std::uint64_t, const char *> items[] = {
		{ 5, 4, "d" }, { 1, 1, "a" }, { 3, 3, "c" },
		{ 0, 5, "e" }, { 5, 2, "b" }, { 4, 6, "f" }
	};
	tools::TopK<std::string> top(3);
	for (const auto &[score, index, name] : items)
		top.add(score, index, name);
	ASSERT_EQ(top.items().size(), 3u);
	EXPECT_EQ(top.items()[0].item, "b");
	EXPECT_EQ(top.items()[1].item, "d");
	EXPECT_EQ(top.items()[2].item, "f");
	EXPECT_FALSE(top.wants(4, 7)) << "a tie with the last kept loses to its lower index";
	EXPECT_TRUE(top.wants(4, 5));
	EXPECT_TRUE(top.wants(4.5, 9));

	// Any split merged in any order keeps the same three.
	tools::TopK<std::string> odd(3), even(3);
	for (const auto &[score, index, name] : items)
		(index % 2 ? odd : even).add(score, index, name);
	even.merge(odd);
	ASSERT_EQ(even.items().size(), 3u);
	for (std::size_t i = 0; i < 3; ++i)
		EXPECT_EQ(even.items()[i].item, top.items()[i].item);
}

TEST(Moments, MergedAgreeWithOnePassWithinTheBound)
{
	// Values far from zero with a small spread (where the merge loses most), split at random
	// points into up to 64 parts merged in a random order and grouping.
	std::mt19937_64 random(21);
	std::normal_distribution<double> normal(1e4, 3.0);
	std::vector<double> values(100000);
	for (double &x : values)
		x = normal(random);
	Moments whole;
	for (double x : values)
		whole.add(x);
	for (int trial = 0; trial < 20; ++trial) {
		SCOPED_TRACE(trial);
		std::vector<Moments> parts(1 + random() % 64);
		for (double x : values)
			parts[random() % parts.size()].add(x);
		const Moments m = mergedAtRandom(std::move(parts), random);
		EXPECT_EQ(m.count(), whole.count());
		EXPECT_EQ(m.min(), whole.min());
		EXPECT_EQ(m.max(), whole.max());
		const double scale = std::max(std::abs(whole.min()), std::abs(whole.max()));
		EXPECT_NEAR(m.mean(), whole.mean(), 1e-12 * scale);
		EXPECT_NEAR(m.stddev(), whole.stddev(), 1e-9 * whole.stddev() + 1e-12 * scale);
	}
	Moments empty;
	empty.merge(whole);
	EXPECT_EQ(empty.mean(), whole.mean());
	whole.merge(Moments{});
	EXPECT_EQ(empty.stddev(), whole.stddev());
}

TEST(BinnedDistribution, MergedIsTheOnePassAndCostsOnlyTheTouchedPages)
{
	// 65,536 codes: the values crowd two pages; outside values count at both edges.
	BinnedDistribution whole(0, 1, 65536), a(0, 1, 65536), b(0, 1, 65536);
	const std::int64_t keys[] = { 300, 301, 301, 511, 512, -4, 70000, 300 };
	for (std::size_t i = 0; i < std::size(keys); ++i) {
		whole.addKey(keys[i]);
		(i % 3 ? a : b).addKey(keys[i]);
	}
	a.merge(b);
	EXPECT_EQ(a.count(), whole.count());
	EXPECT_EQ(a.below(), 1u);
	EXPECT_EQ(a.above(), 1u);
	for (double p : { 0.0, 20.0, 50.0, 70.0, 100.0 })
		EXPECT_EQ(a.percentile(p), whole.percentile(p)) << p;
	for (std::size_t k : { 0, 300, 301, 511, 512, 65535 })
		EXPECT_EQ(a.countAt(k), whole.countAt(k)) << k;
	// Pages 0, 1, 2 and 255 touched: four pages of 256 counts, not 65,536 counts.
	EXPECT_LT(a.bytes(), 4 * 256 * 8 + 256 * sizeof(void *) + 1);
	const BinnedDistribution copy = a;
	EXPECT_EQ(copy.countAt(301), 2u);
}

} // namespace
} // namespace velqa::test
