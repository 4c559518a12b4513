// Capability: against published textbook results typed in as data, and the properties that
// make it mergeable. The independent computation over generated lots is capability_numpy.py.

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tools/common/capability.h"

namespace velqa::test {
namespace {

using tools::capabilityIndex;
using tools::Spread;
using tools::Subgroups;

// Published worked examples of the index and its 95 % interval by Bissell's approximation,
// from summary statistics, with the digits the source prints.
TEST(Capability, PublishedWorkedExamples)
{
	struct Case {
		const char *source;
		double mean, sigma;
		std::uint64_t n;
		std::optional<double> lower, upper;
		double index, low, high, digits;
	};
	// The index is given as a summary figure in the first two: a mean and sigma that give it
	// exactly stand in (one-sided, upper limit 3 * index above the mean, sigma 1).
	const Case cases[] = {
		// Montgomery, Introduction to Statistical Quality Control, section 8.3, the
		// example of an interval for Cpk from a sample of n = 20: Cpk 1.33,
		// 0.88 <= Cpk <= 1.78.
		{ "Montgomery, Cpk from n = 20", 0, 1, 20, {}, 3 * 1.33, 1.33, 0.88, 1.78, 0.005 },
		// Quality Digest, May 2000, "The last word" (qualitydigest.com/may00/html/
		// lastword.html): Cpk 1.15 from n = 45, 95 % between 0.89 and 1.41.
		{ "Quality Digest May 2000", 0, 1, 45, {}, 3 * 1.15, 1.15, 0.89, 1.41, 0.005 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.source);
		const auto r =
		        capabilityIndex(c.mean, c.sigma, c.n, double(c.n - 1), c.lower, c.upper);
		ASSERT_TRUE(r);
		EXPECT_NEAR(r->index, c.index, c.digits);
		EXPECT_NEAR(r->low, c.low, c.digits);
		EXPECT_NEAR(r->high, c.high, c.digits);
		EXPECT_TRUE(r->oneSided);
	}
	// Montgomery, section 8.3, the stable process with USL 62, LSL 38, n = 20, s = 1.75,
	// centred (worked also at wizedu.com/questions/1595352): Cp = 24 / 10.5 = 2.29; centred,
	// Cpk equals Cp.
	const auto centred = capabilityIndex(50, 1.75, 20, 19, 38, 62);
	ASSERT_TRUE(centred);
	EXPECT_NEAR(centred->index, 2.29, 0.005);
	EXPECT_FALSE(centred->oneSided);
	// The nearer limit decides: LSL 50, USL 60, mean 55.5, s 0.9 gives min(4.5, 5.5) / 2.7.
	const auto offCentre = capabilityIndex(55.5, 0.9, 35, 34, 50, 60);
	ASSERT_TRUE(offCentre);
	EXPECT_DOUBLE_EQ(offCentre->index, 4.5 / 2.7);
}

TEST(Capability, NoneWhereItMeansNothing)
{
	const std::uint64_t few = tools::kMinCapabilityValues - 1;
	EXPECT_FALSE(capabilityIndex(0, 1, 100, 99, {}, {})) << "no limit";
	EXPECT_FALSE(capabilityIndex(0, 1, few, double(few - 1), 0, 10)) << "too few values";
	EXPECT_TRUE(capabilityIndex(0, 1, few + 1, double(few), -3, 10));
	EXPECT_FALSE(capabilityIndex(0, 0, 100, 99, -3, 3)) << "no spread";
	EXPECT_FALSE(capabilityIndex(0, 1, 100, 0, -3, 3)) << "no degrees of freedom";

	// One module a day, every day: no subgroup has a spread, so no Cpk, but a Ppk.
	Subgroups s;
	for (int day = 0; day < 50; ++day)
		s.add(std::uint64_t(day), day % 7);
	EXPECT_TRUE(s.ppk(-10, 20));
	EXPECT_FALSE(s.cpk(-10, 20));
}

// A drift between days: every day's values are the same spread around a mean that moves.
// The pooled spread is the days' own, the overall one holds the drift, so Cpk > Ppk; by hand:
// within a day values -1, 0, 1 (s = 1), days at 0, 3, 6, 9.
TEST(Capability, DriftSeparatesCpkFromPpk)
{
	Subgroups s;
	for (int day = 0; day < 4; ++day)
		for (int i = 0; i < 3; ++i)
			s.add(std::uint64_t(day), 3.0 * day + (i - 1));
	// Overall: mean 4.5; squared deviations 4 * 2 within plus 3 * (4.5^2 * 2 + 1.5^2 * 2).
	const double overallM2 = 8 + 3 * (2 * 20.25 + 2 * 2.25);
	EXPECT_DOUBLE_EQ(s.overall().mean, 4.5);
	EXPECT_NEAR(s.overall().m2, overallM2, 1e-12);
	EXPECT_DOUBLE_EQ(s.pooledM2(), 8);
	EXPECT_DOUBLE_EQ(s.pooledDof(), 8);
	const auto ppk = s.ppk({}, 20);
	const auto cpk = s.cpk({}, 20);
	ASSERT_TRUE(ppk && cpk);
	EXPECT_NEAR(ppk->index, (20 - 4.5) / (3 * std::sqrt(overallM2 / 11)), 1e-12);
	EXPECT_NEAR(cpk->index, (20 - 4.5) / 3, 1e-12);
	EXPECT_EQ(cpk->n, 12u);
	EXPECT_EQ(cpk->dof, 8);
	// Bissell's half-width with the pooled degrees of freedom.
	EXPECT_NEAR(cpk->high - cpk->index,
	            tools::kCapabilityZ95 * std::sqrt(1.0 / 108 + cpk->index * cpk->index / 16),
	            1e-12);
}

// Split at random and merged in any order, the subgroups equal one pass: the same kept keys
// and left-out count exactly, moments within a few units in the last place. Enough keys to
// pass the bound, so that the left-out rule is merged too.
TEST(Capability, MergeEqualsOnePass)
{
	std::mt19937_64 random(23);
	std::vector<std::pair<std::uint64_t, double>> values;
	std::uniform_int_distribution<std::uint64_t> key(0, Subgroups::kMaxSubgroups * 3 / 2);
	std::normal_distribution<double> value(1000, 5);
	for (int i = 0; i < 20000; ++i)
		values.emplace_back(key(random), value(random));

	Subgroups whole;
	for (const auto &[k, x] : values)
		whole.add(k, x);
	ASSERT_GT(whole.leftOut(), 0u);
	ASSERT_EQ(whole.entries().size(), Subgroups::kMaxSubgroups);

	for (int trial = 0; trial < 4; ++trial) {
		SCOPED_TRACE(trial);
		std::vector<Subgroups> parts(5);
		std::uniform_int_distribution<std::size_t> part(0, parts.size() - 1);
		for (const auto &[k, x] : values)
			parts[part(random)].add(k, x);
		std::shuffle(parts.begin(), parts.end(), random);
		// ((p0 + p1) + (p2 + (p3 + p4))): a tree, not a chain.
		parts[0].merge(parts[1]);
		parts[3].merge(parts[4]);
		parts[2].merge(parts[3]);
		parts[0].merge(parts[2]);
		const Subgroups &m = parts[0];
		EXPECT_EQ(m.leftOut(), whole.leftOut());
		EXPECT_EQ(m.cutoff(), whole.cutoff());
		EXPECT_EQ(m.overall().n, whole.overall().n);
		EXPECT_NEAR(m.overall().mean, whole.overall().mean, 1e-12 * 1000);
		EXPECT_NEAR(m.overall().m2, whole.overall().m2, 1e-10 * whole.overall().m2);
		ASSERT_EQ(m.entries().size(), whole.entries().size());
		for (std::size_t i = 0; i < m.entries().size(); ++i) {
			const auto &a = m.entries()[i], &b = whole.entries()[i];
			ASSERT_EQ(a.key, b.key);
			ASSERT_EQ(a.spread.n, b.spread.n);
			EXPECT_NEAR(a.spread.mean, b.spread.mean, 1e-12 * 1000);
			EXPECT_NEAR(a.spread.m2, b.spread.m2, 1e-10 * (1 + b.spread.m2));
		}
	}
}

TEST(Capability, RestoreRefusesWhatNoWriterKeeps)
{
	Spread one;
	one.add(1);
	Subgroups s;
	EXPECT_TRUE(s.restore(one, { { 1, one }, { 2, one } }, 0, UINT64_MAX));
	EXPECT_FALSE(s.restore(one, { { 2, one }, { 1, one } }, 0, UINT64_MAX)) << "unsorted";
	EXPECT_FALSE(s.restore(one, { { 1, one }, { 1, one } }, 0, UINT64_MAX)) << "twice";
	EXPECT_FALSE(s.restore(one, { { 5, one } }, 3, 5)) << "at the cutoff";
	std::vector<Subgroups::Entry> many(Subgroups::kMaxSubgroups + 1);
	for (std::size_t i = 0; i < many.size(); ++i)
		many[i] = { i, one };
	EXPECT_FALSE(s.restore(one, many, 0, UINT64_MAX)) << "past the bound";
}

} // namespace
} // namespace velqa::test
