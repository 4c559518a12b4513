// The lot's capability and its acceptance gate, run as a program on lots built with the tool's
// own builder: Ppk and Cpk of a drift across production days against a two-pass computation of
// the values the test chose, and one lot accepted and rejected under two sets of rules.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/scratch_dir.h"
#include "tests/tools/tool_runner.h"
#include "tools/velqa-otp/build_dump.h"

namespace velqa::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr double kZ95 = 1.959963984540054;

class LotGate : public testing::Test {
protected:
	Result otp(const std::vector<std::string> &args)
	{
		return runTool(dir, VELQA_OTP_BIN, args, RunOptions{});
	}

	// A module made on day `day` of January 2026 with this macro position, in m<id>.bin
	// unless named.
	void dump(int id, int day, int macro, const json &faults = {}, std::string name = {})
	{
		if (name.empty())
			name = "m" + std::to_string(id) + ".bin";
		json d = json::parse(R"({
			"module_info": { "mid": 9, "pname": "KM", "version": 3 },
			"white_balance": { "module": { "rg": 512, "bg": 512, "gbgr": 1024 },
					   "golden": { "rg": 512, "bg": 512, "gbgr": 1024 } },
			"autofocus": { "infinity": 100, "starting": 77 },
			"lens_shading": { "vignetting": { "centre": 1000, "corner": 2000 } }
		})");
		d["module_info"]["date"] = { 26, 1, day };
		d["module_info"]["id"] = { 0, 0, 0, 0, 0, 0, id / 256, id % 256 };
		d["autofocus"]["macro"] = macro;
		if (!faults.is_null())
			d["faults"] = faults;
		const std::vector<std::uint8_t> bytes = tools::buildDump(d);
		fs::create_directories(lot);
		std::ofstream(lot / name, std::ios::binary)
		        .write(reinterpret_cast<const char *>(bytes.data()),
		               std::streamsize(bytes.size()));
	}

	fs::path limitsFile(const std::string &text)
	{
		const fs::path p = dir / ("limits" + std::to_string(++files_) + ".json");
		std::ofstream(p) << text;
		return p;
	}

	json stats(const std::vector<std::string> &extra, int status)
	{
		const fs::path out = dir / "stats.json";
		std::vector<std::string> args = { "lot", lot.string(), "--stats", out.string() };
		args.insert(args.end(), extra.begin(), extra.end());
		const Result r = otp(args);
		EXPECT_EQ(r.status, status) << r.err;
		std::ifstream in(out);
		return json::parse(in);
	}

	TempDir scratch_;
	const fs::path dir = scratch_.path();
	const fs::path lot = dir / "lot";
	int files_ = 0;
};

