#pragma once
// Lens-shading planes seen as grids: summary figures and plausibility checks.

#include <array>
#include <optional>
#include <string>

#include "otp/layout.h"

namespace velqa::tools {

struct Grid {
	int cols = otp::lsc::kGridCols;
	int rows = otp::lsc::kGridRows;
	int points() const { return cols * rows; }
	int at(int row, int col) const { return row * cols + col; }
};

// A grid of `cols` by `rows` points when it holds the 221 points of a plane and has at least two
// columns and two rows (a centre, four distinct corners, a fall-off to walk): 17x13 or 13x17.
// The product is checked without overflow, for any two numbers.
std::optional<Grid> makeGrid(unsigned long long cols, unsigned long long rows);

// "COLSxROWS", as parseGrid reads it.
std::string gridName(const Grid &grid);

// "COLSxROWS" (digits, an "x" and digits, nothing else) naming such a grid; throws ToolError
// otherwise.
Grid parseGrid(const std::string &text);

using Plane = std::array<float, otp::lsc::kPoints>;

struct PlaneStats {
	float min = 0, max = 0, centre = 0;
	std::array<float, 4> corners{}; // top left, top right, bottom left, bottom right
	float falloff = 0;              // mean corner gain over centre gain
};

PlaneStats planeStats(const Plane &plane, const Grid &grid);

// A step against the fall-off counts when the gain drops by more than this fraction.
inline constexpr double kMonotoneTolerance = 0.01;

// Steps against the fall-off, walking from the centre outward along the centre row and column
// and the diagonals, each as a fraction of the gain there.
int monotoneBreaks(const Plane &plane, const Grid &grid, double tolerance = kMonotoneTolerance);

// Where the gain of the four planes together is lowest, to a fraction of a grid step (a
// parabola through the lowest point and its two neighbours, along each axis), as columns and
// rows from the grid's centre.
struct GridPoint {
	double x = 0, y = 0;
};
GridPoint opticalCentre(const std::array<Plane, otp::lsc::kPlanes> &planes, const Grid &grid);

// The shape of each plane, for the judge's plausibility checks.
struct PlaneShape {
	float centre = 0, lowestCorner = 0;
	float falloff = 0; // as PlaneStats gives it
	int breaks = 0;                      // steps against the fall-off
	double leftRight = 0, topBottom = 0; // largest relative difference between mirrored points
	double offCentre = 0; // where the minimum lies, as a fraction of the half-diagonal
	// For a grid that is not square: whether the plane reads clearly better with the grid's
	// sides swapped, and its score so when it does (0 when it does not).
	double transposedScore = 0;
	bool transposedBetter = false;
	// Against plane 0, point by point: the mean ratio and its spread over the mean (plane 0
	// itself: 0).
	double ratioToFirst = 0, ratioSpread = 0;
};

struct LensShadingShape {
	std::array<PlaneShape, otp::lsc::kPlanes> planes{};
	bool rectangular = false;
	Grid transposed;
};

LensShadingShape lensShadingShape(const std::array<Plane, otp::lsc::kPlanes> &planes,
                                  const Grid &grid);

} // namespace velqa::tools
