// Figures are checked by what a reader sees: where the bars, lines and words land, read back
// from the drawn PNG, and the words an SVG carries. No pixel snapshot.

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <cairo.h>
#include <gtest/gtest.h>

#include "tests/tools/figure_pixels.h"
#include "tools/common/figure.h"
#include "tools/common/figure_canvas.h"
#include "tools/common/tool_error.h"

namespace velqa::test {
namespace {

using namespace velqa::tools::figure;
using velqa::tools::ToolError;

TEST(FigureFormat, ComesFromTheExtension)
{
	EXPECT_EQ(Format::Png, formatFromPath("out/lsc.png"));
	EXPECT_EQ(Format::Svg, formatFromPath("lsc.SVG"));
	EXPECT_EQ(Format::Pdf, formatFromPath("a.b/lsc.pdf"));
	for (const char *bad : { "lsc.jpg", "lsc", "dir.png/lsc", "lsc.png.txt", "" }) {
		SCOPED_TRACE(bad);
		EXPECT_THROW(formatFromPath(bad), ToolError);
	}
}

TEST(FigureFormat, EachFormatHasItsSignature)
{
	const LinePlot p{ "t", "x", "y", { { "s", { 0, 1 }, { 0, 1 } } } };
	EXPECT_EQ(0, renderLinePlot(p, Format::Png).compare(0, 8, "\x89PNG\r\n\x1a\n"));
	EXPECT_NE(std::string::npos, renderLinePlot(p, Format::Svg).find("<svg"));
	EXPECT_EQ(0, renderLinePlot(p, Format::Pdf).compare(0, 5, "%PDF-"));
}

Histogram lotHistogram()
{
	Histogram h;
	h.title = "Module r/g <lot 7 & 8>";
	h.xLabel = "r/g";
	h.unit = "ratio";
	h.lo = 0.4;
	h.hi = 0.6;
	h.counts = { 0, 2, 4, 0 };
	h.lowerLimit = 0.35;
	h.upperLimit = 0.65;
	h.mean = 0.5;
	return h;
}

TEST(Histogram, BarsStandWhereTheirBinsAreAndAsHighAsTheirCounts)
{
	const Pixels px = decodePng(renderHistogram(lotHistogram(), Format::Png));
	const Rgb bar = seriesColour(3);
	const Rgb limit = kLimitColour;

	// Columns holding bar colour, and how much of each.
	std::vector<int> height(px.width, 0);
	for (int x = 0; x < px.width; ++x)
		for (int y = 0; y < px.height; ++y)
			height[x] += px.near(x, y, bar, 4);
	int first = -1, last = -1;
	for (int x = 0; x < px.width; ++x)
		if (height[x] > 0) {
			if (first < 0)
				first = x;
			last = x;
		}
	ASSERT_GE(first, 0) << "no bar drawn";
	// Two bins of equal width side by side, the right one twice as high.
	const int mid = (first + last) / 2;
	const int left = height[(first + mid) / 2], right = height[(mid + last) / 2];
	EXPECT_NEAR(2.0, double(right) / left, 0.1) << left << " " << right;

	// The limits lie outside the bars, one on each side; the lower one to the left.
	int limitLeft = px.width, limitRight = -1;
	for (int x = 0; x < px.width; ++x)
		for (int y = px.height / 3; y < px.height * 2 / 3; ++y)
			if (px.near(x, y, limit, 10)) {
				limitLeft = std::min(limitLeft, x);
				limitRight = std::max(limitRight, x);
			}
	EXPECT_LT(limitLeft, first);
	EXPECT_GT(limitRight, last);
}

TEST(Histogram, SvgNamesTitleAxisAndLimits)
{
	const std::string svg = renderHistogram(lotHistogram(), Format::Svg);
	EXPECT_NE(std::string::npos, svg.find("<title>Module r/g &lt;lot 7 &amp; 8&gt;</title>"));
	for (const char *word : { "r/g (ratio)", "lower limit 0.35", "upper limit 0.65", "mean 0.5",
	                          "count", "n = 6" })
		EXPECT_NE(std::string::npos, svg.find(word)) << word;
}

// Two limits close together on a wide axis: their labels do not cover each other. A limit's
// label stands on a row of its own above the plot (which begins 58 pixels down under a title):
// the first row ends 4 pixels above the plot, the next 14 pixels higher. Drawn together, the
// labels span in their rows at least the widths they span drawn alone.
TEST(Histogram, LabelsOfCloseLimitsDoNotOverlap)
{
	// The width of the limits' colour in each label row.
	const auto labelWidths = [](std::optional<double> lower, std::optional<double> upper) {
		Histogram h = lotHistogram();
		h.lo = -65535;
		h.hi = 65535;
		h.lowerLimit = lower;
		h.upperLimit = upper;
		h.mean.reset();
		const Pixels px = decodePng(renderHistogram(h, Format::Png));
		int widths = 0;
		for (const int bottom : { 56, 42 }) {
			int left = px.width, right = -1;
			for (int y = bottom - 14; y < bottom; ++y)
				for (int x = 0; x < px.width; ++x)
					if (px.near(x, y, kLimitColour, 60)) {
						left = std::min(left, x);
						right = std::max(right, x);
					}
			widths += std::max(0, right - left + 1);
		}
		return widths;
	};
	for (const auto &[lower, upper] : { std::pair{ 1.0, 5114.0 }, std::pair{ 1.0, 1.5 } }) {
		SCOPED_TRACE(upper);
		const int alone =
		        labelWidths(lower, std::nullopt) + labelWidths(std::nullopt, upper);
		EXPECT_GE(labelWidths(lower, upper), alone);
	}
}

TEST(Histogram, RefusesWhatItCannotDraw)
{
	Histogram noBins = lotHistogram();
	noBins.counts.clear();
	Histogram emptyRange = lotHistogram();
	emptyRange.hi = emptyRange.lo;
	for (const Histogram &h : { noBins, emptyRange })
		EXPECT_THROW(renderHistogram(h, Format::Png), ToolError);
	EXPECT_THROW(renderHistogram(lotHistogram(), Format::Png, 10, 10), ToolError);
}

TEST(LinePlot, RisingSeriesRisesAndEachKeepsItsColour)
{
	// One rising and one falling series: the rising one is higher on the page at its right end.
	const LinePlot p{ "profiles",
		          "x",
		          "y",
		          { { "up", { 0, 1, 2 }, { 0, 1, 2 } },
		            { "down", { 0, 1, 2 }, { 2, 1, 0 } } } };
	const Pixels px = decodePng(renderLinePlot(p, Format::Png));
	for (int k = 0; k < 2; ++k) {
		SCOPED_TRACE(k);
		const Rgb colour = seriesColour(k);
		// The series' pixels in the plot (the legend sits at the far right, past 80 %).
		int leftX = px.width, leftY = 0, rightX = -1, rightY = 0;
		for (int x = 0; x < px.width * 4 / 5; ++x)
			for (int y = 0; y < px.height; ++y)
				if (px.near(x, y, colour, 6)) {
					if (x < leftX)
						leftX = x, leftY = y;
					if (x > rightX)
						rightX = x, rightY = y;
				}
		ASSERT_LT(leftX, rightX);
		if (k == 0)
			EXPECT_LT(rightY, leftY - 100) << "the rising series falls on the page";
		else
			EXPECT_GT(rightY, leftY + 100) << "the falling series rises on the page";
	}
}

TEST(LinePlot, RefusesSeriesOfUnequalLength)
{
	const LinePlot p{ "t", "x", "y", { { "s", { 0, 1, 2 }, { 0, 1 } } } };
	EXPECT_THROW(renderLinePlot(p, Format::Svg), ToolError);
}

TEST(Svg, OddBytesInTextStillMakeAValidDocument)
{
	// A byte that is no UTF-8 reads as \xNN (as in the tools' JSON), a control character and a
	// non-character XML refuses as '?'.
	const LinePlot p{ std::string("dump \xff\x01\xef\xbf\xbf name \"x\""), "x", "y", {} };
	const std::string svg = renderLinePlot(p, Format::Svg);
	EXPECT_NE(std::string::npos, svg.find("<title>dump \\xff?? name &quot;x&quot;</title>"));
	EXPECT_NE(std::string::npos, svg.find("aria-label=\"dump \\xff?? name &quot;x&quot;\""));
}

} // namespace
} // namespace velqa::test
