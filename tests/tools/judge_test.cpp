// The one judge: each check's outcome on dumps at the edges of its limits and with the faults a
// module can carry, in-process; then the three programs that judge a module (velqa-otp check,
// velqa-otp lot, velqa-host) run over the same dumps and must all say what the judge says.

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/scratch_dir.h"
#include "tests/tools/tool_runner.h"
#include "tools/common/dump_image.h"
#include "tools/model/module_result.h"
#include "tools/velqa-otp/build_dump.h"
#include "tools/velqa-otp/lot_limits.h"

namespace velqa::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tools::CheckId;
using tools::Outcome;

json sample()
{
	return json::parse(std::ifstream(VELQA_SAMPLE_DESCRIPTION));
}

tools::ModuleResult judge(const json &description,
                          const tools::Limits &limits = tools::Limits::defaults())
{
	return tools::judgeModule(
	        tools::decodeImage(tools::imageFromDump(tools::buildDump(description))), limits,
	        tools::Grid{});
}

// A module of the sample with one change, and what the judge must make of it. Outcomes not
// listed are those of the sample itself (every check passes or skips for want of a limit).
struct Case {
	const char *name;
	json change; // merged into the sample description
	std::map<CheckId, Outcome> outcomes;
	const char *words = ""; // part of the first listed check's words, where it matters
	// Checks whose key begins so read a block that is not valid, and skip.
	const char *skipped = nullptr;
};

// The sample's golden b/g is code 600: 10 % off it lies between codes 659 and 660, 15 %
// between 689 and 690. Its infinity is 180: the plug-in's strokes run from 1 to 5114.
std::vector<Case> cases()
{
	const auto wb = [](int bg) {
		return json{ { "white_balance", { { "module", { { "bg", bg } } } } } };
	};
	const auto af = [](int infinity, int macro) {
		return json{ { "autofocus", { { "infinity", infinity }, { "macro", macro } } } };
	};
	const auto fault = [](const char *block, const char *what) {
		return json{ { "faults", { { block, what } } } };
	};
	return {
		{ "sample", json::object(), {} },
		{ "b/g just inside the warning", wb(659), { { CheckId::WbBg, Outcome::Pass } } },
		{ "b/g just past the warning",
		  wb(660),
		  { { CheckId::WbBg, Outcome::Warn } },
		  "deviation 10.01 % within 15 %, above the warning 10 %" },
		{ "b/g just inside the limit", wb(689), { { CheckId::WbBg, Outcome::Warn } } },
		{ "b/g just past the limit",
		  wb(690),
		  { { CheckId::WbBg, Outcome::Fail } },
		  "deviation 15.01 % above 15 %" },
		// A golden code of 0 is a golden ratio below zero: the plug-in's deviation is then
		// zero or less, and its test passes whatever the module's ratio.
		{ "golden codes 0",
		  { { "white_balance", { { "golden", { { "rg", 0 }, { "bg", 0 } } } } } },
		  { { CheckId::WbGolden,
		      Outcome::Fail } }, // wb_rg and wb_bg pass, as in the plug-in
		  "golden r/g -0.000489, b/g -0.000489: not positive" },
		{ "golden b/g code 1",
		  { { "white_balance", { { "golden", { { "bg", 1 } } } } } },
		  { { CheckId::WbGolden, Outcome::Pass }, { CheckId::WbBg, Outcome::Fail } } },
		{ "longest stroke the plug-in passes",
		  af(180, 180 + 5114),
		  { { CheckId::AfStroke, Outcome::Pass }, { CheckId::AfClamped, Outcome::Warn } } },
		{ "one step longer",
		  af(180, 180 + 5115),
		  { { CheckId::AfStroke, Outcome::Fail }, { CheckId::AfClamped, Outcome::Warn } },
		  "stroke 5115 above 5114" },
		{ "macro at infinity",
		  af(300, 300),
		  { { CheckId::AfOrder, Outcome::Fail }, { CheckId::AfStroke, Outcome::Fail } },
		  "infinity 300, macro 300" },
		// 32800 wraps to a negative stroke in 16 bits, which the plug-in's test passes.
		{ "stroke that wraps in 16 bits",
		  af(-16000, 16800),
		  { { CheckId::AfStroke, Outcome::Fail }, { CheckId::AfClamped, Outcome::Warn } },
		  "(the plug-in's own test passes it: it takes the stroke in 16 bits)" },
		{ "infinity below 0",
		  af(-5, 600),
		  { { CheckId::AfClamped, Outcome::Warn } },
		  "macro 600, infinity -5 stored as macro 600, infinity 0" },
		{ "swapped checksum",
		  fault("pdaf", "swapped_checksum"),
		  { { CheckId::Blocks, Outcome::Fail } },
		  "2D PDAF: checksum bytes swapped: stored 0x" },
		{ "bad lens-shading flag",
		  fault("lens_shading", "bad_flag"),
		  { { CheckId::Blocks, Outcome::Fail } },
		  "lens shading: bad flag 0x00",
		  "lsc_" },
		{ "bad white-balance checksum",
		  fault("white_balance", "bad_checksum"),
		  { { CheckId::Blocks, Outcome::Fail } },
		  "white balance: bad checksum: stored 0x",
		  "wb_" },
		{ "dump short of its last block",
		  { { "truncate_to", 4517 } },
		  { { CheckId::Blocks, Outcome::Fail } },
		  "second dual camera: short: the dump ends before the block does" },
		{ "gains highest at the centre",
		  { { "lens_shading",
		      { { "vignetting", { { "centre", 3000 }, { "corner", 1000 } } } } } },
		  { { CheckId::LscCornerToCentre, Outcome::Fail },
		    { CheckId::LscCentreBelowCorners, Outcome::Fail },
		    { CheckId::LscMonotone, Outcome::Fail },
		    { CheckId::LscOrientation, Outcome::Fail } },
		  "plane 0: 0.333 below 1" },
	};
}

