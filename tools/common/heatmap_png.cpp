/*
 * Paints everything into an in-memory canvas of RGB pixels and only then opens the file, which
 * libpng fills one canvas row at a time. The drawing goes through Canvas, whose text and cells
 * both end in clipped rectangle fills. Each panel is scaled to its own lowest and highest value,
 * so a colour compares within one plane and not between two.
 */
#include "tools/common/heatmap_png.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <png.h>

#include "tools/common/tool_error.h"

namespace velqa::tools {

namespace {

// Rows of these go to libpng as raw bytes, so the struct must stay exactly three bytes in r, g, b
// order.
struct Rgb {
	std::uint8_t r, g, b;
};

// A perceptually ordered ramp from dark blue through green to yellow.
Rgb colourAt(double t)
{
	static constexpr Rgb kStops[] = {
		{ 68, 1, 84 }, { 59, 82, 139 }, { 33, 145, 140 }, { 94, 201, 98 }, { 253, 231, 37 },
	};
	t = std::clamp(t, 0.0, 1.0) * 4.0;
	// The cap at 3 keeps i + 1 inside the table: t = 1 gives 4.0, hence i = 3 and f = 1, the last
	// stop. For t = 0.6 the scaled 2.4 gives i = 2 and f = 0.4, so red is 33 + 61 * 0.4, rounded
	// to 57.
	const int i = std::min(int(t), 3);
	const double f = t - i;
	auto mix = [&](std::uint8_t a, std::uint8_t b) {
		return std::uint8_t(std::lround(a + (b - a) * f));
	};
	return { mix(kStops[i].r, kStops[i + 1].r), mix(kStops[i].g, kStops[i + 1].g),
		 mix(kStops[i].b, kStops[i + 1].b) };
}

// 3x5 glyphs for the digits, '.', '-' and 'P', one row of three bits per entry.
const std::uint8_t *glyph(char c)
{
	// Bit 4 is the left column and bit 1 the right: 5 lights both outer columns, 2 the middle one.
	static constexpr std::uint8_t kDigits[10][5] = {
		{ 7, 5, 5, 5, 7 }, { 2, 6, 2, 2, 7 }, { 7, 1, 7, 4, 7 }, { 7, 1, 7, 1, 7 },
		{ 5, 5, 7, 1, 1 }, { 7, 4, 7, 1, 7 }, { 7, 4, 7, 5, 7 }, { 7, 1, 1, 1, 1 },
		{ 7, 5, 7, 5, 7 }, { 7, 5, 7, 1, 7 },
	};
	static constexpr std::uint8_t kDot[5] = { 0, 0, 0, 0, 2 };
	static constexpr std::uint8_t kMinus[5] = { 0, 0, 7, 0, 0 };
	static constexpr std::uint8_t kP[5] = { 7, 5, 7, 4, 4 };
	if (c >= '0' && c <= '9')
		return kDigits[c - '0'];
	if (c == '.')
		return kDot;
	if (c == '-')
		return kMinus;
	if (c == 'P')
		return kP;
	return nullptr;
}

class Canvas {
public:
	Canvas(int w, int h) : width(w), height(h), pixels(std::size_t(w) * h, { 255, 255, 255 }) {}

	void fillRect(int x, int y, int w, int h, Rgb c)
	{
		for (int j = std::max(0, y); j < std::min(height, y + h); ++j)
			for (int i = std::max(0, x); i < std::min(width, x + w); ++i)
				pixels[std::size_t(j) * width + i] = c;
	}

	void text(int x, int y, const std::string &s, int scale)
	{
		for (char c : s) {
			if (const std::uint8_t *g = glyph(c))
				for (int row = 0; row < 5; ++row)
					for (int col = 0; col < 3; ++col)
						if (g[row] & (4 >> col))
							fillRect(x + col * scale, y + row * scale,
							         scale, scale, { 0, 0, 0 });
			// Three columns and one blank make 4 * scale, 8 pixels at scale 2. A character without
			// a glyph advances too and leaves a gap.
			x += 4 * scale;
		}
	}

