#pragma once
// The drawing under the figures: a cairo surface of one format that collects every word drawn
// on it, and the plot pieces (axes, ticks, legends) the figures share.

#include <string>
#include <vector>

#include <cairo.h>

#include "tools/common/figure.h"

namespace velqa::tools::figure {

struct Rgb {
	double r = 0, g = 0, b = 0;
};

enum class HAlign { Left, Centre, Right };
enum class VAlign { Top, Middle, Baseline, Bottom };

inline constexpr Rgb kBlack{ 0, 0, 0 }, kWhite{ 1, 1, 1 }, kGrey{ 0.45, 0.45, 0.45 },
        kLightGrey{ 0.88, 0.88, 0.88 }, kLimitColour{ 0.80, 0.10, 0.10 };

// A colour ramp from dark blue through green to yellow, even in lightness (viridis), t in [0, 1]:
// linear between kRampStops + 1 colours at even steps.
inline constexpr int kRampStops = 8;
Rgb rampColour(double t);

// Distinct colours for lines, none of them near the ramp.
Rgb seriesColour(int index);

class Canvas {
public:
	// A white page of width x height (pixels for PNG, points for SVG and PDF).
	Canvas(Format format, int width, int height);
	~Canvas();
	Canvas(const Canvas &) = delete;
	Canvas &operator=(const Canvas &) = delete;

	cairo_t *cr() const { return cr_; }
	int width() const { return width_; }
	int height() const { return height_; }

	void fill(const Rect &r, Rgb colour);
	void stroke(const Rect &r, Rgb colour, double lineWidth);
	void line(double x0, double y0, double x1, double y1, Rgb colour, double lineWidth,
	          bool dashed = false);

	// Text at (x, y), aligned as asked; vertical text reads bottom to top, turned about (x, y).
	void text(double x, double y, const std::string &s, double size, HAlign h = HAlign::Left,
	          VAlign v = VAlign::Baseline, Rgb colour = kBlack, bool bold = false,
	          bool vertical = false);
	double textWidth(const std::string &s, double size, bool bold = false);

	// Ends the drawing and returns the file. An SVG gets the title as its <title> and
	// aria-label and every text drawn but the tick numbers, line by line, as its <desc>; a
	// PDF gets the title as its title.
	std::string finish(const std::string &title);

private:
	Format format_;
	int width_, height_;
	cairo_surface_t *surface_ = nullptr;
	cairo_t *cr_ = nullptr;
	std::string bytes_;
	std::vector<std::string> texts_;
};

// About `target` round tick values (1, 2 or 5 times a power of ten apart) inside [lo, hi].
std::vector<double> niceTicks(double lo, double hi, int target);
// A tick value written with as many decimals as the step between ticks needs.
std::string tickLabel(double value, double step);
// A number as a person writes it: "%.*g" without trailing noise.
std::string number(double value, int digits = 4);

// A plot area with its value ranges, mapping values to page coordinates.
struct Axes {
	Rect area;
	double xLo, xHi, yLo, yHi;
	double x(double v) const { return area.x + (v - xLo) / (xHi - xLo) * area.w; }
	double y(double v) const { return area.bottom() - (v - yLo) / (yHi - yLo) * area.h; }
};

// Draws a line plot or a histogram into a part of a page.
void drawLinePlot(Canvas &canvas, const Rect &where, const LinePlot &plot);
void drawHistogram(Canvas &canvas, const Rect &where, const Histogram &histogram);
void drawBoxPlot(Canvas &canvas, const Rect &where, const BoxPlot &plot);

} // namespace velqa::tools::figure
