// The lens-shading figure, checked by where a reader sees things: modules built with the tool's
// own `build`, run through velqa-host and the plug-in, and the drawn PNG read back cell by cell
// against the figure's layout; the words an SVG carries.

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/tools/figure_pixels.h"
#include "tests/support/scratch_dir.h"
#include "tests/tools/tool_runner.h"
#include "tools/common/figure_canvas.h"
#include "tools/common/lsc_figure.h"
#include "tools/common/tool_error.h"

namespace velqa::test {
namespace {

namespace fs = std::filesystem;
using namespace velqa::tools::figure;
using nlohmann::json;
using velqa::tools::Grid;
using velqa::tools::ToolError;

// Gains by plane, row and column on a grid, plane 0 first.
using Gains = std::array<std::vector<int>, 4>;

// Fixture for the tests that go through the command-line tools. `build` turns gains into a dump
// file, `draw` turns a dump into picture bytes, and both keep their files in one scratch
// directory, so a name used twice in a test overwrites the earlier file.
class LscFigure : public testing::Test {
protected:
	// Returns the tool's exit status and replaces `*err` with what it wrote to stderr, on success
	// too, so that callers can print it beside a failed expectation.
	int run(const char *tool, const std::vector<std::string> &args, std::string *err)
	{
		const Result r = runTool(dir, tool, args);
		*err = r.err;
		return r.status;
	}

	// Builds a module whose lens-shading planes hold `gains`, with the given module ID.
	std::string build(const Gains &gains, const std::string &name,
	                  const json &id = json::array({ 8, 7, 6, 5, 4, 3, 2, 1 }))
	{
		// Autofocus within its limit, so that the host finds the module sound.
		json description = {
			{ "module_info", { { "mid", 9 }, { "id", id } } },
			{ "autofocus", { { "infinity", 100 }, { "macro", 400 } } },
			{ "lens_shading",
			  { { "planes", { gains[0], gains[1], gains[2], gains[3] } } } }
		};
		// The stem is visible in the result: a dump built as "named module" is titled "named
		// module.bin" in the figure, which the SVG test looks for.
		const fs::path desc = dir / (name + ".json"), dump = dir / (name + ".bin");
		std::ofstream(desc) << description.dump();
		std::string err;
		// EXPECT rather than ASSERT, because a fatal assertion needs a function returning void.
		// After a failure the path is still returned and the test runs on.
		EXPECT_EQ(0,
		          run(VELQA_OTP_BIN, { "build", desc.string(), "-o", dump.string() }, &err))
		        << err;
		return dump.string();
	}

	// Draws a dump's lens shading with velqa-host and returns the file's bytes.
	std::string draw(const std::string &dump, const std::string &file,
	                 std::vector<std::string> options = {})
	{
		const fs::path out = dir / file;
		// The caller's options come first and the dump last. The SVG test passes a .svg name
		// through this same `--lsc-png` option and expects SVG text back.
		options.insert(options.end(), { "--root", (dir / "root").string(), "--lsc-png",
		                                out.string(), dump });
		// The picture is drawn whatever the module's findings (exit status 1).
		std::string err;
		EXPECT_LE(run(VELQA_HOST_BIN, options, &err), 1) << err;
		return slurp(out);
	}