// Four days of ten modules, the macro position moving 20 codes a day around a spread of -4 to
// +4 within each day: Cpk sees the spread within days, Ppk the drift as well.
TEST_F(LotGate, DriftAcrossDaysSeparatesCpkFromPpk)
{
	std::map<int, std::vector<double>> byDay;
	std::vector<double> all;
	int id = 0;
	for (int day = 1; day <= 4; ++day)
		for (int i = 0; i < 10; ++i) {
			const int macro = 500 + 20 * day + (i % 5) * 2 - 4 + (i >= 5 ? 1 : 0);
			dump(++id, day, macro);
			byDay[day].push_back(macro);
			all.push_back(macro);
		}
	const fs::path limits = limitsFile(R"({"autofocus": {"macro": {"min": 400, "max": 700}}})");
	const json s = stats({ "--limits", limits.string() }, 0);

	// Two passes over the chosen values: the mean, then the squared deviations.
	const auto meanOf = [](const std::vector<double> &v) {
		double sum = 0;
		for (double x : v)
			sum += x;
		return sum / double(v.size());
	};
	const double mean = meanOf(all);
	double total = 0, within = 0, dof = 0;
	for (double x : all)
		total += (x - mean) * (x - mean);
	for (const auto &[day, v] : byDay) {
		const double m = meanOf(v);
		for (double x : v)
			within += (x - m) * (x - m);
		dof += double(v.size() - 1);
	}
	const double n = double(all.size());
	const double sOverall = std::sqrt(total / (n - 1)), sWithin = std::sqrt(within / dof);
	const double ppk = std::min(700 - mean, mean - 400) / (3 * sOverall);
	const double cpk = std::min(700 - mean, mean - 400) / (3 * sWithin);

	const json &c = s["capability"]["af_macro"];
	ASSERT_TRUE(c.is_object()) << s["capability"].dump();
	EXPECT_EQ(c["subgroups"], 4);
	EXPECT_EQ(c["one_sided"], false);
	EXPECT_EQ(c["ppk"]["n"], 40);
	// Written in single precision, as the other statistics.
	const double f = 1e-6;
	EXPECT_NEAR(c["ppk"]["index"].get<double>(), ppk, f * ppk);
	EXPECT_NEAR(c["cpk"]["index"].get<double>(), cpk, f * cpk);
	EXPECT_NEAR(c["cpk"]["dof"].get<double>(), 36, 0);
	EXPECT_NEAR(c["cpk"]["low"].get<double>(),
	            cpk - kZ95 * std::sqrt(1 / (9 * n) + cpk * cpk / (2 * dof)), f * cpk);
	EXPECT_NEAR(c["ppk"]["high"].get<double>(),
	            ppk + kZ95 * std::sqrt(1 / (9 * n) + ppk * ppk / (2 * (n - 1))), f * ppk);
	EXPECT_GT(cpk, 2 * ppk) << "the drift must dominate for the test to mean anything";
	// Without the gate there is no decision.
	EXPECT_TRUE(s["acceptance"].is_null());
}

// One lot, two sets of rules: the gate decides the exit status, and the statistics, the text
// and the report name the decision and every rule that failed. Without a gate the lot exits 1
// as any lot with a failed module does.
TEST_F(LotGate, SameLotAcceptedAndRejected)
{
	int id = 0;
	for (int day = 1; day <= 3; ++day)
		for (int i = 0; i < 10; ++i)
			dump(++id, day, 500 + 3 * (i % 4));
	dump(++id, 3, 500, { { "pdaf", "bad_flag" } });
	dump(5, 3, 502, {}, "again.bin"); // the ID of m5

	EXPECT_EQ(otp({ "lot", lot.string() }).status, 1);

	const fs::path lenient = limitsFile(R"({"autofocus": {"macro": {"min": 400, "max": 700}},
		"acceptance": {"min_yield": 0.9, "min_block_yield": {"pdaf": 0.9},
			       "min_ppk": {"af_macro": 1.33}, "max_repeated_ids": 1}})");
	const json a = stats({ "--limits", lenient.string() }, 0);
	EXPECT_EQ(a["acceptance"], json::parse(R"({"decision": "accepted", "failed": []})"));

	const fs::path strict = limitsFile(R"({"autofocus": {"macro": {"min": 400, "max": 700}},
		"acceptance": {"min_yield": 0.99, "min_block_yield": {"pdaf": 1, "aec": 1},
			       "min_ppk": {"af_macro": 1.33}, "min_cpk": {"af_macro": 100},
			       "max_repeated_ids": 0}})");
	const json r = stats({ "--limits", strict.string() }, 1);
	EXPECT_EQ(r["acceptance"]["decision"], "rejected");
	struct Failed {
		const char *rule;
		json key;
		double required, actual;
	};
	// 31 of 32 pass (the bad PDAF flag); one ID twice.
	const Failed expected[] = { { "min_yield", nullptr, 0.99, 31.0 / 32 },
		                    { "min_block_yield", "pdaf", 1, 31.0 / 32 } };
	const json &failed = r["acceptance"]["failed"];
	ASSERT_EQ(failed.size(), 4u) << failed.dump(1);
	for (std::size_t i = 0; i < std::size(expected); ++i) {
		SCOPED_TRACE(expected[i].rule);
		EXPECT_EQ(failed[i]["rule"], expected[i].rule);
		EXPECT_EQ(failed[i]["key"], expected[i].key);
		EXPECT_DOUBLE_EQ(failed[i]["required"].get<double>(), expected[i].required);
		EXPECT_DOUBLE_EQ(failed[i]["actual"].get<double>(), expected[i].actual);
	}
	EXPECT_EQ(failed[2]["rule"], "min_cpk");
	EXPECT_EQ(failed[2]["key"], "af_macro");
	const double cpk = r["capability"]["af_macro"]["cpk"]["index"].get<double>();
	EXPECT_NEAR(failed[2]["actual"].get<double>(), cpk, 1e-6 * cpk);
	EXPECT_EQ(failed[3]["rule"], "max_repeated_ids");
	EXPECT_EQ(failed[3]["actual"], 1);

	const fs::path html = dir / "report.html";
	const Result text = otp({ "lot", lot.string(), "--limits", strict.string(), "--summary",
	                          "--html", html.string() });
	EXPECT_EQ(text.status, 1);
	EXPECT_NE(text.out.find("acceptance: the lot is rejected, 4 rules failed:\n"
	                        "  min_yield: yield 96.88 % of 32 judged dumps, below 99.00 %\n"
	                        "  min_block_yield.pdaf: pdaf valid in 96.88 %, below 100.00 %\n"
	                        "  min_cpk.af_macro: Cpk of af_macro is "),
	          std::string::npos)
	        << text.out;
	std::ifstream in(html);
	const std::string report((std::istreambuf_iterator<char>(in)), {});
	EXPECT_NE(report.find("The lot is <b>rejected</b>. 4 rules failed"), std::string::npos);
	for (const char *rule : { "min_yield", "min_block_yield", "min_cpk", "max_repeated_ids" })
		EXPECT_NE(report.find(std::string("<tr><td>") + rule + "</td>"), std::string::npos)
		        << rule;
}

