#pragma once
// Lens-shading planes seen as grids: summary figures and plausibility checks.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "otp/layout.h"

namespace velqa::tools {

struct Grid {
	int cols = 17;
	int rows = 13;
	int points() const { return cols * rows; }
	int at(int row, int col) const { return row * cols + col; }
};

// A grid of `cols` by `rows` points when it holds the 221 points of a plane and has at least two
// columns and two rows (a centre, four distinct corners, a fall-off to walk): 17x13 or 13x17.
// The product is checked without overflow, for any two numbers.
std::optional<Grid> makeGrid(unsigned long long cols, unsigned long long rows);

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
// Up to this many steps a plane is still taken as falling off monotonically (with a warning).
inline constexpr int kMaxMonotoneBreaks = 2;
// The gain rises from the centre to the corners: their mean gain over the centre's.
inline constexpr double kMinCornerToCentre = 1.0;

// Steps against the fall-off, walking from the centre outward along the centre row and column
// and the diagonals, each as a fraction of the gain there.
int monotoneBreaks(const Plane &plane, const Grid &grid, double tolerance = kMonotoneTolerance);

// Where the gain of the four planes together is lowest, to a fraction of a grid step (a
// parabola through the lowest point and its two neighbours, along each axis), as columns and
// rows from the grid's centre.
struct GridPoint {
	double x = 0, y = 0;
};
GridPoint opticalCentre(const std::array<Plane, 4> &planes, const Grid &grid);

enum class Level { Pass, Warn, Fail };
const char *levelName(Level level);

struct Finding {
	std::string name;
	Level level;
	std::string detail;
};

// Centre below corners, monotone fall-off, left/right and top/bottom symmetry, a likely
// flipped or transposed grid, and the four planes in proportion.
std::vector<Finding> checkLensShading(const std::array<Plane, 4> &planes, const Grid &grid);

} // namespace velqa::tools
