#include "tools/common/lsc_figure.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/common/lsc_figure_geometry.h"
#include "tools/common/tool_error.h"

namespace velqa::tools::figure {

using namespace lsc_geometry;

namespace {

int cellSize(const Grid &g)
{
	return std::clamp(int(kMaxPanelSide) / std::max(g.cols, g.rows), 2, 22);
}

} // namespace

LscScale lscScaleFromName(const std::string &name)
{
	if (name == "shared")
		return LscScale::Shared;
	if (name == "plane")
		return LscScale::Plane;
	if (name == "falloff")
		return LscScale::Falloff;
	throw ToolError("--lsc-scale " + name + ": must be shared, plane or falloff");
}

std::array<std::string, otp::lsc::kPlanes> planeNamesFromList(const std::string &list)
{
	std::array<std::string, otp::lsc::kPlanes> names;
	std::size_t start = 0;
	for (int k = 0; k < otp::lsc::kPlanes; ++k) {
		const std::size_t comma = list.find(',', start);
		if ((comma == std::string::npos) != (k == otp::lsc::kPlanes - 1))
			break;
		names[k] = list.substr(start, comma == std::string::npos ? comma : comma - start);
		if (names[k].empty() || names[k].size() > 24)
			break;
		if (k == otp::lsc::kPlanes - 1)
			return names;
		start = comma + 1;
	}
	// Counted in bytes, as said: a character beyond ASCII takes two to four.
	throw ToolError("--plane-names " + list +
	                ": must be four names of 1 to 24 bytes separated by commas, plane 0 "
	                "first, such as R,Gr,Gb,B");
}

std::vector<int> tablesDifferingFromFirst(const LensShadingFigure &f)
{
	std::vector<int> out;
	for (int t = 1; t < int(f.tables.size()); ++t)
		if (std::memcmp(&f.tables[t], &f.tables[0], sizeof(LscTable)) != 0)
			out.push_back(t);
	return out;
}

const LscLayout::Panel &LscLayout::panel(int table, int plane) const
{
	for (const Panel &p : panels)
		if (p.table == table && p.plane == plane)
			return p;
	throw ToolError("the figure draws no plane " + std::to_string(plane) + " of table " +
	                std::to_string(table));
}

LscLayout layoutLensShading(const LensShadingFigure &f)
{
	if (f.grid.cols <= 0 || f.grid.rows <= 0 || f.grid.points() != otp::lsc::kPoints)
		throw ToolError("a lens-shading figure needs a grid of " +
		                std::to_string(otp::lsc::kPoints) + " points");
	LscLayout l;
	l.tablesDrawn.push_back(0);
	for (int t : tablesDifferingFromFirst(f))
		l.tablesDrawn.push_back(t);

	const int cell = cellSize(f.grid);
	const double cellsW = f.grid.cols * cell, cellsH = f.grid.rows * cell;
	const bool perPlane = f.scale == LscScale::Plane;
	const double unitW = kRowTicks + cellsW + (perPlane ? kPlaneBar : kPanelGap);
	const double unitH = kPanelLabel + kColumnTicks + cellsH + kPanelGap;
	const double blockW = 2 * unitW + (perPlane ? 0 : kSharedBar);
	const double heading = l.tablesDrawn.size() > 1 ? kTableHeading : 0;
	const double blockH = heading + 2 * unitH;

	double y = kMargin + kHeader;
	for (int t : l.tablesDrawn) {
		const double top = y + heading;
		for (int k = 0; k < otp::lsc::kPlanes; ++k) {
			const double ux = kMargin + (k % 2) * unitW, uy = top + (k / 2) * unitH;
			LscLayout::Panel p{ t,
				            k,
				            { std::round(ux + kRowTicks),
				              std::round(uy + kPanelLabel + kColumnTicks), cellsW,
				              cellsH },
				            double(cell) };
			l.panels.push_back(p);
			if (perPlane)
				l.colourBars.push_back(
				        { p.cells.right() + 10, p.cells.y, kBarWidth, cellsH });
		}
		if (!perPlane) {
			const LscLayout::Panel &first = l.panels[l.panels.size() - 4];
			const LscLayout::Panel &last = l.panels.back();
			l.colourBars.push_back({ kMargin + 2 * unitW, first.cells.y, kBarWidth,
			                         last.cells.bottom() - first.cells.y });
		}
		y += blockH;
	}
	l.profiles = { kMargin + blockW, kMargin + kHeader, kProfileWidth,
		       std::max(360.0, std::min(blockH, 560.0)) };
	l.width = int(std::ceil(l.profiles.right() + kMargin));
	l.height = int(std::ceil(std::max(y, l.profiles.bottom()) + kFooter + kMargin));
	return l;
}

} // namespace velqa::tools::figure
