#include "tools/common/lsc_stats.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tools/common/text_format.h"
#include "tools/common/tool_error.h"

namespace velqa::tools {

namespace {

// Largest relative difference between mirrored points, left/right or top/bottom.
// A reading that never needs to stop early.
constexpr auto kWhole = [](double) { return false; };

// The relative difference of two mirrored points, 0 where both are 0.
double mirroredDifference(double a, double b)
{
	const double scale = std::max(std::fabs(a), std::fabs(b));
	return scale > 0 ? std::fabs(a - b) / scale : 0;
}

#if defined(__SSE2__)
// The two floats at `two`, as doubles.
__m128d twoAsDoubles(const float *two)
{
	return _mm_cvtps_pd(
	        _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(two))));
}
#endif

// The largest of `worst` and mirroredDifference(a[i], b[i]) for i below n. Where the target has
// SSE2, two pairs at a time: the order the pairs are taken in does not matter, as a difference
// that is not a number (of a NaN or an infinity) counts for nothing either way.
double worstOfPairs(const float *a, const float *b, int n, double worst)
{
	int i = 0;
#if defined(__SSE2__)
	const __m128d sign = _mm_set1_pd(-0.0), zero = _mm_setzero_pd();
	__m128d most = zero;
	for (; i + 2 <= n; i += 2) {
		const __m128d x = twoAsDoubles(a + i), y = twoAsDoubles(b + i);
		// maxpd gives its second operand where either is NaN, as std::max(|x|, |y|) gives
		// |y| where y is not (and a scale of NaN where x is: no difference, as below).
		const __m128d scale = _mm_max_pd(_mm_andnot_pd(sign, x), _mm_andnot_pd(sign, y));
		const __m128d d = _mm_div_pd(_mm_andnot_pd(sign, _mm_sub_pd(x, y)), scale);
		most = _mm_max_pd(_mm_and_pd(d, _mm_cmpgt_pd(scale, zero)), most); // NaN: kept out
	}
	double lanes[2];
	_mm_storeu_pd(lanes, most);
	worst = std::max({ worst, lanes[0], lanes[1] });
#endif
	for (; i < n; ++i)
		worst = std::max(worst, mirroredDifference(a[i], b[i]));
	return worst;
}

// The largest relative difference between mirrored points, left against right or top against
// bottom. It only grows row by row: a caller that needs no more once it reaches some value
// says so with `enough`, and gets the part that reached it.
template <typename Enough = decltype(kWhole)>
double asymmetry(const Plane &p, const Grid &g, bool leftRight, Enough enough = kWhole)
{
	// Each mirrored pair once: the difference is the same from either side, and the middle
	// row or column is its own mirror.
	double worst = 0;
	if (leftRight) {
		std::array<float, otp::lsc::kPoints> mirrored;
		const int half = g.cols / 2;
		for (int r = 0; r < g.rows && !enough(worst); ++r) {
			const float *row = p.data() + g.at(r, 0);
			for (int c = 0; c < half; ++c)
				mirrored[std::size_t(c)] = row[g.cols - 1 - c];
			worst = worstOfPairs(row, mirrored.data(), half, worst);
		}
	} else {
		for (int r = 0, mr = g.rows - 1; r < mr && !enough(worst); ++r, --mr)
			worst = worstOfPairs(p.data() + g.at(r, 0), p.data() + g.at(mr, 0), g.cols,
			                     worst);
	}
	return worst;
}

// The place of the first of the smallest points of the plane, as std::min_element finds it (a
// NaN is never the smallest, but for one in the first place, which none is below).
int lowestPoint(const Plane &p, int points)
{
	int k = 0;
#if defined(__SSE2__)
	// The smallest four at a time, then the first place that holds it: minps gives its
	// second operand where either is NaN, so a NaN of the plane is passed over.
	if (p[0] == p[0]) {
		__m128 lowest = _mm_set1_ps(p[0]);
		for (; k + 4 <= points; k += 4)
			lowest = _mm_min_ps(_mm_loadu_ps(p.data() + k), lowest);
		float lanes[4];
		_mm_storeu_ps(lanes, lowest);
		float least = std::min({ lanes[0], lanes[1], lanes[2], lanes[3] });
		for (int i = k; i < points; ++i)
			least = std::min(least, p[std::size_t(i)]);
		const __m128 wanted = _mm_set1_ps(least);
		for (k = 0; k + 4 <= points; k += 4)
			if (const int at = _mm_movemask_ps(
			            _mm_cmpeq_ps(_mm_loadu_ps(p.data() + k), wanted)))
				return k + __builtin_ctz(unsigned(at));
		for (; k < points; ++k)
			if (p[std::size_t(k)] == least)
				return k;
		return 0; // (none: the smallest is a value of the plane)
	}
#endif
	int i = 0;
	float lowest = p[0];
	for (k = 1; k < points; ++k)
		if (p[std::size_t(k)] < lowest) {
			lowest = p[std::size_t(k)];
			i = k;
		}
	return i;
}