	const int width, height;
	std::vector<Rgb> pixels;
};

std::string number(float v)
{
	char text[32];
	std::snprintf(text, sizeof(text), "%.0f", double(v));
	return text;
}

} // namespace

void writeHeatmapPng(const std::string &path, const std::array<Plane, 4> &planes, const Grid &grid)
{
	constexpr int kCell = 20, kMargin = 24, kBar = 14, kScale = 2;
	const int panelW = grid.cols * kCell, panelH = grid.rows * kCell;
	const int labelH = 5 * kScale + 8;
	const int width = kMargin + 4 * (panelW + kMargin);
	// With 13 rows: 24 + 18 + 260 + 10 + 14 + 6 + 10 + 24 = 366 pixels. A change to the vertical
	// offsets in the loop below must be matched here, since fillRect silently drops what falls
	// outside.
	const int height = kMargin + labelH + panelH + 10 + kBar + 6 + 5 * kScale + kMargin;
	Canvas canvas(width, height);

	for (int k = 0; k < 4; ++k) {
		const Plane &p = planes[k];
		// Only the first grid.points() entries count. The grid needs at least one, as both
		// iterators are dereferenced.
		const auto [lo, hi] = std::minmax_element(p.begin(), p.begin() + grid.points());
		// A flat plane would divide zero by zero; with a span of 1 its cells all take the ramp's
		// first colour.
		const double span = *hi > *lo ? double(*hi - *lo) : 1.0;
		const int x0 = kMargin + k * (panelW + kMargin);
		const int y0 = kMargin + labelH;

		canvas.text(x0, kMargin, "P" + std::to_string(k), kScale);
		// Filling one pixel less than the cell leaves a white line between neighbours.
		for (int r = 0; r < grid.rows; ++r)
			for (int c = 0; c < grid.cols; ++c)
				canvas.fillRect(x0 + c * kCell, y0 + r * kCell, kCell - 1,
				                kCell - 1,
				                colourAt((p[grid.at(r, c)] - *lo) / span));

		const int yBar = y0 + panelH + 10;
		for (int i = 0; i < panelW; ++i)
			canvas.fillRect(x0 + i, yBar, 1, kBar, colourAt(double(i) / (panelW - 1)));
		const std::string low = number(*lo), high = number(*hi);
		canvas.text(x0, yBar + kBar + 6, low, kScale);
		// Right-aligned by the text's advance: "1023" starts 4 * 8 = 32 pixels before the panel's
		// edge.
		canvas.text(x0 + panelW - int(high.size()) * 4 * kScale, yBar + kBar + 6, high,
		            kScale);
	}

	std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path.c_str(), "wb"), std::fclose);
	if (!file)
		throw ToolError(path + ": cannot be written: " + std::strerror(errno));

	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
	png_infop info = png ? png_create_info_struct(png) : nullptr;
	if (!info) {
		png_destroy_write_struct(&png, nullptr);
		throw ToolError(path + ": cannot start a PNG");
	}
	// libpng reports an error by jumping back here, so this must stand before the first call that
	// writes.
	if (setjmp(png_jmpbuf(png))) {
		png_destroy_write_struct(&png, &info);
		throw ToolError(path + ": writing the PNG failed");
	}
	png_init_io(png, file.get());
	png_set_IHDR(png, info, std::uint32_t(width), std::uint32_t(height), 8, PNG_COLOR_TYPE_RGB,
	             PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
	png_write_info(png, info);
	for (int y = 0; y < height; ++y)
		png_write_row(png, reinterpret_cast<png_const_bytep>(
		                           &canvas.pixels[std::size_t(y) * width]));
	png_write_end(png, nullptr);
	png_destroy_write_struct(&png, &info);
	// Flushing brings out a late write error, such as a full disk, that the fclose in the deleter
	// would discard.
	if (std::fflush(file.get()) != 0)
		throw ToolError(path + ": cannot be written: " + std::strerror(errno));
}

} // namespace velqa::tools
