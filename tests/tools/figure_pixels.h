#pragma once
// A drawn PNG read back into pixels, to find where colours landed.

#include <string>
#include <vector>

#include "tools/common/figure_canvas.h"

namespace velqa::test {

struct Pixels {
	int width = 0, height = 0;
	std::vector<tools::figure::Rgb> rgb; // row by row, each channel 0 to 255

	const tools::figure::Rgb &at(int x, int y) const { return rgb[std::size_t(y) * width + x]; }
	// Whether the pixel is within `tolerance` (0 to 255, per channel) of a colour given 0 to 1.
	bool near(int x, int y, const tools::figure::Rgb &colour, double tolerance) const;
};

// Decodes with cairo; fails the test (and returns no pixels) on bytes that are no PNG.
Pixels decodePng(const std::string &png);

// Distance between a pixel (each channel 0 to 255) and a colour (0 to 1), in the pixel's
// units: the largest difference of a channel.
double distance(const tools::figure::Rgb &pixel, const tools::figure::Rgb &b);
// Distance between two pixels, each channel 0 to 255: the largest difference of a channel.
double pixelDistance(const tools::figure::Rgb &a, const tools::figure::Rgb &b);

} // namespace velqa::test