// How far the minimum of the plane lies from the centre, as a fraction of the half-diagonal.
double minimumOffCentre(const Plane &p, const Grid &g)
{
	const int i = lowestPoint(p, g.points());
	const double dr = (i / g.cols - (g.rows - 1) / 2.0) / ((g.rows - 1) / 2.0);
	const double dc = (i % g.cols - (g.cols - 1) / 2.0) / ((g.cols - 1) / 2.0);
	return std::sqrt((dr * dr + dc * dc) / 2.0);
}

double symmetryScore(double leftRight, double topBottom, int breaks)
{
	// Lower is better. Sixteen breaks weigh as much as a relative difference of 1: 0.05 + 0.03 + 4
	// / 16 = 0.33.
	return leftRight + topBottom + double(breaks) / 16.0;
}

// How much lower a plane must score read the other way round to be taken as transposed.
constexpr double kClearlyBetter = 0.02;

// The score of the plane read as grid `g`, when that reads clearly better than its own score
// `own`; none otherwise. Every part of the score is at least zero, so the rounded sum is at
// least each part: once one part alone settles it, the reading is given up. Read the wrong
// way round, a plane settles it within a row or two.
std::optional<double> clearlyBetterScore(const Plane &p, const Grid &g, double own)
{
	const auto settled = [own](double part) { return !(part + kClearlyBetter < own); };
	const int breaks = monotoneBreaks(p, g, kMonotoneTolerance);
	if (settled(double(breaks) / 16.0))
		return std::nullopt;
	const double leftRight = asymmetry(p, g, true, settled);
	if (settled(leftRight))
		return std::nullopt;
	const double topBottom = asymmetry(p, g, false, settled);
	const double score = symmetryScore(leftRight, topBottom, breaks);
	if (settled(score))
		return std::nullopt;
	return score;
}

// Offset of a parabola's vertex through (-1, a), (0, b), (1, c) from 0, within half a step.
double vertexOffset(double a, double b, double c)
{
	const double curvature = a - 2 * b + c;
	// Written as a negation so that NaN also ends here, along with flat or downward curves that
	// have no lowest point. For 12, 10, 11 the curvature is 3 and the offset 0.5 * 1 / 3, about
	// 0.17 towards the 11.
	if (!(curvature > 0))
		return 0;
	return std::clamp(0.5 * (a - c) / curvature, -0.5, 0.5);
}

} // namespace

int monotoneBreaks(const Plane &p, const Grid &g, double tolerance)
{
	const int cr = g.rows / 2, cc = g.cols / 2;
	int breaks = 0;
	const int dirs[8][2] = { { 0, 1 }, { 0, -1 }, { 1, 0 },  { -1, 0 },
		                 { 1, 1 }, { 1, -1 }, { -1, 1 }, { -1, -1 } };
	// The steps to the edge, as each direction's row and column allow.
	const auto room = [](int d, int at, int size) {
		return d > 0 ? size - 1 - at : d < 0 ? at : INT_MAX;
	};
	for (const auto &d : dirs) {
		const int steps = std::min(room(d[0], cr, g.rows), room(d[1], cc, g.cols));
		const int stride = d[0] * g.cols + d[1];
		const float *at = p.data() + g.at(cr, cc);
		for (int i = 0; i < steps; ++i, at += stride)
			if (at[stride] < double(at[0]) * (1.0 - tolerance))
				++breaks;
	}
	return breaks;
}

GridPoint opticalCentre(const std::array<Plane, otp::lsc::kPlanes> &planes, const Grid &g)
{
	// The four planes' gains at each point, summed in plane order, every point side by side.
	std::array<double, otp::lsc::kPoints> sums;
	std::size_t i = 0;
#if defined(__SSE2__)
	for (; i + 2 <= sums.size(); i += 2) {
		__m128d s = _mm_setzero_pd();
		for (const Plane &p : planes)
			s = _mm_add_pd(s, twoAsDoubles(p.data() + i));
		_mm_storeu_pd(sums.data() + i, s);
	}
#endif
	for (; i < sums.size(); ++i) {
		double s = 0;
		for (const Plane &p : planes)
			s += p[i];
		sums[i] = s;
	}
	const auto sum = [&](int r, int c) { return sums[std::size_t(g.at(r, c))]; };
	int best = 0;
	double lowest = sums[0];
	for (int i = 1; i < g.points(); ++i)
		if (sums[std::size_t(i)] < lowest) {
			lowest = sums[std::size_t(i)];
			best = i;
		}
	const int r = best / g.cols, c = best % g.cols;
	double x = c, y = r;
	if (c > 0 && c < g.cols - 1)
		x += vertexOffset(sum(r, c - 1), lowest, sum(r, c + 1));
	if (r > 0 && r < g.rows - 1)
		y += vertexOffset(sum(r - 1, c), lowest, sum(r + 1, c));
	return { x - (g.cols - 1) / 2.0, y - (g.rows - 1) / 2.0 };
}