std::map<CheckId, Outcome> outcomesOf(const tools::ModuleResult &r)
{
	std::map<CheckId, Outcome> m;
	for (const tools::Finding &f : r.findings)
		m[f.check] = f.outcome;
	return m;
}

TEST(Judge, EachCheckAtTheEdgesOfItsLimits)
{
	const std::map<CheckId, Outcome> base = outcomesOf(judge(sample()));
	for (const auto &[check, outcome] : base)
		EXPECT_TRUE(outcome == Outcome::Pass || outcome == Outcome::Skip)
		        << tools::checkInfo(check).key;
	for (const Case &c : cases()) {
		SCOPED_TRACE(c.name);
		json description = sample();
		description.merge_patch(c.change);
		const tools::ModuleResult r = judge(description);
		std::map<CheckId, Outcome> expected = base;
		for (auto &[check, outcome] : expected)
			if (c.skipped &&
			    std::string(tools::checkInfo(check).key).rfind(c.skipped, 0) == 0)
				outcome = Outcome::Skip;
		for (const auto &[check, outcome] : c.outcomes)
			expected[check] = outcome;
		const std::map<CheckId, Outcome> got = outcomesOf(r);
		for (const auto &[check, outcome] : expected)
			EXPECT_EQ(tools::outcomeKey(got.at(check)),
			          std::string(tools::outcomeKey(outcome)))
			        << tools::checkInfo(check).key << ": " << r.finding(check).words;
		if (*c.words) {
			const tools::Finding &f = r.finding(c.outcomes.begin()->first);
			EXPECT_NE(f.words.find(c.words), std::string::npos) << f.words;
		}
	}
}

// A check's limits come from the limits file: a warning left out, a rule made to fail, a
// check without its limit, a block no longer required.
TEST(Judge, LimitsFileSetsEveryCheck)
{
	json description = sample();
	description.merge_patch(json{ { "white_balance", { { "module", { { "bg", 660 } } } } },
	                              { "autofocus", { { "infinity", -5 } } },
	                              { "faults", { { "aec", "bad_flag" } } } });
	const struct {
		const char *limits;
		CheckId check;
		Outcome outcome;
	} cases[] = {
		{ R"({})", CheckId::WbBg, Outcome::Warn },
		{ R"({"white_balance": {"warn_deviation": {"bg": null}}})", CheckId::WbBg,
		  Outcome::Pass },
		{ R"({"white_balance": {"max_deviation": {"bg": 0.1}}})", CheckId::WbBg,
		  Outcome::Fail },
		{ R"({"white_balance": {"golden_not_positive": null}})", CheckId::WbGolden,
		  Outcome::Skip },
		{ R"({})", CheckId::AfClamped, Outcome::Warn },
		{ R"({"autofocus": {"clamped": "fail"}})", CheckId::AfClamped, Outcome::Fail },
		{ R"({"autofocus": {"clamped": null}})", CheckId::AfClamped, Outcome::Skip },
		{ R"({"autofocus": {"macro": {"max": 500}}})", CheckId::AfMacro, Outcome::Fail },
		{ R"({"lens_shading": {"symmetry": {"warn": null, "fail": null}}})",
		  CheckId::LscSymmetry, Outcome::Skip },
		{ R"({"lens_shading": {"warn_non_monotone_steps": null, "max_non_monotone_steps": null}})",
		  CheckId::LscMonotone, Outcome::Skip },
		{ R"({})", CheckId::Blocks, Outcome::Fail },
		{ R"({"required_blocks": ["module_info", "white_balance"]})", CheckId::Blocks,
		  Outcome::Pass },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.limits);
		const tools::ModuleResult r = judge(
		        description, tools::limitsFromJson(json::parse(c.limits), "limits.json"));
		EXPECT_EQ(tools::outcomeKey(r.finding(c.check).outcome),
		          std::string(tools::outcomeKey(c.outcome)))
		        << r.finding(c.check).words;
	}
}

