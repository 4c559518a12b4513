// velqa-otp diff in-process: each change to a module is named at its block and field, with
// the values from and to, and nothing else is.

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools/common/dump_image.h"
#include "tools/velqa-otp/build_dump.h"
#include "tools/velqa-otp/diff_dumps.h"

namespace velqa::test {
namespace {

using nlohmann::json;

tools::DecodedModule decoded(const json &description)
{
	return tools::decodeImage(tools::imageFromDump(tools::buildDump(description)));
}

TEST(Diff, EachChangeNamedAtItsBlockAndField)
{
	const json sample = json::parse(std::ifstream(VELQA_SAMPLE_DESCRIPTION));
	const struct {
		const char *name;
		json change;
		std::vector<std::string> fields; // block/field of every change, in order
		const char *text;                // the first change's text
	} cases[] = {
		{ "the same module", json::object(), {}, "" },
		{ "mid",
		  { { "module_info", { { "mid", 9 } } } },
		  { "module information/mid" },
		  "7 -> 9" },
		{ "golden b/g",
		  { { "white_balance", { { "golden", { { "bg", 601 } } } } } },
		  { "white balance/golden.b_over_g" },
		  "600 (0.586021) -> 601 (0.586999)" },
		{ "macro",
		  { { "autofocus", { { "macro", 621 } } } },
		  { "autofocus/macro" },
		  "620 -> 621" },
		{ "a fault",
		  { { "faults", { { "aec", "bad_flag" } } } },
		  { "AEC/verdict" },
		  "valid -> bad flag" },
		{ "lens shading, every plane",
		  { { "lens_shading", { { "vignetting", { { "corner", 2700 } } } } } },
		  { "lens shading/planes[0]", "lens shading/planes[1]", "lens shading/planes[2]",
		    "lens shading/planes[3]" },
		  "points differ; largest at point" },
		{ "PDAF table",
		  { { "pdaf", { { "table", { { "step", 11 } } } } } },
		  { "2D PDAF/table" },
		  "words differ" },
		{ "second dual-camera bytes",
		  { { "dual_camera_second", { { "start", 254 } } } },
		  { "second dual camera/data" },
		  "bytes differ, first at byte 0" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		json changed = sample;
		changed.merge_patch(c.change);
		const std::vector<tools::DiffChange> d =
		        tools::diffModules(decoded(sample), decoded(changed));
		std::vector<std::string> fields;
		for (const tools::DiffChange &x : d)
			fields.push_back(x.block + "/" + x.field);
		EXPECT_EQ(fields, c.fields);
		if (!d.empty()) {
			EXPECT_NE(d[0].text.find(c.text), std::string::npos) << d[0].text;
		}
		// Read the other way round, the same fields change.
		EXPECT_EQ(tools::diffModules(decoded(changed), decoded(sample)).size(), d.size());
	}
}

} // namespace
} // namespace velqa::test
