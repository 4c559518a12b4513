/*
 * Decodes PNG bytes held in memory into a grid of colours from 0 to 255 and measures how far two
 * colours lie apart. decodePng feeds the bytes to cairo through a read callback, repaints the
 * image in one known pixel format and copies it out. Pixels::near then checks a stored pixel
 * against a colour given from 0 to 1.
 */
#include "tests/tools/figure_pixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <cairo.h>
#include <gtest/gtest.h>

namespace velqa::test {

namespace {

struct Reader {
	const std::string &bytes;
	std::size_t at = 0;
};

cairo_status_t readPng(void *closure, unsigned char *data, unsigned int length)
{
	auto *r = static_cast<Reader *>(closure);
	// Subtracting cannot wrap, as at never passes the size: with 8 of 10 bytes read, a request for
	// 4 fails.
	if (r->bytes.size() - r->at < length)
		return CAIRO_STATUS_READ_ERROR;
	std::memcpy(data, r->bytes.data() + r->at, length);
	r->at += length;
	return CAIRO_STATUS_SUCCESS;
}

} // namespace

// The arguments do not swap: p runs to 255, b to 1. The widest channel gap counts, so 250 against
// 1.0 gives 5.
double distance(const tools::figure::Rgb &p, const tools::figure::Rgb &b)
{
	return std::max({ std::fabs(p.r - b.r * 255), std::fabs(p.g - b.g * 255),
	                  std::fabs(p.b - b.b * 255) });
}

double pixelDistance(const tools::figure::Rgb &a, const tools::figure::Rgb &b)
{
	return std::max({ std::fabs(a.r - b.r), std::fabs(a.g - b.g), std::fabs(a.b - b.b) });
}

bool Pixels::near(int x, int y, const tools::figure::Rgb &colour, double tolerance) const
{
	return distance(at(x, y), colour) <= tolerance;
}

Pixels decodePng(const std::string &png)
{
	Reader reader{ png };
	cairo_surface_t *s = cairo_image_surface_create_from_png_stream(readPng, &reader);
	Pixels px;
	if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
		ADD_FAILURE() << "not a PNG: " << cairo_status_to_string(cairo_surface_status(s));
		cairo_surface_destroy(s);
		return px;
	}
	// A new surface starts black, so transparent parts of the PNG come out blended over black.
	cairo_surface_t *rgb =
	        cairo_image_surface_create(CAIRO_FORMAT_RGB24, cairo_image_surface_get_width(s),
	                                   cairo_image_surface_get_height(s));
	cairo_t *cr = cairo_create(rgb);
	cairo_set_source_surface(cr, s, 0, 0);
	cairo_paint(cr);
	cairo_destroy(cr);
	cairo_surface_flush(rgb);
	px.width = cairo_image_surface_get_width(rgb);
	px.height = cairo_image_surface_get_height(rgb);
	const int stride = cairo_image_surface_get_stride(rgb);
	const unsigned char *data = cairo_image_surface_get_data(rgb);
	px.rgb.resize(std::size_t(px.width) * px.height);
	for (int y = 0; y < px.height; ++y)
		for (int x = 0; x < px.width; ++x) {
			std::uint32_t v;
			// Rows are stride bytes apart, which may exceed 4 * width. Each pixel is a
			// native-endian word, so the shifts hold on either byte order.
			std::memcpy(&v, data + std::size_t(y) * stride + 4 * std::size_t(x), 4);
			px.rgb[std::size_t(y) * px.width + x] = { double((v >> 16) & 0xFF),
				                                  double((v >> 8) & 0xFF),
				                                  double(v & 0xFF) };
		}
	cairo_surface_destroy(rgb);
	cairo_surface_destroy(s);
	return px;
}

} // namespace velqa::test
