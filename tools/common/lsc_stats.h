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
