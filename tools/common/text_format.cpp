#include "tools/common/text_format.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "tools/common/thread_scratch.h"

namespace velqa::tools {

namespace {

void appendDouble(std::string &out, double v, std::chars_format how, int precision)
{
	char text[512]; // the longest fixed text of a double, 309 digits and the precision
	const auto [end, ec] = std::to_chars(text, text + sizeof(text), v, how, precision);
	out.append(text, ec == std::errc{} ? end : text);
}

// The %g texts a thread made last, by the bits of their numbers: a slot a number, the newest
// in it. A text is never empty, so an empty slot holds none.
struct GeneralTexts {
	static constexpr int kSlotBits = 6;
	struct Slot {
		std::uint64_t bits = 0;
		std::uint8_t length = 0;
		char text[23]; // the longest %g text, "-1.23457e-308", and room
	};
	std::array<Slot, std::size_t{ 1 } << kSlotBits> slots;
};

constexpr std::uint32_t kPow10[] = { 1,      10,      100,      1000,      10000,
	                             100000, 1000000, 10000000, 100000000, 1000000000 };

// |v| x 10^digits rounded to an integer as printf rounds (the exact binary value, to the
// nearest, ties to even), for |v| below 2^32 and at most 9 digits; false otherwise. v is
// m x 2^-s with m below 2^53, so the product m x 10^digits takes up to 83 bits: it is held as
// two 64-bit halves, which every target has.
bool scaledFixed(double v, int digits, std::uint64_t &q)
{
	if (digits < 0 || digits > 9 || !(std::fabs(v) < 4294967296.0))
		return false;
	std::uint64_t bits;
	std::memcpy(&bits, &v, sizeof(bits));
	const unsigned exponent = unsigned(bits >> 52) & 0x7ff;
	const std::uint64_t fraction = bits & ((std::uint64_t{ 1 } << 52) - 1);
	const std::uint64_t m = exponent ? fraction | std::uint64_t{ 1 } << 52 : fraction;
	const unsigned s = exponent ? 1075 - exponent : 1074; // at least 21 below 2^32
	if (s >= 84) { // the product is below 2^83, less than half of 2^s
		q = 0;
		return true;
	}
	const std::uint64_t p = kPow10[digits];
	const std::uint64_t low = (m & 0xffffffff) * p, high = (m >> 32) * p;
	const std::uint64_t lo = low + (high << 32);
	const std::uint64_t hi = (high >> 32) + (lo < low);
	// The quotient by 2^s, and the remainder against half of 2^s, each as high and low.
	std::uint64_t rHi, rLo, halfHi, halfLo;
	if (s < 64) {
		q = lo >> s | hi << (64 - s);
		rHi = 0;
		rLo = lo & ((std::uint64_t{ 1 } << s) - 1);
		halfHi = 0;
		halfLo = std::uint64_t{ 1 } << (s - 1);
	} else {
		q = hi >> (s - 64);
		rHi = hi & ((std::uint64_t{ 1 } << (s - 64)) - 1);
		rLo = lo;
		halfHi = s == 64 ? 0 : std::uint64_t{ 1 } << (s - 65);
		halfLo = s == 64 ? std::uint64_t{ 1 } << 63 : 0;
	}
	const bool above = rHi != halfHi ? rHi > halfHi : rLo > halfLo;
	const bool tie = rHi == halfHi && rLo == halfLo;
	q += above || (tie && (q & 1));
	return true;
}

// printf's "%.Nf": the common case by integers, the rest by std::to_chars.
void appendFixed(std::string &out, double v, int digits)
{
	std::uint64_t q;
	if (!scaledFixed(v, digits, q)) {
		appendDouble(out, v, std::chars_format::fixed, digits);
		return;
	}
	char text[32];
	char *end = text;
	if (std::signbit(v))
		*end++ = '-';
	const std::uint64_t scale = kPow10[digits];
	end = std::to_chars(end, text + sizeof(text), q / scale).ptr;
	if (digits > 0) {
		*end++ = '.';
		std::uint64_t rest = q % scale;
		for (int i = digits; i-- > 0; rest /= 10)
			end[i] = char('0' + rest % 10);
		end += digits;
	}
	out.append(text, end);
}

// `f` written to `text` as printf writes it in the C locale, in one pass, for the conversions
// the checks' words use: %%, %s, %d, %g and %.Nf with one digit N. std::to_chars writes a
// double as printf does, for %g (6 significant digits) and for a fixed precision alike. False
// at the first other conversion, before its argument is taken, with `text` written up to it.
bool formatPlain(std::string &text, const char *f, va_list args)
{
	for (;; ++f) {
		const char *literal = f;
		while (*f && *f != '%')
			++f;
		text.append(literal, std::size_t(f - literal));
		if (!*f)
			return true;
		++f;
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
			appendGeneral(text, va_arg(args, double));
			break;
		default:
			if (f[0] != '.' || f[1] < '0' || f[1] > '9' || f[2] != 'f')
				return false;
			appendFixed(text, va_arg(args, double), f[1] - '0');
			f += 2;
			break;
		}
	}
}

} // namespace

void appendGeneral(std::string &out, double v)
{
	std::uint64_t bits;
	std::memcpy(&bits, &v, sizeof(bits));
	GeneralTexts::Slot &slot = threadScratch<GeneralTexts>().slots[std::size_t(
	        (bits ^ bits >> 32) * 0x9e3779b97f4a7c15u >> (64 - GeneralTexts::kSlotBits))];
	if (slot.length == 0 || slot.bits != bits) {
		const auto [end, ec] = std::to_chars(slot.text, slot.text + sizeof(slot.text), v,
		                                     std::chars_format::general, 6);
		slot.bits = bits;
		slot.length = ec == std::errc{} ? std::uint8_t(end - slot.text) : 0;
	}
	out.append(slot.text, slot.length);
}

// Most texts fit the buffer on the stack, and are formatted once.
void appendTextV(std::string &out, const char *format, va_list args)
{
	const std::size_t start = out.size();
	va_list copy;
	va_copy(copy, args);
	const bool plain = formatPlain(out, format, copy);
	va_end(copy);
	if (plain)
		return;
	out.resize(start); // and the whole again by printf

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
