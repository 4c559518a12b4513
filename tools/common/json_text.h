#pragma once
// Values as the tools' JSON outputs write them.
//
// Text that comes from a dump or from a file name is bytes, not necessarily UTF-8. A JSON
// string must be UTF-8, so every byte that is not part of a well-formed UTF-8 sequence is
// written as the character of the same number (U+0080 to U+00FF, as Latin-1 would read it):
// the output is always valid, well-formed text passes unchanged, and where a reader needs the
// exact bytes the output gives them beside the text as hex.
//
// Single-precision values are written as the shortest decimal that reads back to the same
// float ("0.15", not 0.15000000596046448), with the exact bits as hex where a comparison
// needs them.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace velqa::tools {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 if there is none.
inline std::size_t utf8SequenceLength(std::string_view s)
{
	const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
	const auto continuation = [&](std::size_t i) {
		return i < s.size() && (byte(i) & 0xC0) == 0x80;
	};
	const unsigned char b0 = byte(0);
	if (b0 < 0x80)
		return 1;
	if (b0 >= 0xC2 && b0 <= 0xDF)
		return continuation(1) ? 2 : 0;
	if (b0 >= 0xE0 && b0 <= 0xEF) {
		if (!continuation(1) || !continuation(2))
			return 0;
		const unsigned char b1 = byte(1);
		if ((b0 == 0xE0 && b1 < 0xA0) || (b0 == 0xED && b1 > 0x9F))
			return 0; // overlong, or a surrogate
		return 3;
	}
	if (b0 >= 0xF0 && b0 <= 0xF4) {
		if (!continuation(1) || !continuation(2) || !continuation(3))
			return 0;
		const unsigned char b1 = byte(1);
		if ((b0 == 0xF0 && b1 < 0x90) || (b0 == 0xF4 && b1 > 0x8F))
			return 0; // overlong, or beyond U+10FFFF
		return 4;
	}
	return 0;
}

// Length of the sequence at the start of `s` that a terminal or a viewer would act on rather
// than show: a C0 control character, DEL, or a C1 control character (U+0080 to U+009F, two
// bytes in UTF-8); 0 for any other.
inline std::size_t controlSequenceLength(std::string_view s)
{
	const auto b0 = static_cast<unsigned char>(s[0]);
	if (b0 < 0x20 || b0 == 0x7F)
		return 1;
	if (b0 == 0xC2 && s.size() > 1 && static_cast<unsigned char>(s[1]) >= 0x80 &&
	    static_cast<unsigned char>(s[1]) <= 0x9F)
		return 2;
	return 0;
}

// `bytes` as valid UTF-8, reversibly: well-formed sequences as they are, any other byte as the
// four characters \xNN (lower-case hex), and a backslash doubled where it comes before an "x",
// a backslash or such a byte, so that "\\" and "\xNN" always read back as one byte and any other
// backslash as itself. One line of Python gives the bytes back:
//   re.sub(rb"\\(\\|x[0-9a-f]{2})", lambda m: bytes([int(m[1][1:], 16)]) if len(m[1]) > 1
//          else b"\\", text.encode())
// With `controls`, text shown to people: control characters too are written as \xNN, byte by
// byte, so that no escape sequence from a file name or a dump reaches a terminal; the same line
// reverses it. A backslash before a NUL is doubled too, so that a writer whose format cannot
// hold a NUL (CSV) can write it as \x00 by the same rule.
inline std::string utf8Text(std::string_view bytes, bool controls = false);

// How much of `bytes`, from the start, utf8Text leaves as it is for certain: ASCII but the
// backslash (and, with `controls`, the control characters).
inline std::size_t utf8PlainPrefix(std::string_view bytes, bool controls = false)
{
	std::size_t n = 0;
	for (; n < bytes.size(); ++n) {
		const auto b = static_cast<unsigned char>(bytes[n]);
		if (b >= 0x7F || b == '\\' || (controls && b < 0x20))
			break;
	}
	return n;
}

// utf8Text(bytes, controls) as a view: `bytes` themselves where they need no escape, else the
// text made in `scratch`.
inline std::string_view utf8View(std::string_view bytes, std::string &scratch,
                                 bool controls = false)
{
	if (utf8PlainPrefix(bytes, controls) == bytes.size())
		return bytes;
	scratch = utf8Text(bytes, controls);
	return scratch;
}

inline std::string utf8Text(std::string_view bytes, bool controls)
{
	static constexpr char kHex[] = "0123456789abcdef";
	const auto escaped = [&](std::string_view s) {
		const std::size_t control = controls ? controlSequenceLength(s) : 0;
		return control ? control : std::size_t{ utf8SequenceLength(s) == 0 };
	};
	std::string out;
	out.reserve(bytes.size());
	const std::size_t plain = utf8PlainPrefix(bytes, controls);
	out.append(bytes.substr(0, plain));
	bytes.remove_prefix(plain);
	while (!bytes.empty()) {
		if (const std::size_t raw = escaped(bytes)) {
			for (std::size_t i = 0; i < raw; ++i) {
				const auto b = static_cast<unsigned char>(bytes[i]);
				out += "\\x";
				out += kHex[b >> 4];
				out += kHex[b & 0xF];
			}
			bytes.remove_prefix(raw);
			continue;
		}
		const std::size_t n = utf8SequenceLength(bytes);
		if (bytes.front() == '\\' && bytes.size() > 1 &&
		    (bytes[1] == 'x' || bytes[1] == '\\' || bytes[1] == '\0' ||
		     escaped(bytes.substr(1))))
			out += '\\';
		out.append(bytes.substr(0, n));
		bytes.remove_prefix(n);
	}
	return out;
}

// Text from a file name, a dump or a document, for people: utf8Text with control characters
// escaped.
inline std::string shownText(std::string_view bytes)
{
	return utf8Text(bytes, true);
}

// A JSON key in a field's path: "" for the empty key, any other as it is (what prints the
// path escapes it).
inline std::string keyText(std::string_view key)
{
	return key.empty() ? "\"\"" : std::string(key);
}

inline bool isUtf8(std::string_view bytes)
{
	while (!bytes.empty()) {
		const std::size_t n = utf8SequenceLength(bytes);
		if (n == 0)
			return false;
		bytes.remove_prefix(n);
	}
	return true;
}

// The double whose shortest decimal is the float's shortest decimal, so that a JSON writer
// that prints doubles shortest-first (nlohmann-json does) prints "0.15" for 0.15f. Non-finite
// values pass through as they are. Read back without the locale (which may spell the point
// otherwise in a program that loads the tools' code, Python's among them).
inline double shortestDouble(float value)
{
	char text[32];
	const auto [end, ec] = std::to_chars(text, text + sizeof(text), value);
	double read = static_cast<double>(value);
	if (ec == std::errc{} && std::isfinite(value))
		std::from_chars(text, end, read);
	return read;
}

// The float's IEEE-754 bits: "0x3e19999a".
inline std::string floatBits(float value)
{
	std::uint32_t bits = 0;
	std::memcpy(&bits, &value, sizeof(bits));
	char text[16];
	std::snprintf(text, sizeof(text), "0x%08x", static_cast<unsigned>(bits));
	return text;
}

} // namespace velqa::tools
