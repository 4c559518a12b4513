#pragma once
// What every JSON document of the tools carries, so a script knows what it reads: the schema
// it follows (installed beside the tools as share/velqa/schemas/<schema>.schema.json) and its
// version, the tool and its version. Each dump a document speaks of carries its SHA-256.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/json_text.h"
#include "tools/common/version.h"

namespace velqa::tools {

// A document's schema: its name and version. The version grows when a field changes its
// meaning or goes away; a new field is not a change of version.
struct JsonSchema {
	const char *name;
	int version;
};

inline constexpr JsonSchema kHostReportSchema = { "velqa-host-report", 1 };
inline constexpr JsonSchema kInspectSchema = { "velqa-otp-inspect", 1 };
inline constexpr JsonSchema kCheckSchema = { "velqa-otp-check", 1 };
inline constexpr JsonSchema kDiffSchema = { "velqa-otp-diff", 1 };
inline constexpr JsonSchema kLotRowSchema = { "velqa-otp-lot-row", 1 };
inline constexpr JsonSchema kLotStatsSchema = { "velqa-otp-lot-stats", 1 };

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

// The SHA-256 of `bytes` as 64 lower-case hex digits.
std::string sha256Hex(const std::vector<std::uint8_t> &bytes);

} // namespace velqa::tools
