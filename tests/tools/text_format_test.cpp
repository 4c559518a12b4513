#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/common/text_format.h"

namespace velqa::tools {
namespace {

// formatText against the C library's own printf with the same format and arguments.
#define EXPECT_AS_PRINTF(...)                                                                      \
	do {                                                                                       \
		char printed[1024];                                                                \
		std::snprintf(printed, sizeof(printed), __VA_ARGS__);                              \
		EXPECT_EQ(formatText(__VA_ARGS__), std::string(printed));                          \
	} while (0)

// Ties at every precision, signed zeros, the ends of the range, what is no number, and many
// doubles of any bits and of the magnitudes the checks print.
std::vector<double> values()
{
	std::vector<double> v = { 0.0, -0.0, 0.5, 1.5, 2.5, -2.5, 0.125, 0.0125, 0.05, 1.0005,
		                  999999.5, 1e-7, 123456.5, 1e15 + 0.5, 1e300, -1e300, DBL_MAX,
		                  -DBL_MAX, DBL_MIN, std::numeric_limits<double>::denorm_min(),
		                  std::numeric_limits<double>::infinity(),
		                  -std::numeric_limits<double>::infinity(),
		                  std::numeric_limits<double>::quiet_NaN(),
		                  -std::numeric_limits<double>::quiet_NaN(),
		                  // about 2^32, where whole numbers stop fitting in 32 bits
		                  4294967295.5, -4294967295.9999999, 4294967296.0,
		                  // ties at nine digits, and the smallest powers of two a
		                  // fixed digit can still round up from
		                  std::ldexp(1.0, -10), std::ldexp(3.0, -11), std::ldexp(1.0, -30),
		                  std::ldexp(1.0, -31), std::nextafter(std::ldexp(1.0, -31), 0.0),
		                  std::ldexp(1.0, -32) };
	std::mt19937_64 random(20261231);
	for (int i = 0; i < 4000; ++i) {
		// a whole 53-bit fraction at any scale from 2^0 down to 2^-140
		v.push_back(std::ldexp(double(random() >> 11), -int(53 + random() % 88)));
		const std::uint64_t bits = random();
		double any;
		std::memcpy(&any, &bits, sizeof(any));
		v.push_back(any);
		const double scale = std::pow(10.0, double(int(random() % 14)) - 6);
		v.push_back(double(std::int64_t(random() % 2000001) - 1000000) / 1000.0 * scale);
		v.push_back(float(double(random() % 1000000) / 7919.0)); // a float widened
	}
	return v;
}

TEST(FormatText, WritesWhatPrintfWrites)
{
	for (const double x : values()) {
		SCOPED_TRACE(testing::Message() << std::hexfloat << x);
		EXPECT_AS_PRINTF("%g", x);
		EXPECT_AS_PRINTF("%.0f", x);
		EXPECT_AS_PRINTF("%.1f %%", x);
		EXPECT_AS_PRINTF("%.2f", x);
		EXPECT_AS_PRINTF("%.3f", x);
		EXPECT_AS_PRINTF("%.6f", x);
		EXPECT_AS_PRINTF("%.9f", x);
		EXPECT_AS_PRINTF("module %.6f, golden %.6f, %s deviation %.2f %% within %g %%", x,
		                 x / 3, "r/g", x * 100, x);
	}
	for (const int n : { 0, 1, -1, 7, 221, -4096, INT_MAX, INT_MIN })
		EXPECT_AS_PRINTF("plane %d: %d steps against the fall-off, %s", n, n / 2, "done");
	// Formats with other conversions, left to printf.
	EXPECT_AS_PRINTF("%-24s|%8d|%12.6g|%02x|100%%", "name", 42, 0.1, 10u);
	EXPECT_AS_PRINTF("%zu of %.10f", std::size_t{ 7 }, 1.0 / 3);
	// ... and after conversions of the checks' own, whose arguments are taken again.
	EXPECT_AS_PRINTF("%s and %5d, %g", "words first", 42, 0.5);
	EXPECT_AS_PRINTF("%.2f %% then %.10f", 2.0 / 3, 1.0 / 3);
	EXPECT_AS_PRINTF("%d, %s and %lu", -7, "more", 9ul);
	EXPECT_AS_PRINTF("no conversion at all");
	EXPECT_AS_PRINTF("%s", "");
}

} // namespace
} // namespace velqa::tools
