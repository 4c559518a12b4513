// What every JSON document carries: its header, the dump's SHA-256, and numbers written as the
// shortest decimal of their float.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools/common/json_meta.h"

namespace velqa::test {
namespace {

using nlohmann::ordered_json;
using tools::jsonText;
using tools::shortestDouble;

TEST(JsonMeta, Sha256OfKnownInputs)
{
	EXPECT_EQ(tools::sha256Hex({}),
	          "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
	EXPECT_EQ(tools::sha256Hex({ 'a', 'b', 'c' }),
	          "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(JsonMeta, HeaderComesFirst)
{
	ordered_json doc;
	tools::setDocumentHeader(doc, tools::kDiffSchema, "velqa-otp");
	doc["changes"] = ordered_json::array();
	EXPECT_EQ(jsonText(doc), "{\"schema\":\"velqa-otp-diff\",\"schema_version\":" +
	                                 std::to_string(tools::kDiffSchema.version) +
	                                 ",\"tool\":\"velqa-otp\",\"tool_version\":\"" +
	                                 tools::kVersion + "\",\"changes\":[]}");
}

// Floats whose shortest decimal nlohmann-json's own writer misses, and plain ones.
TEST(JsonMeta, FloatsAsTheirShortestDecimal)
{
	const struct {
		float value;
		const char *text;
	} cases[] = {
		{ 1.0700461f, "1.0700461" }, { -0.10170154f, "-0.10170154" },
		{ 0.15f, "0.15" },           { 2600.0f, "2600.0" },
		{ 0x1p-149f, "1e-45" },      { 3.4028235e38f, "3.4028235e+38" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		EXPECT_EQ(jsonText(ordered_json(shortestDouble(c.value))), c.text);
	}
}

// Apart from the numbers, the layout is nlohmann-json's own.
TEST(JsonMeta, LayoutAsNlohmannDumps)
{
	const ordered_json doc = { { "a", { 1, 2, { { "b", nullptr } } } },
		                   { "c", ordered_json::object() },
		                   { "d", ordered_json::array() },
		                   { "e", "text with \"quotes\" and \\u00ff \xc3\xbf" },
		                   { "f", true } };
	for (int indent : { -1, 0, 2, 4 }) {
		SCOPED_TRACE(indent);
		EXPECT_EQ(jsonText(doc, indent), doc.dump(indent));
	}
}

} // namespace
} // namespace velqa::test
