#include "tools/common/text_format.h"

#include <cstdarg>
#include <cstdio>

namespace velqa::tools {

// Most texts fit the buffer on the stack, and are formatted once.
std::string formatTextV(const char *format, va_list args)
{
	char small[256];
	va_list again;
	va_copy(again, args);
	const int n = std::vsnprintf(small, sizeof(small), format, args);
	std::string text;
	if (n > 0 && std::size_t(n) < sizeof(small)) {
		text.assign(small, std::size_t(n));
	} else if (n > 0) {
		text.resize(std::size_t(n) + 1);
		std::vsnprintf(text.data(), text.size(), format, again);
		text.resize(std::size_t(n));
	}
	va_end(again);
	return text;
}

std::string formatText(const char *format, ...)
{
	va_list args;
	va_start(args, format);
	std::string text = formatTextV(format, args);
	va_end(args);
	return text;
}

std::string hexText(unsigned value, int width)
{
	return formatText("0x%0*x", width, value);
}

namespace {

template <typename T> std::string hexValues(const T *values, std::size_t n, int width)
{
	std::string s;
	for (std::size_t i = 0; i < n; ++i)
		s += formatText(i ? " %0*x" : "%0*x", width, unsigned{ values[i] });
	return s;
}

} // namespace

std::string hexList(const std::uint8_t *values, std::size_t n, int width)
{
	return hexValues(values, n, width);
}

std::string hexList(const std::uint16_t *values, std::size_t n, int width)
{
	return hexValues(values, n, width);
}

} // namespace velqa::tools
