#include "tools/common/figure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include <cairo-pdf.h>
#include <cairo-svg.h>

#include "tools/common/extent.h"
#include "tools/common/figure_canvas.h"
#include "tools/common/html_text.h"
#include "tools/common/json_text.h"
#include "tools/common/tool_error.h"

namespace velqa::tools::figure {

namespace {

constexpr char kFont[] = "DejaVu Sans";
constexpr int kMaxSide = 10000;

// Text as cairo and XML accept it: bytes that are not UTF-8 read as Latin-1, as the tools'
// JSON writes them, and control characters (and the two non-characters XML refuses) as '?', so
// a file name of any bytes still makes a figure.
std::string sanitize(const std::string &s)
{
	std::string out = utf8Text(s);
	for (std::size_t i = 0; i < out.size(); ++i) {
		const auto c = static_cast<unsigned char>(out[i]);
		if (c < 0x20 || c == 0x7F)
			out[i] = '?';
		else if (c == 0xEF && out.compare(i, 2, "\xEF\xBF") == 0 && i + 2 < out.size() &&
		         (static_cast<unsigned char>(out[i + 2]) & 0xFE) == 0xBE)
			out.replace(i, 3, "?");
	}
	return out;
}

// A number alone, as on an axis: the description leaves those out.
bool isTickNumber(const std::string &s)
{
	return !s.empty() && s.find_first_not_of("0123456789.-") == std::string::npos;
}

cairo_status_t append(void *closure, const unsigned char *data, unsigned int length)
{
	static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
	return CAIRO_STATUS_SUCCESS;
}

void checkSize(int width, int height)
{
	if (width < 64 || height < 64 || width > kMaxSide || height > kMaxSide)
		throw ToolError("a figure of " + std::to_string(width) + " x " +
		                std::to_string(height) + " cannot be drawn (64 to " +
		                std::to_string(kMaxSide) + " on each side)");
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
#define VELQA_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELQA_UNDER_ASAN 1
#endif
#endif
#ifdef VELQA_UNDER_ASAN
// Fontconfig, under cairo's text, keeps pattern data for the life of the process without a
// pointer LeakSanitizer can follow; that is the library's cache, not a leak of ours.
extern "C" const char *__lsan_default_suppressions()
{
	return "leak:libfontconfig.so\n";
}

// A suppression that matched is no finding: the tools' standard error stays theirs alone.
extern "C" const char *__lsan_default_options()
{
	return "print_suppressions=0";
}
#endif

bool available()
{
	return true;
}

Rgb rampColour(double t)
{
	// Viridis at nine even steps.
	static constexpr Rgb kStops[] = {
		{ 68, 1, 84 },    { 71, 45, 123 },  { 59, 82, 139 },
		{ 44, 114, 142 }, { 33, 145, 140 }, { 40, 174, 128 },
		{ 94, 201, 98 },  { 173, 220, 48 }, { 253, 231, 37 },
	};
	constexpr int kLast = int(std::size(kStops)) - 1;
	static_assert(kLast == kRampStops);
	if (!std::isfinite(t))
		t = 0;
	t = std::clamp(t, 0.0, 1.0) * kLast;
	const int i = std::min(int(t), kLast - 1);
	const double f = t - i;
	const Rgb &a = kStops[i], &b = kStops[i + 1];
	return { (a.r + (b.r - a.r) * f) / 255, (a.g + (b.g - a.g) * f) / 255,
		 (a.b + (b.b - a.b) * f) / 255 };
}

Rgb seriesColour(int index)
{
	static constexpr Rgb kColours[] = {
		{ 0.84, 0.15, 0.16 }, { 0.17, 0.63, 0.17 }, { 0.58, 0.40, 0.74 },
		{ 0.12, 0.47, 0.71 }, { 1.00, 0.50, 0.05 }, { 0.55, 0.34, 0.29 },
		{ 0.89, 0.47, 0.76 }, { 0.50, 0.50, 0.50 },
	};
	constexpr int n = int(std::size(kColours));
	return kColours[((index % n) + n) % n];
}

Canvas::Canvas(Format format, int width, int height)
    : format_(format), width_(width), height_(height)
{
	checkSize(width, height);
	switch (format) {
	case Format::Png:
		surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
		break;
	case Format::Svg:
		surface_ = cairo_svg_surface_create_for_stream(append, &bytes_, width, height);
		break;
	case Format::Pdf:
		surface_ = cairo_pdf_surface_create_for_stream(append, &bytes_, width, height);
		break;
	}
	cr_ = cairo_create(surface_);
	cairo_set_source_rgb(cr_, 1, 1, 1);
	cairo_paint(cr_);
}

Canvas::~Canvas()
{
	if (cr_)
		cairo_destroy(cr_);
	if (surface_)
		cairo_surface_destroy(surface_);
}

void Canvas::fill(const Rect &r, Rgb c)
{
	cairo_set_source_rgb(cr_, c.r, c.g, c.b);
	cairo_rectangle(cr_, r.x, r.y, r.w, r.h);
	cairo_fill(cr_);
}

void Canvas::stroke(const Rect &r, Rgb c, double lineWidth)
{
	cairo_set_source_rgb(cr_, c.r, c.g, c.b);
	cairo_set_line_width(cr_, lineWidth);
	cairo_rectangle(cr_, r.x, r.y, r.w, r.h);
	cairo_stroke(cr_);
}

void Canvas::line(double x0, double y0, double x1, double y1, Rgb c, double lineWidth, bool dashed)
{
	cairo_save(cr_);
	cairo_set_source_rgb(cr_, c.r, c.g, c.b);
	cairo_set_line_width(cr_, lineWidth);
	if (dashed) {
		const double dash[] = { 5, 3 };
		cairo_set_dash(cr_, dash, 2, 0);
	}
	cairo_move_to(cr_, x0, y0);
	cairo_line_to(cr_, x1, y1);
	cairo_stroke(cr_);
	cairo_restore(cr_);
}

double Canvas::textWidth(const std::string &s, double size, bool bold)
{
	const std::string clean = sanitize(s);
	cairo_select_font_face(cr_, kFont, CAIRO_FONT_SLANT_NORMAL,
	                       bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
	cairo_set_font_size(cr_, size);
	cairo_text_extents_t e;
	cairo_text_extents(cr_, clean.c_str(), &e);
	return e.x_advance;
}

void Canvas::text(double x, double y, const std::string &s, double size, HAlign h, VAlign v,
                  Rgb colour, bool bold, bool vertical)
{
	const std::string clean = sanitize(s);
	if (clean.empty())
		return;
	texts_.push_back(clean);
	cairo_save(cr_);
	cairo_select_font_face(cr_, kFont, CAIRO_FONT_SLANT_NORMAL,
	                       bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
	cairo_set_font_size(cr_, size);
	cairo_text_extents_t e;
	cairo_text_extents(cr_, clean.c_str(), &e);
	cairo_font_extents_t f;
	cairo_font_extents(cr_, &f);
	double dx = 0, dy = 0;
	if (h == HAlign::Centre)
		dx = -e.x_advance / 2;
	else if (h == HAlign::Right)
		dx = -e.x_advance;
	if (v == VAlign::Top)
		dy = f.ascent;
	else if (v == VAlign::Middle)
		dy = (f.ascent - f.descent) / 2;
	else if (v == VAlign::Bottom)
		dy = -f.descent;
	cairo_translate(cr_, x, y);
	if (vertical)
		cairo_rotate(cr_, -M_PI / 2);
	cairo_set_source_rgb(cr_, colour.r, colour.g, colour.b);
	cairo_move_to(cr_, dx, dy);
	cairo_show_text(cr_, clean.c_str());
	cairo_restore(cr_);
}

std::string Canvas::finish(const std::string &title)
{
	const std::string cleanTitle = sanitize(title);
	if (format_ == Format::Pdf)
		cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE,
		                               cleanTitle.c_str());
	const cairo_status_t drawn = cairo_status(cr_);
	cairo_destroy(cr_);
	cr_ = nullptr;
	if (drawn != CAIRO_STATUS_SUCCESS)
		throw ToolError(std::string("drawing the figure failed: ") +
		                cairo_status_to_string(drawn));
	if (format_ == Format::Png) {
		const cairo_status_t s =
		        cairo_surface_write_to_png_stream(surface_, append, &bytes_);
		if (s != CAIRO_STATUS_SUCCESS)
			throw ToolError(std::string("writing the PNG failed: ") +
			                cairo_status_to_string(s));
	} else {
		cairo_surface_finish(surface_);
	}
	const cairo_status_t s = cairo_surface_status(surface_);
	cairo_surface_destroy(surface_);
	surface_ = nullptr;
	if (s != CAIRO_STATUS_SUCCESS)
		throw ToolError(std::string("writing the figure failed: ") +
		                cairo_status_to_string(s));

	if (format_ == Format::Svg) {
		// Cairo draws words as glyph outlines; the words themselves go beside them, for
		// readers, search and tests.
		const std::size_t open = bytes_.find("<svg");
		const std::size_t end = open == std::string::npos ? open : bytes_.find('>', open);
		if (end == std::string::npos)
			throw ToolError("cairo wrote an SVG without an <svg> element");
		std::string desc;
		for (const std::string &t : texts_)
			if (!isTickNumber(t))
				desc += (desc.empty() ? "" : "\n") + htmlEscape(t);
		bytes_.insert(end + 1, "\n<title>" + htmlEscape(cleanTitle) + "</title>\n<desc>" +
		                               desc + "</desc>");
		bytes_.insert(open + 4,
		              " role=\"img\" aria-label=\"" + htmlEscape(cleanTitle) + "\"");
	}
	return std::move(bytes_);
}

std::vector<double> niceTicks(double lo, double hi, int target)
{
	if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi) || target < 1)
		return { lo };
	const double raw = (hi - lo) / target;
	const double power = std::pow(10.0, std::floor(std::log10(raw)));
	double step = power;
	for (double m : { 1.0, 2.0, 5.0, 10.0 })
		if (m * power >= raw) {
			step = m * power;
			break;
		}
	std::vector<double> ticks;
	for (double v = std::ceil(lo / step - 1e-9) * step; v <= hi + step * 1e-9; v += step)
		ticks.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
	return ticks;
}

std::string tickLabel(double value, double step)
{
	int decimals = 0;
	if (step > 0 && std::isfinite(step))
		decimals = std::clamp(int(std::ceil(-std::log10(step) - 1e-9)), 0, 9);
	char text[64];
	std::snprintf(text, sizeof(text), "%.*f", decimals, value);
	return text;
}

std::string number(double value, int digits)
{
	char text[64];
	std::snprintf(text, sizeof(text), "%.*g", digits, value);
	return text;
}

namespace {

constexpr double kTitleSize = 14, kLabelSize = 12, kTickSize = 10.5;

// Axes with their frame, grid lines, tick labels and axis labels, inside `where` below a title
// band of `top`.
Axes frame(Canvas &c, const Rect &where, double top, Extent xr, Extent yr,
           const std::string &xLabel, const std::string &yLabel, double rightReserve = 0)
{
	const std::vector<double> yt = niceTicks(yr.lo, yr.hi, 6);
	const double yStep = yt.size() > 1 ? yt[1] - yt[0] : 1;
	double tickW = 0;
	for (double v : yt)
		tickW = std::max(tickW, c.textWidth(tickLabel(v, yStep), kTickSize));
	const double left = (yLabel.empty() ? 6 : 22) + tickW + 8;
	const double bottom = 20 + (xLabel.empty() ? 4 : 20);
	Axes a{ { where.x + left, where.y + top, where.w - left - 12 - rightReserve,
		  where.h - top - bottom },
		xr.lo,
		xr.hi,
		yr.lo,
		yr.hi };
	if (a.area.w < 20 || a.area.h < 20)
		throw ToolError("the figure is too small for its labels");

	const std::vector<double> xt = niceTicks(xr.lo, xr.hi, std::max(2, int(a.area.w / 70)));
	const double xStep = xt.size() > 1 ? xt[1] - xt[0] : 1;
	for (double v : xt) {
		c.line(a.x(v), a.area.y, a.x(v), a.area.bottom(), kLightGrey, 1);
		c.line(a.x(v), a.area.bottom(), a.x(v), a.area.bottom() + 4, kBlack, 1);
		c.text(a.x(v), a.area.bottom() + 6, tickLabel(v, xStep), kTickSize, HAlign::Centre,
		       VAlign::Top);
	}
	for (double v : yt) {
		c.line(a.area.x, a.y(v), a.area.right(), a.y(v), kLightGrey, 1);
		c.line(a.area.x - 4, a.y(v), a.area.x, a.y(v), kBlack, 1);
		c.text(a.area.x - 6, a.y(v), tickLabel(v, yStep), kTickSize, HAlign::Right,
		       VAlign::Middle);
	}
	c.stroke(a.area, kBlack, 1);
	if (!xLabel.empty())
		c.text(a.area.x + a.area.w / 2, where.bottom() - 4, xLabel, kLabelSize,
		       HAlign::Centre, VAlign::Bottom);
	if (!yLabel.empty())
		c.text(where.x + 4, a.area.y + a.area.h / 2, yLabel, kLabelSize, HAlign::Centre,
		       VAlign::Top, kBlack, false, true);
	return a;
}

void title(Canvas &c, const Rect &where, const std::string &text)
{
	if (!text.empty())
		c.text(where.x + where.w / 2, where.y + 6, text, kTitleSize, HAlign::Centre,
		       VAlign::Top, kBlack, true);
}

} // namespace

void drawLinePlot(Canvas &c, const Rect &where, const LinePlot &p)
{
	Extent xr, yr;
	for (const Series &s : p.series) {
		if (s.x.size() != s.y.size())
			throw ToolError("line plot \"" + p.title + "\": series \"" + s.name +
			                "\" has " + std::to_string(s.x.size()) + " x values and " +
			                std::to_string(s.y.size()) + " y values");
		for (std::size_t i = 0; i < s.x.size(); ++i)
			if (std::isfinite(s.x[i]) && std::isfinite(s.y[i])) {
				xr.add(s.x[i]);
				yr.add(s.y[i]);
			}
	}
	xr.settle(0.02);
	yr.settle(0.06);

	double legendW = 0;
	for (const Series &s : p.series)
		legendW = std::max(legendW, c.textWidth(s.name, kTickSize));
	legendW = legendW > 0 ? legendW + 36 : 0;
	if (legendW > where.w * 0.45)
		legendW = where.w * 0.45;

	title(c, where, p.title);
	const Axes a =
	        frame(c, where, p.title.empty() ? 10 : 30, xr, yr, p.xLabel, p.yLabel, legendW);

	cairo_t *cr = c.cr();
	cairo_save(cr);
	cairo_rectangle(cr, a.area.x, a.area.y, a.area.w, a.area.h);
	cairo_clip(cr);
	for (std::size_t k = 0; k < p.series.size(); ++k) {
		const Series &s = p.series[k];
		const Rgb col = seriesColour(s.colour >= 0 ? s.colour : int(k));
		cairo_set_source_rgb(cr, col.r, col.g, col.b);
		cairo_set_line_width(cr, 1.8);
		const double dash[] = { 6, 3 };
		cairo_set_dash(cr, dash, s.dashed ? 2 : 0, 0);
		bool drawing = false;
		for (std::size_t i = 0; i < s.x.size(); ++i) {
			if (!std::isfinite(s.x[i]) || !std::isfinite(s.y[i])) {
				drawing = false;
				continue;
			}
			if (drawing)
				cairo_line_to(cr, a.x(s.x[i]), a.y(s.y[i]));
			else
				cairo_move_to(cr, a.x(s.x[i]), a.y(s.y[i]));
			drawing = true;
		}
		cairo_stroke(cr);
		cairo_set_dash(cr, dash, 0, 0);
		for (std::size_t i = 0; i < s.x.size(); ++i)
			if (std::isfinite(s.x[i]) && std::isfinite(s.y[i])) {
				cairo_arc(cr, a.x(s.x[i]), a.y(s.y[i]), s.dashed ? 1.8 : 2.4, 0,
				          2 * M_PI);
				cairo_fill(cr);
			}
	}
	cairo_restore(cr);

	// The legend, beside the plot.
	double ly = a.area.y + 4;
	for (std::size_t k = 0; k < p.series.size(); ++k) {
		const Series &s = p.series[k];
		const Rgb col = seriesColour(s.colour >= 0 ? s.colour : int(k));
		const double lx = a.area.right() + 10;
		if (ly + 14 > where.bottom())
			break;
		c.line(lx, ly + 7, lx + 20, ly + 7, col, 1.8, s.dashed);
		c.text(lx + 25, ly + 7, s.name, kTickSize, HAlign::Left, VAlign::Middle);
		ly += 16;
	}
}

void drawHistogram(Canvas &c, const Rect &where, const Histogram &h)
{
	if (h.counts.empty())
		throw ToolError("histogram \"" + h.title + "\" has no bins");
	if (!(h.hi > h.lo) || !std::isfinite(h.lo) || !std::isfinite(h.hi))
		throw ToolError("histogram \"" + h.title + "\": its range " + number(h.lo) +
		                " to " + number(h.hi) + " is empty");
	Extent xr;
	xr.add(h.lo);
	xr.add(h.hi);
	for (const auto &v : { h.lowerLimit, h.upperLimit, h.mean })
		if (v)
			xr.add(*v);
	xr.settle(0.03);
	const std::uint64_t most = *std::max_element(h.counts.begin(), h.counts.end());
	const std::uint64_t total =
	        std::accumulate(h.counts.begin(), h.counts.end(), std::uint64_t(0));
	Extent yr;
	yr.lo = 0;
	yr.hi = std::max(1.0, double(most) * 1.15);

	title(c, where, h.title);
	const std::string xLabel = h.unit.empty() ? h.xLabel : h.xLabel + " (" + h.unit + ")";
	const Axes a = frame(c, where, h.title.empty() ? 36 : 58, xr, yr, xLabel, "count");
	c.text(where.right() - 6, where.y + 8, "n = " + std::to_string(total), kTickSize,
	       HAlign::Right, VAlign::Top, kGrey);

	const double binW = (h.hi - h.lo) / double(h.counts.size());
	const Rgb bar = seriesColour(3);
	for (std::size_t i = 0; i < h.counts.size(); ++i) {
		if (h.counts[i] == 0)
			continue;
		const double x0 = a.x(h.lo + binW * double(i)),
		             x1 = a.x(h.lo + binW * double(i + 1));
		const double y0 = a.y(double(h.counts[i]));
		const Rect r{ x0, y0, std::max(0.5, x1 - x0), a.area.bottom() - y0 };
		c.fill(r, bar);
		if (x1 - x0 > 3)
			c.stroke(r, kWhite, 0.8);
	}

	// Limits and the mean as vertical lines, labelled above the plot where no bar hides their
	// words: a limit's label on the first row, toward the inside of the limits; the mean's on
	// a row above. Labels stay on the page.
	const Rgb limit = kLimitColour;
	struct Mark {
		const std::optional<double> &at;
		const char *label;
		Rgb colour;
		bool dashed;
		HAlign align;
		double row;
	};
	Mark marks[] = {
		{ h.lowerLimit, "lower limit ", limit, true, HAlign::Left, 0 },
		{ h.upperLimit, "upper limit ", limit, true, HAlign::Right, 0 },
		{ h.mean, "mean ", kBlack, false, HAlign::Centre, 1 },
	};
	const auto text = [&](const Mark &m) { return m.label + number(*m.at); };
	const auto labelLeft = [&](const Mark &m) {
		const double x = a.x(*m.at), w = c.textWidth(text(m), kTickSize);
		const double left = m.align == HAlign::Left    ? x - 3
		                    : m.align == HAlign::Right ? x - w + 3
		                                               : x - w / 2;
		return std::clamp(left, where.x + 2, where.right() - 2 - w);
	};
	// Two limits close on the axis: their labels turn outward, and where even then they
	// would overlap, the upper one goes up a row and the mean's above it.
	Mark &lo = marks[0], &hi = marks[1];
	const auto overlap = [&] {
		return lo.at && hi.at && std::isfinite(*lo.at) && std::isfinite(*hi.at) &&
		       labelLeft(lo) + c.textWidth(text(lo), kTickSize) + 6 > labelLeft(hi);
	};
	if (overlap()) {
		lo.align = HAlign::Right;
		hi.align = HAlign::Left;
		if (overlap()) {
			hi.row = 1;
			marks[2].row = 2;
		}
	}
	for (const Mark &m : marks) {
		if (!m.at || !std::isfinite(*m.at))
			continue;
		const double x = a.x(*m.at);
		c.line(x, a.area.y, x, a.area.bottom(), m.colour, 1.6, m.dashed);
		c.text(labelLeft(m), a.area.y - 4 - 14 * m.row, text(m), kTickSize, HAlign::Left,
		       VAlign::Bottom, m.colour);
	}
}

void drawBoxPlot(Canvas &c, const Rect &where, const BoxPlot &p)
{
	if (p.boxes.empty())
		throw ToolError("box plot \"" + p.title + "\" has no groups");
	Extent yr;
	for (const Box &b : p.boxes)
		for (double v : { b.low, b.high, b.mean })
			if (std::isfinite(v))
				yr.add(v);
	for (const auto &v : { p.lowerLimit, p.upperLimit })
		if (v && std::isfinite(*v))
			yr.add(*v);
	yr.settle(0.06);
	Extent xr;
	xr.lo = 0.4;
	xr.hi = double(p.boxes.size()) + 0.6;

	title(c, where, p.title);
	const std::string yLabel = p.unit.empty() ? p.yLabel : p.yLabel + " (" + p.unit + ")";
	const Axes a = frame(c, where, p.title.empty() ? 24 : 44, xr, yr, p.xLabel, yLabel);
	const double slot = a.area.w / (xr.hi - xr.lo);
	const double half = std::clamp(slot * 0.3, 0.5, 18.0);
	const Rgb fill = seriesColour(3);
	for (std::size_t i = 0; i < p.boxes.size(); ++i) {
		const Box &b = p.boxes[i];
		if (!std::isfinite(b.median))
			continue;
		const double x = a.x(double(i + 1));
		c.line(x, a.y(b.low), x, a.y(b.q1), kBlack, 1);
		c.line(x, a.y(b.q3), x, a.y(b.high), kBlack, 1);
		c.line(x - half / 2, a.y(b.low), x + half / 2, a.y(b.low), kBlack, 1);
		c.line(x - half / 2, a.y(b.high), x + half / 2, a.y(b.high), kBlack, 1);
		const Rect box{ x - half, a.y(b.q3), 2 * half, std::max(1.0, a.y(b.q1) - a.y(b.q3)) };
		c.fill(box, fill);
		c.stroke(box, kBlack, 0.8);
		c.line(x - half, a.y(b.median), x + half, a.y(b.median), kWhite, 1.6);
		cairo_t *cr = c.cr();
		cairo_set_source_rgb(cr, 0, 0, 0);
		cairo_arc(cr, x, a.y(b.mean), 2.2, 0, 2 * M_PI);
		cairo_fill(cr);
	}
	for (const auto &[at, label] : { std::pair{ &p.lowerLimit, "lower limit " },
	                                 std::pair{ &p.upperLimit, "upper limit " } }) {
		if (!*at || !std::isfinite(**at))
			continue;
		const double y = a.y(**at);
		c.line(a.area.x, y, a.area.right(), y, kLimitColour, 1.6, true);
		c.text(a.area.right() - 4, y - 2, label + number(**at), kTickSize, HAlign::Right,
		       VAlign::Bottom, kLimitColour);
	}
}

std::string renderBoxPlot(const BoxPlot &p, Format f, int width, int height)
{
	Canvas c(f, width, height);
	drawBoxPlot(c, { 0, 0, double(width), double(height) }, p);
	return c.finish(p.title);
}

std::string renderHistogram(const Histogram &h, Format f, int width, int height)
{
	Canvas c(f, width, height);
	drawHistogram(c, { 0, 0, double(width), double(height) }, h);
	return c.finish(h.title);
}

std::string renderLinePlot(const LinePlot &p, Format f, int width, int height)
{
	Canvas c(f, width, height);
	drawLinePlot(c, { 0, 0, double(width), double(height) }, p);
	return c.finish(p.title);
}

} // namespace velqa::tools::figure
