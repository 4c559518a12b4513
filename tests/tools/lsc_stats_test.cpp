// The lens-shading shape figures and the optical centre against a plain reading of their
// definitions, point by point, on planes of every kind of value a plane's float can hold.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tools/common/lsc_stats.h"

namespace velqa::test {
namespace {

using tools::Grid;
using tools::Plane;

// The largest relative difference of mirrored points, one pair after another; a difference that
// is not a number counts for nothing, as std::max leaves it out.
double plainAsymmetry(const Plane &p, const Grid &g, bool leftRight)
{
	const auto difference = [](double a, double b) {
		const double scale = std::max(std::fabs(a), std::fabs(b));
		return scale > 0 ? std::fabs(a - b) / scale : 0;
	};
	double worst = 0;
	for (int r = 0; r < g.rows; ++r)
		for (int c = 0; c < g.cols; ++c) {
			const int mr = leftRight ? r : g.rows - 1 - r,
			          mc = leftRight ? g.cols - 1 - c : c;
			if (leftRight ? c < mc : r < mr)
				worst = std::max(worst, difference(p[g.at(r, c)], p[g.at(mr, mc)]));
		}
	return worst;
}

double plainOffCentre(const Plane &p, const Grid &g)
{
	const int i = int(std::min_element(p.begin(), p.begin() + g.points()) - p.begin());
	const double dr = (i / g.cols - (g.rows - 1) / 2.0) / ((g.rows - 1) / 2.0);
	const double dc = (i % g.cols - (g.cols - 1) / 2.0) / ((g.cols - 1) / 2.0);
	return std::sqrt((dr * dr + dc * dc) / 2.0);
}

// The lowest sum of the four planes, a parabola through it and its neighbours along each axis.
tools::GridPoint plainOpticalCentre(const std::array<Plane, 4> &planes, const Grid &g)
{
	const auto sum = [&](int r, int c) {
		double s = 0;
		for (const Plane &p : planes)
			s += p[std::size_t(g.at(r, c))];
		return s;
	};
	const auto offset = [](double a, double b, double c) {
		const double curvature = a - 2 * b + c;
		return curvature > 0 ? std::clamp(0.5 * (a - c) / curvature, -0.5, 0.5) : 0.0;
	};
	int br = 0, bc = 0;
	for (int r = 0; r < g.rows; ++r)
		for (int c = 0; c < g.cols; ++c)
			if (sum(r, c) < sum(br, bc)) {
				br = r;
				bc = c;
			}
	double x = bc, y = br;
	if (bc > 0 && bc < g.cols - 1)
		x += offset(sum(br, bc - 1), sum(br, bc), sum(br, bc + 1));
	if (br > 0 && br < g.rows - 1)
		y += offset(sum(br - 1, bc), sum(br, bc), sum(br + 1, bc));
	return { x - (g.cols - 1) / 2.0, y - (g.rows - 1) / 2.0 };
}

// Plane k against plane 0: the mean of the ratios where plane 0 is not zero, summed in order.
std::pair<double, double> plainRatio(const Plane &first, const Plane &plane, int points)
{
	double sum = 0, sum2 = 0;
	int n = 0;
	for (int i = 0; i < points; ++i)
		if (first[std::size_t(i)] != 0) {
			const double r = plane[std::size_t(i)] / first[std::size_t(i)];
			sum += r;
			sum2 += r * r;
			++n;
		}
	const double mean = n ? sum / n : 0;
	return { mean, n && mean ? std::sqrt(std::max(0.0, sum2 / n - mean * mean)) / mean : 1.0 };
}

// Planes of lens-shading words, and the same with what no word gives: zeros, ties, negative
// values and zeros, NaN and infinities, at random places (the first included).
std::array<Plane, 4> randomPlanes(std::mt19937 &random, int kind)
{
	std::uniform_int_distribution<int> word(0, kind == 0 ? 1023 : 40);
	std::uniform_int_distribution<int> odd(0, 14);
	constexpr float kOdd[] = { 0.0f,
		                   -0.0f,
		                   -3.5f,
		                   std::numeric_limits<float>::quiet_NaN(),
		                   std::numeric_limits<float>::infinity(),
		                   -std::numeric_limits<float>::infinity(),
		                   1e-40f };
	std::array<Plane, 4> planes{};
	for (Plane &p : planes)
		for (float &v : p) {
			v = float(word(random));
			if (kind == 2 && odd(random) < 7)
				v = kOdd[odd(random) % 7];
		}
	return planes;
}

// Planes of words with one odd value (a NaN, an infinity, a zero) at place `at` of every plane.
std::array<Plane, 4> planesWithOneOdd(std::mt19937 &random, int at, float odd)
{
	std::array<Plane, 4> planes = randomPlanes(random, 0);
	for (Plane &p : planes)
		p[std::size_t(at)] = odd;
	return planes;
}

TEST(LscShape, AgreesWithAPlainReadingOnEveryKindOfPlane)
{
	std::mt19937 random(2027);
	const auto same = [](double a, double b) { return a == b || (a != a && b != b); };
	std::vector<std::array<Plane, 4>> cases;
	for (int kind = 0; kind < 3; ++kind)
		for (int round = 0; round < 300; ++round)
			cases.push_back(randomPlanes(random, kind));
	for (const float odd : { std::numeric_limits<float>::quiet_NaN(),
	                         -std::numeric_limits<float>::infinity(), 0.0f })
		for (int at = 0; at < int(Plane{}.size()); ++at)
			cases.push_back(planesWithOneOdd(random, at, odd));
	for (const Grid g : { Grid{}, Grid{ Grid{}.rows, Grid{}.cols } })
		for (std::size_t c = 0; c < cases.size(); ++c) {
			SCOPED_TRACE(testing::Message() << tools::gridName(g) << " case " << c);
			const std::array<Plane, 4> &planes = cases[c];
			const tools::LensShadingShape shape = tools::lensShadingShape(planes, g);
			const tools::GridPoint centre = tools::opticalCentre(planes, g),
			                       plain = plainOpticalCentre(planes, g);
			EXPECT_PRED2(same, centre.x, plain.x);
			EXPECT_PRED2(same, centre.y, plain.y);
			for (std::size_t k = 0; k < planes.size(); ++k) {
				const tools::PlaneShape &s = shape.planes[k];
				EXPECT_EQ(s.leftRight, plainAsymmetry(planes[k], g, true));
				EXPECT_EQ(s.topBottom, plainAsymmetry(planes[k], g, false));
				EXPECT_PRED2(same, s.offCentre, plainOffCentre(planes[k], g));
				if (k == 0)
					continue;
				const auto [mean, spread] =
				        plainRatio(planes[0], planes[k], g.points());
				EXPECT_PRED2(same, s.ratioToFirst, mean);
				EXPECT_PRED2(same, s.ratioSpread, spread);
			}
		}
}

} // namespace
} // namespace velqa::test
