#pragma once
// Text as an HTML page or an SVG carries it: escaped for element text and attribute values, and
// bytes as base64 for data URIs.

#include <string>
#include <string_view>

namespace velqa::tools {

// &, <, >, " and ' as entities that HTML and XML both read; everything else as it is (the text
// is UTF-8 already).
inline std::string htmlEscape(std::string_view text)
{
	std::string out;
	out.reserve(text.size());
	for (char c : text) {
		switch (c) {
		case '&':
			out += "&amp;";
			break;
		case '<':
			out += "&lt;";
			break;
		case '>':
			out += "&gt;";
			break;
		case '"':
			out += "&quot;";
			break;
		case '\'':
			out += "&#39;";
			break;
		default:
			out += c;
		}
	}
	return out;
}

// RFC 4648 base64 with padding.
inline std::string base64(std::string_view bytes)
{
	static constexpr char kDigits[] =
	        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	std::string out;
	out.reserve((bytes.size() + 2) / 3 * 4);
	std::size_t i = 0;
	const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
	for (; i + 2 < bytes.size(); i += 3) {
		const unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
		out += kDigits[v >> 18];
		out += kDigits[(v >> 12) & 63];
		out += kDigits[(v >> 6) & 63];
		out += kDigits[v & 63];
	}
	if (i < bytes.size()) {
		const bool two = i + 1 < bytes.size();
		const unsigned v = (at(i) << 16) | (two ? at(i + 1) << 8 : 0);
		out += kDigits[v >> 18];
		out += kDigits[(v >> 12) & 63];
		out += two ? kDigits[(v >> 6) & 63] : '=';
		out += '=';
	}
	return out;
}

} // namespace velqa::tools