std::optional<Grid> makeGrid(unsigned long long cols, unsigned long long rows)
{
	constexpr unsigned long long points = otp::lsc::kPoints;
	// Both sides are bounded before they are multiplied, so the product is at most 221 * 221 and
	// cannot wrap round. 221x1 fails for its single row.
	if (cols < 2 || rows < 2 || cols > points || rows > points || cols * rows != points)
		return std::nullopt;
	return Grid{ int(cols), int(rows) };
}

std::string gridName(const Grid &grid)
{
	return std::to_string(grid.cols) + "x" + std::to_string(grid.rows);
}

Grid parseGrid(const std::string &text)
{
	// Each side is at most three digits long: anything longer is no side of a 221-point grid,
	// and refusing it here keeps the numbers small.
	const auto side = [](std::string_view digits, unsigned long long &value) {
		if (digits.empty() || digits.size() > 3)
			return false;
		value = 0;
		for (char c : digits) {
			if (c < '0' || c > '9')
				return false;
			value = value * 10 + unsigned(c - '0');
		}
		return true;
	};
	const std::string_view t = text;
	const std::size_t x = t.find_first_of("xX");
	unsigned long long cols = 0, rows = 0;
	std::optional<Grid> grid;
	if (x != std::string_view::npos && side(t.substr(0, x), cols) &&
	    side(t.substr(x + 1), rows))
		grid = makeGrid(cols, rows);
	if (!grid)
		throw ToolError("--grid '" + std::string(text) + "': must be COLSxROWS with " +
		                std::to_string(otp::lsc::kPoints) +
		                " points and at least 2 of each, " + gridName(Grid{}) + " or " +
		                gridName(Grid{ Grid{}.rows, Grid{}.cols }));
	return *grid;
}

namespace {

// The figures of planeStats but the extremes, which take a pass over the whole plane.
PlaneStats planePoints(const Plane &p, const Grid &g)
{
	PlaneStats s;
	s.centre = p[g.at(g.rows / 2, g.cols / 2)];
	s.corners = { p[g.at(0, 0)], p[g.at(0, g.cols - 1)], p[g.at(g.rows - 1, 0)],
		      p[g.at(g.rows - 1, g.cols - 1)] };
	const float mean = (s.corners[0] + s.corners[1] + s.corners[2] + s.corners[3]) / 4.0f;
	s.falloff = s.centre != 0 ? mean / s.centre : 0.0f;
	return s;
}

} // namespace

PlaneStats planeStats(const Plane &p, const Grid &g)
{
	PlaneStats s = planePoints(p, g);
	const auto [lo, hi] = std::minmax_element(p.begin(), p.begin() + g.points());
	s.min = *lo;
	s.max = *hi;
	return s;
}

LensShadingShape lensShadingShape(const std::array<Plane, otp::lsc::kPlanes> &planes, const Grid &g)
{
	LensShadingShape out;
	out.rectangular = g.cols != g.rows;
	out.transposed = Grid{ g.rows, g.cols };
	for (int k = 0; k < otp::lsc::kPlanes; ++k) {
		const Plane &p = planes[k];
		const PlaneStats s = planePoints(p, g);
		PlaneShape &shape = out.planes[k];
		shape.centre = s.centre;
		shape.falloff = s.falloff;
		shape.lowestCorner = *std::min_element(s.corners.begin(), s.corners.end());
		shape.breaks = monotoneBreaks(p, g);
		shape.leftRight = asymmetry(p, g, true);
		shape.topBottom = asymmetry(p, g, false);
		shape.offCentre = minimumOffCentre(p, g);
		if (out.rectangular) {
			const std::optional<double> better = clearlyBetterScore(
			        p, out.transposed,
			        symmetryScore(shape.leftRight, shape.topBottom, shape.breaks));
			shape.transposedBetter = better.has_value();
			shape.transposedScore = better.value_or(0);
		}
	}

	// Each plane against plane 0, point by point: a constant ratio means the planes agree.
	// The ratios are divided out first, side by side (a point of plane 0 at zero gives one that
	// is passed over), and only then summed in order.
	for (int k = 1; k < otp::lsc::kPlanes; ++k) {
		std::array<float, otp::lsc::kPoints> ratios;
		for (std::size_t i = 0; i < ratios.size(); ++i)
			ratios[i] = planes[k][i] / planes[0][i];
		double sum = 0, sum2 = 0;
		int n = 0;
		for (int i = 0; i < g.points(); ++i) {
			if (planes[0][i] == 0)
				continue;
			const double r = ratios[std::size_t(i)];
			sum += r;
			sum2 += r * r;
			++n;
		}
		const double mean = n ? sum / n : 0;
		out.planes[k].ratioToFirst = mean;
		out.planes[k].ratioSpread =
		        n && mean ? std::sqrt(std::max(0.0, sum2 / n - mean * mean)) / mean : 1.0;
	}
	return out;
}

} // namespace velqa::tools