	// Must stay declared before `dir`: members are initialised in declaration order, and `dir` is
	// taken from this object.
	TempDir scratch_;
	const fs::path dir = scratch_.path();
};

// Gains that tell planes, rows and columns apart: a rise to the right that is not a mirror of
// the rise downward, and a step per plane.
Gains distinctGains(const Grid &g)
{
	// Filled row by row, the order in which the tests index it with `Grid::at`. On 17 x 13 the
	// largest gain is in plane 3, last row and column: 1000 + 120 + 108 + 512 = 1740, so a planted
	// 4000 or 5000 stands far above the rest.
	Gains out;
	for (int k = 0; k < 4; ++k)
		for (int r = 0; r < g.rows; ++r)
			for (int c = 0; c < g.cols; ++c)
				out[k].push_back(1000 + 40 * k + 9 * r + 2 * c * c);
	return out;
}

// The figure velqa-host draws for a module, for its layout: four identical tables.
LensShadingFigure figureOf(const Grid &g, LscScale scale = LscScale::Shared)
{
	// The scale has to match the one the host is given, because it changes the layout: the plane
	// scale has four colour bars where the shared one has a single bar.
	LensShadingFigure f;
	f.grid = g;
	f.scale = scale;
	return f;
}

// Positions on the colour ramp, 0 to 1, of the colours a heatmap cell can have; -1 for a pixel
// of any other colour (text, lines, background).
class Ramp {
public:
	// Takes 4097 samples, both ends of the ramp included.
	Ramp()
	{
		for (int i = 0; i <= kSteps; ++i)
			samples_[i] = rampColour(double(i) / kSteps);
	}
	// Finds the nearest sample by trying them all. The strict comparison gives a tie to the colder
	// one.
	double position(const Rgb &px)
	{
		const std::uint32_t key =
		        std::uint32_t(px.r) << 16 | std::uint32_t(px.g) << 8 | std::uint32_t(px.b);
		// A page repeats few colours over many pixels, so each colour is searched for once.
		// Colours off the ramp are remembered too, as -1.
		const auto found = cache_.find(key);
		if (found != cache_.end())
			return found->second;
		double best = 1e9, at = -1;
		for (int i = 0; i <= kSteps; ++i) {
			const double d = distance(px, samples_[i]);
			if (d < best)
				best = d, at = double(i) / kSteps;
		}
		// A colour more than 1.5 from its nearest sample counts as off the ramp. The slack lets
		// through colours that were rounded to whole channel values or fall between two samples.
		return cache_[key] = best <= 1.5 ? at : -1;
	}

private:
	static constexpr int kSteps = 4096;
	std::array<Rgb, kSteps + 1> samples_;
	std::unordered_map<std::uint32_t, double> cache_;
};

// Stays at -1 with no pixels when the page has no ramp colour at all, so a loop over `pixels`
// proves nothing unless the caller also checks that something was found.
struct Hottest {
	double position = -1;
	std::vector<std::pair<int, int>> pixels;
};

// The pixels of the hottest ramp colour anywhere on the page but the colour bars.
Hottest hottest(const Pixels &px, const LscLayout &layout)
{
	Ramp ramp;
	Hottest h;
	for (int y = 0; y < px.height; ++y)
		for (int x = 0; x < px.width; ++x) {
			// Bars run up to the hot end of the ramp, so their top would compete with the hottest
			// cell. Pixels are tested at their centre: column 10 counts as 10.5.
			bool inBar = false;
			for (const Rect &bar : layout.colourBars)
				inBar |= bar.contains(x + 0.5, y + 0.5);
			if (inBar)
				continue;
			const double t = ramp.position(px.at(x, y));
			// Neighbouring samples are 1/4096, about 0.00024, apart, so the 1e-6 only absorbs
			// rounding and never merges two of them. A hotter pixel discards those gathered so
			// far.
			if (t > h.position + 1e-6) {
				h.position = t;
				h.pixels.clear();
			}
			// Without `t >= 0`, text and background at -1 would be gathered while the best is
			// still -1.
			if (t >= h.position - 1e-6 && t >= 0)
				h.pixels.push_back({ x, y });
		}
	return h;
}

// The colour in the middle of a cell.
const Rgb &cellColour(const Pixels &px, const LscLayout::Panel &p, int row, int col)
{
	// The middle keeps clear of the cell's border, whose pixels are not in the gain's colour.
	const Rect r = p.cellAt(row, col);
	return px.at(int(r.x + r.w / 2), int(r.y + r.h / 2));
}

TEST_F(LscFigure, HotGridPointShowsInItsCellOfItsPlane)
{
	struct Case {
		int plane, row, col;
	};
	const Grid g;
	const LscLayout layout = layoutLensShading(figureOf(g));
	// Row and column differ in each case, so a swap of the two would put the hot cell elsewhere.
	// The cases cover all four planes and include the last grid point, row 12 and column 16.
	for (const Case &c :
	     { Case{ 1, 2, 11 }, Case{ 3, 10, 0 }, Case{ 0, 12, 16 }, Case{ 2, 0, 1 } }) {
		SCOPED_TRACE("plane " + std::to_string(c.plane) + " row " + std::to_string(c.row) +
		             " column " + std::to_string(c.col));
		Gains gains = distinctGains(g);
		gains[c.plane][g.at(c.row, c.col)] = 4000;
		const Pixels px = decodePng(draw(build(gains, "hot"), "hot.png"));
		// Cell positions come from a layout computed here, not from the host, so they mean nothing
		// unless the page sizes agree.
		ASSERT_EQ(px.width, layout.width);
		ASSERT_EQ(px.height, layout.height);

		const Hottest h = hottest(px, layout);
		EXPECT_GT(h.position, 0.99);
		const Rect cell = layout.panel(0, c.plane).cellAt(c.row, c.col);
		// The whole cell but its border shows the colour, and nothing else does.
		EXPECT_GE(double(h.pixels.size()), 0.6 * cell.w * cell.h);
		for (const auto &[x, y] : h.pixels)
			ASSERT_TRUE(cell.contains(x + 0.5, y + 0.5))
			        << "hottest pixel at " << x << "," << y << " outside the cell at "
			        << cell.x << "," << cell.y;
	}
}

TEST_F(LscFigure, TransposedGridGivesTheTransposedPicture)
{
	// The same gains stored row by row on 17 x 13, and transposed, as 13 columns x 17 rows.
	const Grid wide{ 17, 13 }, tall{ 13, 17 };
	const Gains gains = distinctGains(wide);
	// Row and column trade places: row 16, column 12 of the tall grid takes the gain at row 12,
	// column 16 of the wide one.
	Gains transposed;
	for (int k = 0; k < 4; ++k)
		for (int r = 0; r < tall.rows; ++r)
			for (int c = 0; c < tall.cols; ++c)
				transposed[k].push_back(gains[k][wide.at(c, r)]);

	const Pixels a = decodePng(draw(build(gains, "wide"), "wide.png"));
	// `build` is told no shape and both dumps hold 221 gains per plane, so `--grid`, columns
	// before rows, is what makes the host read this one as tall.
	const Pixels b =
	        decodePng(draw(build(transposed, "tall"), "tall.png", { "--grid", "13x17" }));
	const LscLayout la = layoutLensShading(figureOf(wide)),
	                lb = layoutLensShading(figureOf(tall));
	ASSERT_EQ(b.width, lb.width);
	ASSERT_EQ(b.height, lb.height);

	for (int k = 0; k < 4; ++k) {
		SCOPED_TRACE("plane " + std::to_string(k));
		const LscLayout::Panel &pa = la.panel(0, k), &pb = lb.panel(0, k);
		// The panel must not be square, or the two swapped-size checks that follow could not tell
		// a transposed panel from an unchanged one.
		EXPECT_GT(pa.cells.w, pa.cells.h);
		EXPECT_EQ(pa.cells.w, pb.cells.h);
		EXPECT_EQ(pa.cells.h, pb.cells.w);
		// Each cell of the wide picture is compared with its mirror cell in the tall one, which
		// has the same gain and so should have the same colour.
		for (int r = 0; r < wide.rows; ++r)
			for (int c = 0; c < wide.cols; ++c)
				ASSERT_LE(pixelDistance(cellColour(a, pa, r, c),
				                        cellColour(b, pb, c, r)),
				          1.0)
				        << "row " << r << " column " << c;
	}
}

TEST_F(LscFigure, SvgTextNamesTheTitleAndThePlanes)
{
	// The default ID, 8 down to 1, is expected in the title as two-digit bytes, "08 07" and so on.
	const std::string dump = build(distinctGains(Grid{}), "named module");
	struct Case {
		std::vector<std::string> options;
		std::vector<std::string> planes;
	};
	const Case cases[] = {
		{ {}, { "plane 0", "plane 1", "plane 2", "plane 3" } },
		{ { "--plane-names", "R,Gr,Gb,B" },
		  { "plane 0 (R)", "plane 1 (Gr)", "plane 2 (Gb)", "plane 3 (B)" } },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.planes[0]);
		const std::string svg = draw(dump, "named.svg", c.options);
		EXPECT_NE(
		        std::string::npos,
		        svg.find(
		                "<title>Lens shading of named module.bin, module ID 08 07 06 05 04 "
		                "03 02 01</title>"));
		// A missing `<desc>` gives npos, the largest value, so the assertion stops the test before
		// `substr` could throw.
		const std::size_t desc = svg.find("<desc>"), end = svg.find("</desc>");
		ASSERT_LT(desc, end);
		const std::string text = svg.substr(desc, end - desc);
		// The newlines make the name match a whole line; otherwise "plane 0 (R)" would pass for a
		// plain "plane 0".
		for (const std::string &plane : c.planes)
			EXPECT_NE(std::string::npos, text.find("\n" + plane + "\n")) << plane;
		for (const char *words : { "Tables 1 to 3 are identical to table 0",
		                           "stored gain code", "grid point 0" })
			EXPECT_NE(std::string::npos, text.find(words)) << words;
	}
}

TEST_F(LscFigure, SharedScaleShowsAHotterPlaneInAnotherColour)
{
	// Planes 0 to 2 alike, plane 3 6 % hotter everywhere.
	const Grid g;
	// A bowl: 1024 at the centre, row 6 and column 8, and 1024 + 1576 = 2600 in the corners. Plane
	// 3 gets 1085 and 2756.
	Gains gains;
	for (int k = 0; k < 4; ++k)
		for (int r = 0; r < g.rows; ++r)
			for (int c = 0; c < g.cols; ++c) {
				const double dx = (c - 8) / 8.0, dy = (r - 6) / 6.0;
				const double gain = 1024 + 1576 * (dx * dx + dy * dy) / 2;
				gains[k].push_back(int(std::lround(gain * (k == 3 ? 1.06 : 1.0))));
			}
	const std::string dump = build(gains, "hotter");
	struct Case {
		const char *scale;
		LscScale layoutScale;
		bool apart;
	};
	// Only a range common to all planes shows the 6 %. A range per plane stretches with the
	// factor, and falloff cancels it: 2756 / 1085 and 2600 / 1024 are both about 2.54.
	for (const Case &c :
	     { Case{ "shared", LscScale::Shared, true }, Case{ "plane", LscScale::Plane, false },
	       Case{ "falloff", LscScale::Falloff, false } }) {
		SCOPED_TRACE(c.scale);
		const Pixels px = decodePng(draw(dump, "hotter.png", { "--lsc-scale", c.scale }));
		const LscLayout l = layoutLensShading(figureOf(g, c.layoutScale));
		ASSERT_EQ(px.width, l.width);
		// Worst cases over the grid: `closest` must be large for every cell to differ from plane
		// 0, `farthest` small for every cell to match. `alike` does the same for planes 1 and 2,
		// which must match under every scale.
		double closest = 1e9, farthest = 0, alike = 0;
		for (int r = 0; r < g.rows; ++r)
			for (int col = 0; col < g.cols; ++col) {
				const Rgb &p0 = cellColour(px, l.panel(0, 0), r, col);
				for (int k = 1; k < 3; ++k)
					alike = std::max(
					        alike,
					        pixelDistance(
					                p0, cellColour(px, l.panel(0, k), r, col)));
				const double d =
				        pixelDistance(p0, cellColour(px, l.panel(0, 3), r, col));
				closest = std::min(closest, d);
				farthest = std::max(farthest, d);
			}
		EXPECT_LE(alike, 1.0);
		if (c.apart)
			EXPECT_GE(closest, 8.0)
			        << "some cell of the hotter plane looks like the others";
		else
			EXPECT_LE(farthest, 2.0) << "the hotter plane should look like the others";
	}
}

// Tables 1 to 3 as the record holds them: copies of table 0 unless something broke them.
LensShadingFigure figureWithGains(const Grid &g)
{
	// Fills the record directly, so the tests below call the renderer without building a module or
	// starting the host.
	LensShadingFigure f = figureOf(g);
	const Gains gains = distinctGains(g);
	for (int t = 0; t < 4; ++t)
		for (int k = 0; k < 4; ++k)
			for (int i = 0; i < g.points(); ++i)
				f.tables[t][k][i] = float(gains[k][i]);
	return f;
}

TEST(LscFigureTables, TitleNamesTheModuleOrWhatItIsGiven)
{
	LensShadingFigure f = figureWithGains(Grid{});
	// Captures `f` by reference, so each call draws the figure as it has been changed since the
	// last one.
	const auto titleOf = [&] {
		const std::string svg = renderLensShading(f, Format::Svg);
		// 7 is the length of "<title>".
		const std::size_t at = svg.find("<title>") + 7;
		return svg.substr(at, svg.find("</title>") - at);
	};
	EXPECT_EQ("Lens shading of the module, module ID unknown", titleOf());
	f.source = "m.bin";
	f.moduleId = "01 02";
	EXPECT_EQ("Lens shading of m.bin, module ID 01 02", titleOf());
	// A given title replaces the whole sentence, although the source and module ID are still set.
	f.title = "Mean falloff of lot 7 (1200 modules)";
	EXPECT_EQ(f.title, titleOf());
}

TEST(LscFigureTables, ATableThatDiffersIsDrawnAndSaidSo)
{
	LensShadingFigure f = figureWithGains(Grid{});
	EXPECT_EQ(std::vector<int>{ 0 }, layoutLensShading(f).tablesDrawn);
	EXPECT_NE(std::string::npos,
	          renderLensShading(f, Format::Svg).find("Tables 1 to 3 are identical to table 0"));

	// One gain is enough to make table 2 differ, and 5000 also makes it the hottest point on the
	// page.
	f.tables[2][1][Grid{}.at(4, 5)] = 5000;
	const LscLayout l = layoutLensShading(f);
	EXPECT_EQ((std::vector<int>{ 0, 2 }), l.tablesDrawn);
	EXPECT_EQ(8u, l.panels.size());
	EXPECT_NE(std::string::npos,
	          renderLensShading(f, Format::Svg)
	                  .find("Table 2 differs from table 0 and is drawn below it; tables 1 "
	                        "and 3 are identical to table 0."));
	const Pixels px = decodePng(renderLensShading(f, Format::Png));
	const Hottest h = hottest(px, l);
	// `panel` takes the table's own number, 2, not its place among the tables drawn, which is 1.
	const Rect cell = l.panel(2, 1).cellAt(4, 5);
	// With no pixels the loop below would pass without checking anything.
	ASSERT_FALSE(h.pixels.empty());
	for (const auto &[x, y] : h.pixels)
		ASSERT_TRUE(cell.contains(x + 0.5, y + 0.5)) << x << "," << y;
}

TEST(LscFigureTables, ColourBarsRunFromColdAtTheBottomToHotAtTheTop)
{
	for (const LscScale scale : { LscScale::Shared, LscScale::Plane }) {
		LensShadingFigure f = figureWithGains(Grid{});
		f.scale = scale;
		const LscLayout l = layoutLensShading(f);
		ASSERT_EQ(scale == LscScale::Plane ? 4u : 1u, l.colourBars.size());
		const Pixels px = decodePng(renderLensShading(f, Format::Png));
		Ramp ramp;
		for (const Rect &bar : l.colourBars) {
			// Samples the bar's middle column, 3 pixels in from either end to miss its edge. On a
			// bar 300 high that is about 0.01 of the ramp, within the 0.02 allowed.
			const int x = int(bar.x + bar.w / 2);
			EXPECT_GT(ramp.position(px.at(x, int(bar.y) + 3)), 0.98);
			EXPECT_LT(ramp.position(px.at(x, int(bar.bottom()) - 3)), 0.02);
			// Needed beside the check above, since -1, a colour off the ramp, is also below 0.02.
			EXPECT_GE(ramp.position(px.at(x, int(bar.bottom()) - 3)), 0.0);
			EXPECT_NEAR(0.5, ramp.position(px.at(x, int(bar.y + bar.h / 2))), 0.02);
		}
	}
}

TEST(LscFigureTables, AnyGridAndAnyValueDraws)
{
	// Every shape of 221 points, and values no plug-in should leave: NaN, infinities, a flat
	// plane, a zero centre (no falloff to show).
	for (const Grid g : { Grid{ 17, 13 }, Grid{ 13, 17 }, Grid{ 221, 1 }, Grid{ 1, 221 } }) {
		SCOPED_TRACE(std::to_string(g.cols) + "x" + std::to_string(g.rows));
		LensShadingFigure f = figureWithGains(g);
		// Only table 0 is altered, so tables 1 to 3 no longer equal it and the layout has to cope
		// with differing tables as well.
		f.tables[0][0][0] = NAN;
		f.tables[0][0][1] = INFINITY;
		f.tables[0][1][2] = -INFINITY;
		// Lowest and highest gain are equal here, which leaves the plane's own scale no range to
		// divide by.
		f.tables[0][2].fill(7);
		// The middle point for each shape: row 6, column 8 on 17 x 13, and row 110, column 0 on
		// one column of 221.
		f.tables[0][3][g.at(g.rows / 2, g.cols / 2)] = 0;
		for (const LscScale s : { LscScale::Shared, LscScale::Plane, LscScale::Falloff }) {
			f.scale = s;
			const LscLayout l = layoutLensShading(f);
			for (const LscLayout::Panel &p : l.panels) {
				// Cells are square and fill the panel exactly, even when the grid is a single row
				// or column.
				EXPECT_EQ(p.cells.w, g.cols * p.cell);
				EXPECT_EQ(p.cells.h, g.rows * p.cell);
				EXPECT_LE(p.cells.right(), l.width);
				EXPECT_LE(p.cells.bottom(), l.height);
			}
			// Asks only that each format is produced without an exception; the pictures are not
			// looked at.
			for (const Format format : { Format::Png, Format::Svg, Format::Pdf })
				EXPECT_NO_THROW(renderLensShading(f, format));
		}
	}
}

TEST(LscFigureOptions, NamesAndScalesAreCheckedWholly)
{
	EXPECT_EQ((std::array<std::string, 4>{ "R", "Gr", "Gb", "B" }),
	          planeNamesFromList("R,Gr,Gb,B"));
	// In order: nothing, too few names, an empty name, a trailing comma, too many names, and a
	// last name of 27 characters.
	for (const char *bad : { "", "R,Gr,B", "R,,Gb,B", "R,Gr,Gb,B,", "R,Gr,Gb,B,X",
	                         "R,Gr,Gb,a-name-longer-than-24-chars" }) {
		SCOPED_TRACE(bad);
		EXPECT_THROW(planeNamesFromList(bad), ToolError);
	}
	EXPECT_EQ(LscScale::Shared, lscScaleFromName("shared"));
	EXPECT_EQ(LscScale::Plane, lscScaleFromName("plane"));
	EXPECT_EQ(LscScale::Falloff, lscScaleFromName("falloff"));
	// Names match by exact case, and an empty one is refused rather than taken as the default.
	for (const char *bad : { "", "Shared", "percent" })
		EXPECT_THROW(lscScaleFromName(bad), ToolError) << bad;
}

} // namespace
} // namespace velqa::test
