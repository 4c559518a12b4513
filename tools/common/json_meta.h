#pragma once
// What every JSON document of the tools carries, so a script knows what it reads: the schema
// it follows (installed beside the tools as share/velqa/schemas/<schema>.schema.json) and its
// version, the tool and its version. Each dump a document speaks of carries its SHA-256.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/json_text.h"
#include "tools/common/version.h"

namespace velqa::tools {

// A document's schema: its name and version. Objects are closed (a schema lists every field),
// and the version grows on any change: a field added, changed in meaning or gone.
struct JsonSchema {
	const char *name;
	int version;
};

inline constexpr JsonSchema kHostReportSchema = { "velqa-host-report", 3 };
inline constexpr JsonSchema kInspectSchema = { "velqa-otp-inspect", 2 };
inline constexpr JsonSchema kCheckSchema = { "velqa-otp-check", 3 };
inline constexpr JsonSchema kDiffSchema = { "velqa-otp-diff", 2 };
inline constexpr JsonSchema kLotRowSchema = { "velqa-otp-lot-row", 5 };
inline constexpr JsonSchema kLotStatsSchema = { "velqa-otp-lot-stats", 7 };

// Sets the document's leading fields, in this order: "schema", "schema_version", "tool",
// "tool_version". `Json` is nlohmann::json or nlohmann::ordered_json.
template <typename Json>
void setDocumentHeader(Json &doc, const JsonSchema &schema, std::string_view tool)
{
	doc["schema"] = schema.name;
	doc["schema_version"] = schema.version;
	doc["tool"] = std::string(tool);
	doc["tool_version"] = kVersion;
}

// A white-balance ratio as every output gives one: its code in the dump, the ratio as the
// shortest decimal of its float, and the float's bits.
template <typename Json> Json ratioJson(std::uint16_t code, float ratio)
{
	return { { "code", code },
		 { "ratio", shortestDouble(ratio) },
		 { "bits", floatBits(ratio) } };
}

// `j` as JSON text, laid out as nlohmann-json's dump(indent) lays it out, but with every
// floating-point number written by std::to_chars: the shortest decimal that reads back to the
// same double. (nlohmann-json's own Grisu2 misses the shortest for some values, 1.0700461
// as 1.0700460999999999.) With shortestDouble() the number is then the float's shortest.
template <typename Json>
void appendJsonText(std::string &out, const Json &j, int indent, int level = 0)
{
	const auto newline = [&](int depth) {
		if (indent >= 0) {
			out += '\n';
			out.append(std::size_t(indent * depth), ' ');
		}
	};
	if (j.is_object() || j.is_array()) {
		const bool object = j.is_object();
		if (j.empty()) {
			out += object ? "{}" : "[]";
			return;
		}
		out += object ? '{' : '[';
		bool first = true;
		for (auto it = j.begin(); it != j.end(); ++it) {
			if (!first)
				out += ',';
			first = false;
			newline(level + 1);
			if (object) {
				out += Json(it.key()).dump();
				out += indent >= 0 ? ": " : ":";
			}
			appendJsonText(out, *it, indent, level + 1);
		}
		newline(level);
		out += object ? '}' : ']';
	} else if (j.is_number_float()) {
		const double v = j.template get<double>();
		char text[32];
		const auto [end, ec] = std::to_chars(text, text + sizeof(text), v);
		if (!std::isfinite(v) || ec != std::errc{}) {
			out += "null";
			return;
		}
		const std::string_view number(text, std::size_t(end - text));
		out += number;
		if (number.find_first_of(".e") == std::string_view::npos)
			out += ".0";
	} else {
		out += j.dump(-1, ' ', false, Json::error_handler_t::replace);
	}
}

template <typename Json> std::string jsonText(const Json &j, int indent = -1)
{
	std::string out;
	appendJsonText(out, j, indent);
	return out;
}

// The SHA-256 of `bytes` as 64 lower-case hex digits.
std::string sha256Hex(const std::vector<std::uint8_t> &bytes);
// The same into `out`, whose storage is kept.
void sha256Hex(const std::vector<std::uint8_t> &bytes, std::string &out);

// `n` bytes as 2n lower-case hex digits.
std::string hexText(const unsigned char *bytes, std::size_t n);
// The same into `out`, whose storage is kept.
void hexText(const unsigned char *bytes, std::size_t n, std::string &out);

} // namespace velqa::tools
