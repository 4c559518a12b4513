/*
 * Draws the lens-shading figure onto a Canvas and returns the finished file's bytes.
 * renderLensShading takes positions from layoutLensShading, writes the header lines, finds the
 * value range for the colours, then draws panels with their colour bars, the centre profiles and
 * the footer. Heatmaps, ranges and profiles all read their values through Shown, so the choice
 * between stored gain and percent of centre is made in one place and they cannot disagree. Colour
 * bars are taken from the layout in the order it appended them.
 */
#include <algorithm>
#include <cmath>

#include "tools/common/extent.h"
#include "tools/common/figure_canvas.h"
#include "tools/common/lsc_figure.h"
#include "tools/common/lsc_figure_geometry.h"

namespace velqa::tools::figure {

using namespace lsc_geometry;

namespace {

// Fill for cells without a finite value, which have no place on the colour ramp.
const Rgb kNoValue{ 0.80, 0.80, 0.80 };

std::string planeLabel(const LensShadingFigure &f, int k)
{
	std::string label = "plane " + std::to_string(k);
	if (!f.planeNames[k].empty())
		label += " (" + f.planeNames[k] + ")";
	return label;
}

// Joins numbers as in a sentence: {1, 2, 3} gives "1, 2 and 3", {1, 3} gives "1 and 3", and a
// single number stands alone.
std::string listOf(const std::vector<int> &tables)
{
	std::string out;
	for (std::size_t i = 0; i < tables.size(); ++i)
		out += (i == 0                   ? ""
		        : i + 1 == tables.size() ? " and "
		                                 : ", ") +
		       std::to_string(tables[i]);
	return out;
}

// The value a cell shows: the stored gain, or the gain in percent of the plane's centre.
struct Shown {
	// Held by reference, so a Shown must not outlive the figure it reads.
	const LensShadingFigure &f;
	double at(int table, int plane, int point) const
	{
		const Plane &p = f.tables[table][plane];
		const double v = p[point];
		if (f.scale != LscScale::Falloff)
			return v;
		const double centre = p[f.grid.at(f.grid.rows / 2, f.grid.cols / 2)];
		// A centre of 400 and a point of 800 give 200 percent. A centre that is zero or not finite
		// allows no percentage, so the whole plane becomes NAN and panel draws its cells as having
		// no value.
		return centre != 0 && std::isfinite(centre) ? 100.0 * v / centre : NAN;
	}
};

const char *unitOf(LscScale s)
{
	return s == LscScale::Falloff ? "% of the plane's centre" : "stored gain code";
}

void colourBar(Canvas &c, const Rect &bar, const Extent &s, const std::string &unit)
{
	// Top is high, as on the profiles' axis. The ramp is linear between its stops, and so is
	// a gradient through the same stops.
	cairo_t *cr = c.cr();
	// The gradient line runs from the bottom of the bar to its top, so stop 0 is the low end,
	// matching s.position, which is measured up from the bottom for the ticks below.
	cairo_pattern_t *ramp = cairo_pattern_create_linear(0, bar.bottom(), 0, bar.y);
	for (int i = 0; i <= kRampStops; ++i) {
		const Rgb colour = rampColour(double(i) / kRampStops);
		cairo_pattern_add_color_stop_rgb(ramp, double(i) / kRampStops, colour.r, colour.g,
		                                 colour.b);
	}
	cairo_rectangle(cr, bar.x, bar.y, bar.w, bar.h);
	cairo_set_source(cr, ramp);
	cairo_fill(cr);
	// The context holds its own reference to the source pattern, so this releases only the one
	// from creation.
	cairo_pattern_destroy(ramp);
	c.stroke(bar, kBlack, 0.8);
	// With no values there is nothing to number, and the bar stays an outlined ramp without ticks
	// or unit.
	if (s.empty())
		return;
	// A flat plane has hi equal to lo and gets one tick at that value. Otherwise the number of
	// ticks asked for grows with height: a bar of 286 pixels asks for 286 / 36 = 7.
	const auto ticks = s.hi > s.lo ? niceTicks(s.lo, s.hi, std::max(2, int(bar.h / 36)))
	                               : std::vector<double>{ s.lo };
	const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : 1;
	double widest = 0;
	for (double v : ticks) {
		const double y = bar.bottom() - s.position(v) * bar.h;
		c.line(bar.right(), y, bar.right() + 4, y, kBlack, 1);
		const std::string label = tickLabel(v, step);
		widest = std::max(widest, c.textWidth(label, 10));
		c.text(bar.right() + 6, y, label, 10, HAlign::Left, VAlign::Middle);
	}
	// The unit starts beyond the widest tick label, so it has to be drawn after the loop has
	// measured them all.
	c.text(bar.right() + 10 + widest, bar.y + bar.h / 2, unit, 10.5, HAlign::Centre,
	       VAlign::Top, kBlack, false, true);
}

// Which column or row numbers to write: every one where they fit, else round steps.
int labelStep(int count, double cell, double labelSpace)
{
	// Cells of 22 pixels with 16 needed per label give step 1. Cells of 2 pixels give step 10, the
	// first whose 20 pixels suffice, if the grid has more than 5 points that way. A step that
	// reaches count leaves only label 0.
	for (int step : { 1, 2, 4, 5, 10, 20, 25, 50, 100 })
		if (step * cell >= labelSpace || step >= count)
			return step;
	return 100;
}

void panel(Canvas &c, const LensShadingFigure &f, const LscLayout::Panel &p, const Extent &s)
{
	const Grid &g = f.grid;
	const Shown shown{ f };
	const Rect &r = p.cells;

	// Label, and the plane's centre and range in the stored code.
	c.text(r.x, r.y - kColumnTicks - 4, planeLabel(f, p.plane), 12.5, HAlign::Left,
	       VAlign::Bottom, kBlack, true);
	// These figures come straight from the table and not through Shown, so they stay in the stored
	// code even when the colours show percent.
	const PlaneStats st = planeStats(f.tables[p.table][p.plane], g);
	c.text(r.right(), r.y - kColumnTicks - 4,
	       "centre " + number(st.centre, 6) + ", min " + number(st.min, 6) + ", max " +
	               number(st.max, 6),
	       10, HAlign::Right, VAlign::Bottom, kGrey);

	for (int row = 0; row < g.rows; ++row)
		for (int col = 0; col < g.cols; ++col) {
			const double v = shown.at(p.table, p.plane, g.at(row, col));
			const Rect cell = p.cellAt(row, col);
			// Tested before the ramp is consulted, since NAN or infinity has no position on the
			// scale. The diagonal line tells such a cell from one that merely has a greyish
			// colour.
			if (!std::isfinite(v)) {
				c.fill(cell, kNoValue);
				c.line(cell.x, cell.y, cell.right(), cell.bottom(), kGrey, 1);
				continue;
			}
			c.fill(cell, rampColour(s.position(v)));
		}
	c.stroke(r, kBlack, 1);

	// Column numbers above, row numbers left, every cell ticked.
	const int colStep = labelStep(g.cols, p.cell, 16), rowStep = labelStep(g.rows, p.cell, 12);
	for (int col = 0; col < g.cols; ++col) {
		const double x = r.x + (col + 0.5) * p.cell;
		c.line(x, r.y - 3, x, r.y, kBlack, 0.8);
		if (col % colStep == 0)
			c.text(x, r.y - 4, std::to_string(col), 9.5, HAlign::Centre,
			       VAlign::Bottom);
	}
	for (int row = 0; row < g.rows; ++row) {
		const double y = r.y + (row + 0.5) * p.cell;
		c.line(r.x - 3, y, r.x, y, kBlack, 0.8);
		if (row % rowStep == 0)
			c.text(r.x - 5, y, std::to_string(row), 9.5, HAlign::Right, VAlign::Middle);
	}
	c.text(r.x - kRowTicks + 2, r.y + r.h / 2, "row", 10.5, HAlign::Centre, VAlign::Top, kGrey,
	       false, true);
	c.text(r.right() + 3, r.y - 4, "col", 9.5, HAlign::Left, VAlign::Bottom, kGrey);

	// Grid point 0, the first value stored: its cell outlined and a triangle pointing at it
	// from the corner outside.
	const Rect first = p.cellAt(0, 0);
	// A white outline inside a black one stands out on both dark and light fills. Both are drawn
	// after the cells and the panel's frame, which would otherwise cover them.
	c.stroke({ first.x + 1, first.y + 1, first.w - 2, first.h - 2 }, kWhite, 2);
	c.stroke({ first.x, first.y, first.w, first.h }, kBlack, 1.2);
	cairo_t *cr = c.cr();
	cairo_set_source_rgb(cr, 0, 0, 0);
	cairo_move_to(cr, r.x - 1, r.y - 1);
	cairo_line_to(cr, r.x - 13, r.y - 5);
	cairo_line_to(cr, r.x - 5, r.y - 13);
	cairo_close_path(cr);
	cairo_fill(cr);
}

LinePlot profiles(const LensShadingFigure &f)
{
	const Grid &g = f.grid;
	// The same centre point as in Shown and planeStats, so in percent mode the row and column
	// curves both pass through 100 at x = 0 where the centre is usable.
	const int cr = g.rows / 2, cc = g.cols / 2;
	const Shown shown{ f };
	LinePlot p;
	p.title = "Centre row " + std::to_string(cr) + " (solid), centre column " +
	          std::to_string(cc) + " (dashed)";
	p.xLabel = "grid steps from the centre point";
	p.yLabel = f.scale == LscScale::Falloff ? "% of the plane's centre" : "stored gain code";
	for (int k = 0; k < otp::lsc::kPlanes; ++k) {
		Series row{ planeLabel(f, k) + ", row", {}, {} };
		Series col{ planeLabel(f, k) + ", column", {}, {} };
		// A plane's two curves share a colour and differ only in the dashes, which the title
		// explains.
		row.colour = col.colour = k;
		col.dashed = true;
		for (int c = 0; c < g.cols; ++c) {
			// Positions count from the centre so that rows and columns of different length line
			// up: on a 17x13 grid the row runs from -8 to 8 and the column from -6 to 6.
			row.x.push_back(c - cc);
			// Only table 0 is profiled, even when further tables are drawn as heatmaps.
			row.y.push_back(shown.at(0, k, g.at(cr, c)));
		}
		for (int r = 0; r < g.rows; ++r) {
			col.x.push_back(r - cr);
			col.y.push_back(shown.at(0, k, g.at(r, cc)));
		}
		p.series.push_back(std::move(row));
		p.series.push_back(std::move(col));
	}
	return p;
}

} // namespace

std::string renderLensShading(const LensShadingFigure &f, Format format)
{
	const LscLayout l = layoutLensShading(f);
	Canvas c(format, l.width, l.height);
	const Shown shown{ f };

	const std::string title =
	        !f.title.empty()
	                ? f.title
	                : "Lens shading of " + (f.source.empty() ? "the module" : f.source) +
	                          ", module ID " + (f.moduleId.empty() ? "unknown" : f.moduleId);
	c.text(kMargin, kMargin, title, 17, HAlign::Left, VAlign::Top, kBlack, true);

	// The layout puts table 0 first in tablesDrawn in all cases, so skipping one element leaves
	// the tables that differ.
	const std::vector<int> differing(l.tablesDrawn.begin() + 1, l.tablesDrawn.end());
	std::string tables;
	if (differing.empty()) {
		tables = "Tables 1 to 3 are identical to table 0, which is drawn.";
	} else {
		// If only table 2 differs, same is {1, 3} and the line reads "Table 2 differs from table 0
		// and is drawn below it; tables 1 and 3 are identical to table 0."
		std::vector<int> same;
		for (int t = 1; t < int(f.tables.size()); ++t)
			if (std::find(differing.begin(), differing.end(), t) == differing.end())
				same.push_back(t);
		tables =
		        std::string(differing.size() > 1 ? "Tables " : "Table ") +
		        listOf(differing) + (differing.size() > 1 ? " differ" : " differs") +
		        " from table 0 and " + (differing.size() > 1 ? "are" : "is") +
		        " drawn below it" +
		        (same.empty() ? std::string(".")
		                      : "; " + std::string(same.size() > 1 ? "tables " : "table ") +
		                                listOf(same) + (same.size() > 1 ? " are" : " is") +
		                                " identical to table 0.");
	}
	const char *scale = f.scale == LscScale::Shared
	                            ? "Colour: the stored gain code, one scale for all planes."
	                    : f.scale == LscScale::Plane
	                            ? "Colour: the stored gain code, each plane on its own scale."
	                            : "Colour: each point in percent of its plane's centre point, "
	                              "one scale for all planes.";
	c.text(kMargin, kMargin + 26, tables, 12, HAlign::Left, VAlign::Top,
	       differing.empty() ? kBlack : kLimitColour, !differing.empty());
	c.text(kMargin, kMargin + 44,
	       std::string(scale) + " Grid " + std::to_string(f.grid.cols) + " columns x " +
	               std::to_string(f.grid.rows) + " rows.",
	       12, HAlign::Left, VAlign::Top);

	// One range over all drawn tables, so that a colour means the same value in each of them.
	// Tables left out equal table 0 and could not widen it.
	Extent all;
	for (int t : l.tablesDrawn)
		for (int k = 0; k < otp::lsc::kPlanes; ++k)
			for (int i = 0; i < f.grid.points(); ++i)
				all.add(shown.at(t, k, i));
	std::size_t bar = 0;
	for (std::size_t i = 0; i < l.panels.size(); ++i) {
		const LscLayout::Panel &p = l.panels[i];
		if (p.plane == 0 && l.tablesDrawn.size() > 1)
			c.text(kMargin, p.cells.y - kPanelLabel - kColumnTicks - 4,
			       "table " + std::to_string(p.table), 13, HAlign::Left, VAlign::Bottom,
			       kBlack, true);
		Extent s = all;
		// On separate scales the common range is dropped and rebuilt from this plane alone, so
		// colours can no longer be compared between panels.
		if (f.scale == LscScale::Plane) {
			s = Extent{};
			for (int j = 0; j < f.grid.points(); ++j)
				s.add(shown.at(p.table, p.plane, j));
		}
		panel(c, f, p, s);
		// The layout made one bar per panel for separate scales and otherwise one per table,
		// reached here after plane 3. Both conditions must change together, or bar would point at
		// another panel's bar or past the end.
		if (f.scale == LscScale::Plane || p.plane == 3)
			colourBar(c, l.colourBars[bar++], s, unitOf(f.scale));
	}

	drawLinePlot(c, l.profiles, profiles(f));

	// Undoes the sum that gave the height: the footer begins 8 pixels into the kFooter strip above
	// the bottom margin.
	const double fy = l.height - kMargin - kFooter + 8;
	c.text(kMargin, fy,
	       "The triangle and the outlined cell mark grid point 0, the first value stored. Row "
	       "numbers run down, column numbers to the right.",
	       11, HAlign::Left, VAlign::Top, kGrey);
	c.text(kMargin, fy + 16,
	       "Plane k is the k-th plane of the block as stored, channel_gain[k] in the record.",
	       11, HAlign::Left, VAlign::Top, kGrey);
	return c.finish(title);
}

} // namespace velqa::tools::figure