// The limits a run used, written back as a limits file, give the same limits.
TEST(Judge, LimitsWrittenBackReadTheSame)
{
	const json custom = json::parse(R"({
		"white_balance": {"max_deviation": {"gbgr": 0.05}, "warn_deviation": {"rg": null}},
		"autofocus": {"macro_beyond_infinity": "warn", "clamped": null, "starting": {"min": 10}},
		"lens_shading": {"proportion": {"warn": 0.01, "fail": 0.2}, "transposed": "fail"},
		"required_blocks": ["pdaf"]
	})");
	const json once = tools::limitsJson(tools::limitsFromJson(custom, "a"));
	EXPECT_EQ(tools::limitsJson(tools::limitsFromJson(once, "b")), once);
	EXPECT_EQ(once["autofocus"]["macro_beyond_infinity"], "warn");
	EXPECT_TRUE(once["autofocus"]["clamped"].is_null());
}

class Agreement : public testing::Test {
protected:
	Result run(const std::string &tool, const std::vector<std::string> &args)
	{
		return runTool(dir, tool, args);
	}

	TempDir scratch_;
	const fs::path dir = scratch_.path();
};

// velqa-otp check, velqa-otp lot and velqa-host give every dump the judge's verdict.
TEST_F(Agreement, CheckLotAndHostSayWhatTheJudgeSays)
{
	const std::vector<Case> all = cases();
	std::vector<std::string> dumps;
	for (const Case &c : all) {
		json description = sample();
		description.merge_patch(c.change);
		const fs::path path = dir / (std::to_string(dumps.size()) + ".bin");
		const std::vector<std::uint8_t> bytes = tools::buildDump(description);
		std::ofstream(path, std::ios::binary)
		        .write(reinterpret_cast<const char *>(bytes.data()),
		               std::streamsize(bytes.size()));
		dumps.push_back(path.string());
	}
	std::vector<std::string> lotArgs = { "lot", "--ndjson", "-", "--jobs", "1" };
	lotArgs.insert(lotArgs.end(), dumps.begin(), dumps.end());
	const Result lot = run(VELQA_OTP_BIN, lotArgs);
	std::vector<json> rows;
	for (std::size_t at = 0; at < lot.out.size();) {
		const std::size_t end = lot.out.find('\n', at);
		rows.push_back(json::parse(lot.out.substr(at, end - at)));
		at = end + 1;
	}
	ASSERT_EQ(rows.size(), all.size()) << lot.err;

	for (std::size_t i = 0; i < all.size(); ++i) {
		SCOPED_TRACE(all[i].name);
		json description = sample();
		description.merge_patch(all[i].change);
		const tools::ModuleResult r = judge(description);
		const bool pass = r.pass();

		const Result check = run(VELQA_OTP_BIN, { "check", "--json", dumps[i] });
		EXPECT_EQ(check.status, pass ? 0 : 1) << check.err;
		const json checked = json::parse(check.out)["dumps"][0];
		EXPECT_EQ(checked["verdict"], tools::outcomeKey(r.verdict()));

		EXPECT_EQ(rows[i]["status"], pass ? "pass" : "fail");

		const Result host = run(VELQA_HOST_BIN, { "--json", dumps[i] });
		const json report = json::parse(host.out);
		EXPECT_EQ(report["sound"], pass);
		EXPECT_EQ(report["differences"], json::array()) << "the project's plug-in conforms";
		EXPECT_EQ(host.status, pass ? 0 : 1) << host.err;

		// The same checks fail everywhere.
		std::vector<std::string> failed, hostFailed, checkFailed;
		for (const tools::Finding &f : r.findings)
			if (f.outcome == Outcome::Fail)
				failed.push_back(tools::checkInfo(f.check).key);
		for (const json &f : report["findings"])
			hostFailed.push_back(f["check"]);
		for (const json &f : checked["checks"])
			if (f["result"] == "fail")
				checkFailed.push_back(f["check"]);
		EXPECT_EQ(hostFailed, failed);
		EXPECT_EQ(checkFailed, failed);
		std::string joined;
		for (const std::string &k : failed)
			joined += (joined.empty() ? "" : " ") + k;
		EXPECT_EQ(rows[i]["failed_checks"], joined.empty() ? json() : json(joined));
	}
}

} // namespace
} // namespace velqa::test
