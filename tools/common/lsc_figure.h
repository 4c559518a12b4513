#pragma once
// The lens-shading figure: the four planes of a shading table as heatmaps on the grid, with
// their row and column numbers, the first grid point marked, a colour bar in the stored gain
// code (or in percent of each plane's centre), and the centre row and column of every plane
// in one line plot beside them. A person reads off it an off-centre lens, a hot corner, planes
// in the wrong order, or a grid stored transposed or flipped.

#include <array>
#include <string>
#include <vector>

#include "host/counts.h"
#include "tools/common/figure.h"
#include "tools/common/lsc_stats.h"

namespace velqa::tools::figure {

enum class LscScale {
	Shared,  // one colour scale over all planes, in the stored gain code
	Plane,   // each plane its own scale, in the stored gain code
	Falloff, // each plane in percent of its centre point, one scale over all
};

// "shared", "plane" or "falloff"; throws ToolError on any other word.
LscScale lscScaleFromName(const std::string &name);

// Four names separated by commas ("R,Gr,Gb,B"), plane 0 first; throws ToolError otherwise.
std::array<std::string, otp::lsc::kPlanes> planeNamesFromList(const std::string &list);

using LscTable = std::array<Plane, otp::lsc::kPlanes>;

struct LensShadingFigure {
	std::string source;   // the dump's file name
	std::string moduleId; // as the module information shows it; empty when unknown
	// When set, the title in place of "Lens shading of <source>, module ID <moduleId>", for
	// planes that are not one module's (a lot's mean).
	std::string title;
	std::array<LscTable, host::kLscTables> tables{};
	Grid grid;
	std::array<std::string, otp::lsc::kPlanes> planeNames; // empty: known by position only
	LscScale scale = LscScale::Shared;
};

// Where the figure puts its parts, in pixels of the PNG (points of an SVG or PDF).
struct LscLayout {
	struct Panel {
		int table, plane;
		Rect cells; // the heatmap, `cell` on a side per grid point, row 0 at the top
		double cell;
		Rect cellAt(int row, int col) const
		{
			return { cells.x + col * cell, cells.y + row * cell, cell, cell };
		}
	};
	int width = 0, height = 0;
	std::vector<int> tablesDrawn; // table 0, then each table that differs from it
	std::vector<Panel> panels;    // table by table, plane 0 to 3
	std::vector<Rect> colourBars;
	Rect profiles;

	const Panel &panel(int table, int plane) const;
};

// The tables that differ from table 0, value by value.
std::vector<int> tablesDifferingFromFirst(const LensShadingFigure &f);

LscLayout layoutLensShading(const LensShadingFigure &f);

// The file's bytes. The SVG's <title> is the figure's title; its <desc> holds its texts.
std::string renderLensShading(const LensShadingFigure &f, Format format);

} // namespace velqa::tools::figure
