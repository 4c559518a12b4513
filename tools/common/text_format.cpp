#include "tools/common/text_format.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace velqa::tools {

namespace {

// Whether `format` holds only the conversions the checks' words use: %%, %s, %d, %g and %.Nf
// with one digit N. std::to_chars writes a double as printf does in the C locale, for %g (6
// significant digits) and for a fixed precision alike, so these are written without printf's
// machinery and give the same text.
bool plainFormat(const char *f)
{
	for (; *f; ++f) {
		if (*f != '%')
			continue;
		++f;
		if (*f == '%' || *f == 's' || *f == 'd' || *f == 'g')
			continue;
		if (f[0] == '.' && f[1] >= '0' && f[1] <= '9' && f[2] == 'f') {
			f += 2;
			continue;
		}
		return false;
	}
	return true;
}

void appendDouble(std::string &out, double v, std::chars_format how, int precision)
{
	char text[512]; // the longest fixed text of a double, 309 digits and the precision
	const auto [end, ec] = std::to_chars(text, text + sizeof(text), v, how, precision);
	out.append(text, ec == std::errc{} ? end : text);
}

void formatPlain(std::string &text, const char *f, va_list args)
{
	for (; *f; ++f) {
		const char *literal = std::strchr(f, '%');
		if (!literal) {
			text.append(f);
			break;
		}
		text.append(f, literal);
		f = literal + 1;
		switch (*f) {
		case '%':
			text += '%';
			break;
		case 's': {
			const char *s = va_arg(args, const char *);
			text.append(s ? s : "(null)");
			break;
		}
		case 'd': {
			char digits[16];
			const auto [end, ec] =
			        std::to_chars(digits, digits + sizeof(digits), va_arg(args, int));
			text.append(digits, end);
			break;
		}
		case 'g':
			appendDouble(text, va_arg(args, double), std::chars_format::general, 6);
			break;
		default: // ".Nf", as plainFormat found it
			appendDouble(text, va_arg(args, double), std::chars_format::fixed, f[1] - '0');
			f += 2;
			break;
		}
	}
}

} // namespace

// Most texts fit the buffer on the stack, and are formatted once.
void appendTextV(std::string &out, const char *format, va_list args)
{
	if (plainFormat(format)) {
		va_list copy;
		va_copy(copy, args);
		formatPlain(out, format, copy);
		va_end(copy);
		return;
	}
	char small[256];
	va_list again;
	va_copy(again, args);
	const int n = std::vsnprintf(small, sizeof(small), format, args);
	if (n > 0 && std::size_t(n) < sizeof(small)) {
		out.append(small, std::size_t(n));
	} else if (n > 0) {
		const std::size_t at = out.size();
		out.resize(at + std::size_t(n) + 1);
		std::vsnprintf(out.data() + at, std::size_t(n) + 1, format, again);
		out.resize(at + std::size_t(n));
	}
	va_end(again);
}

std::string formatTextV(const char *format, va_list args)
{
	std::string text;
	appendTextV(text, format, args);
	return text;
}

void appendText(std::string &out, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	appendTextV(out, format, args);
	va_end(args);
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
