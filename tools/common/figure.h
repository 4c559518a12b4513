#pragma once
// Figures for people: histograms and line plots with titles, axes, ticks and units, drawn with
// cairo and returned as the bytes of a PNG, SVG or PDF file.
//
// An SVG made here draws its text as glyph outlines whose ids ("glyph0-1") repeat from one
// figure to the next, so several of them must not be pasted into one HTML page as inline <svg>;
// embed each as <img src="data:image/svg+xml;base64,..."> instead, where every figure is its own
// document. The figure's words are in its <title> and <desc> elements.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velqa::tools::figure {

enum class Format { Png, Svg, Pdf };

// By the extension, in any case: .png, .svg, .pdf. Throws ToolError on any other.
Format formatFromPath(const std::string &path);

// The MIME type of a format ("image/png", ...), for data URIs.
const char *mimeType(Format f);

// Whether this build draws figures at all; a build without cairo throws ToolError from every
// render call.
bool available();

// A part of a page: pixels of a PNG, points of an SVG or PDF, y growing downward.
struct Rect {
	double x = 0, y = 0, w = 0, h = 0;
	double right() const { return x + w; }
	double bottom() const { return y + h; }
	bool contains(double px, double py) const
	{
		return px >= x && px < x + w && py >= y && py < y + h;
	}
};

// Equal-width bins over [lo, hi); a lot streams, so values arrive pre-binned.
struct Histogram {
	std::string title, xLabel, unit; // x axis reads "xLabel (unit)"
	double lo = 0, hi = 1;
	std::vector<std::uint64_t> counts;
	std::optional<double> lowerLimit, upperLimit; // vertical lines, labelled
	std::optional<double> mean;
};

struct Series {
	std::string name;
	std::vector<double> x, y;
	// Optional: dashed lines, and the palette entry to draw in (-1: the series' own position),
	// so that two series of one thing can share a colour.
	bool dashed = false;
	int colour = -1;
};

struct LinePlot {
	std::string title, xLabel, yLabel;
	std::vector<Series> series;
};

// Groups side by side on one value axis: each a box from its first to its third quartile with
// a line at the median, whiskers out to `low` and `high` (the caller says which percentiles)
// and a dot at its mean;
// the groups numbered 1, 2, ... along the x axis; limits as horizontal lines.
struct Box {
	double low = 0, q1 = 0, median = 0, q3 = 0, high = 0, mean = 0;
};
struct BoxPlot {
	std::string title, yLabel, unit, xLabel;
	std::vector<Box> boxes;
	std::optional<double> lowerLimit, upperLimit;
};

// The file's bytes. Throw ToolError when the data cannot be drawn (no bins, lo >= hi, a series
// whose x and y differ in length) or cairo fails.
std::string renderHistogram(const Histogram &h, Format f, int width = 520, int height = 320);
std::string renderLinePlot(const LinePlot &p, Format f, int width = 520, int height = 320);
std::string renderBoxPlot(const BoxPlot &p, Format f, int width = 760, int height = 320);

} // namespace velqa::tools::figure