// A dump that cannot be judged makes the lot unusable input (2) whatever the rules say, until
// max_not_judged allows it; then the rules decide.
TEST_F(LotGate, UnreadableDumpMakesTheLotUnusable)
{
	for (int i = 1; i <= 12; ++i)
		dump(i, 1, 500 + i);
	std::ofstream(lot / "notes.txt") << "notes\n";
	const fs::path strictInput = limitsFile(R"({"acceptance": {"min_yield": 0.5}})");
	const json u = stats({ "--limits", strictInput.string() }, 2);
	EXPECT_EQ(u["acceptance"]["decision"], "unusable");
	EXPECT_EQ(u["acceptance"]["failed"][0]["rule"], "max_not_judged");
	const fs::path allowOne =
	        limitsFile(R"({"acceptance": {"min_yield": 0.5, "max_not_judged": 1}})");
	EXPECT_EQ(stats({ "--limits", allowOne.string() }, 0)["acceptance"]["decision"],
	          "accepted");
}

TEST_F(LotGate, BadAcceptanceRuleNamesTheKey)
{
	dump(1, 1, 500);
	struct Case {
		const char *text, *message;
	};
	const Case cases[] = {
		{ R"({"acceptance": {"min_yeld": 0.9}})", "acceptance.min_yeld: is not a key" },
		{ R"({"acceptance": {"min_yield": 95}})",
		  "acceptance.min_yield: must be a fraction from 0 to 1" },
		{ R"({"acceptance": {"min_block_yield": {"lens": 0.9}}})",
		  "acceptance.min_block_yield.lens: is not a block" },
		{ R"({"acceptance": {"max_repeated_ids": -1}})", "acceptance.max_repeated_ids:" },
		{ R"({"acceptance": {"min_ppk": {"af_macr": 1}}})",
		  "acceptance.min_ppk.af_macr: is not a quantity of the lot" },
		// The macro position has no limit by default, so no capability to hold it to.
		{ R"({"acceptance": {"min_cpk": {"af_macro": 1}}})",
		  "acceptance.min_cpk.af_macro: the quantity has no limit" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		const fs::path limits = limitsFile(c.text);
		const Result r = otp({ "lot", lot.string(), "--limits", limits.string() });
		EXPECT_EQ(r.status, 2);
		EXPECT_NE(r.err.find(limits.string() + ": " + c.message), std::string::npos)
		        << r.err;
		EXPECT_EQ(r.out, "");
	}
}

} // namespace
} // namespace velqa::test
