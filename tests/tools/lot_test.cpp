// velqa-otp lot on small lots whose every value is known: the rows, the statistics worked out
// by hand, input order under many threads, and the inputs that are not dumps.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/scratch_dir.h"
#include "tests/tools/tool_runner.h"
#include "tools/common/lsc_stats.h"
#include "tools/velqa-otp/build_dump.h"

extern char **environ;

namespace velqa::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ojson = nlohmann::ordered_json;

// RFC 4180 records: quoted fields may hold commas, doubled quotes and line breaks.
std::vector<std::vector<std::string>> parseCsv(const std::string &text)
{
	std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
	bool quoted = false;
	for (std::size_t i = 0; i < text.size(); ++i) {
		const char c = text[i];
		std::string &field = rows.back().back();
		if (quoted) {
			if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
				field += text[++i];
			else if (c == '"')
				quoted = false;
			else
				field += c;
		} else if (c == '"') {
			quoted = true;
		} else if (c == ',') {
			rows.back().emplace_back();
		} else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
			++i;
			rows.emplace_back(1);
		} else {
			field += c;
		}
	}
	if (rows.back().size() == 1 && rows.back()[0].empty())
		rows.pop_back();
	return rows;
}

// Builds the dump of a description with the tool's own builder.
void write(const fs::path &path, const json &description)
{
	fs::create_directories(path.parent_path());
	const std::vector<std::uint8_t> dump = tools::buildDump(description);
	std::ofstream(path, std::ios::binary)
	        .write(reinterpret_cast<const char *>(dump.data()), std::streamsize(dump.size()));
}

class Lot : public testing::Test {
protected:
	// The tool run with `input` as its standard input, a file of those bytes.
	Result otp(const std::vector<std::string> &args, const std::string &input = "")
	{
		const fs::path in = dir / "stdin";
		std::ofstream(in, std::ios::binary) << input;
		RunOptions options;
		options.input = in;
		return runTool(dir, VELQA_OTP_BIN, args, options);
	}

	// A script of this machine's shell, not under the build's emulator.
	Result shell(const std::string &script)
	{
		RunOptions options;
		options.native = true;
		return runTool(dir, "/bin/sh", { "-c", script }, options);
	}

	// Rows with their keys in the order written.
	std::vector<ojson> ndjson(const std::string &text)
	{
		std::vector<ojson> rows;
		std::size_t at = 0;
		while (at < text.size()) {
			const std::size_t end = text.find('\n', at);
			rows.push_back(ojson::parse(text.substr(at, end - at)));
			at = end + 1;
		}
		return rows;
	}

	TempDir scratch_;
	const fs::path dir = scratch_.path();
};

// A module whose codes differ field by field, so a swapped field shows.
json module(int id, int infinity, int macro)
{
	json d = json::parse(R"({
		"module_info": { "mid": 9, "pname": "KM", "version": 3, "date": [26, 1, 2] },
		"white_balance": { "module": { "rg": 512, "bg": 530, "gbgr": 1000 },
				   "golden": { "rg": 512, "bg": 512, "gbgr": 1024 } },
		"autofocus": { "starting": 77 },
		"lens_shading": { "vignetting": { "centre": 1000, "corner": 2000,
						  "plane_scale": [1, 1.5, 2, 0.5] } }
	})");
	d["module_info"]["id"] = { 0, 0, 0, 0, 0, 0, id / 256, id % 256 };
	d["autofocus"]["infinity"] = infinity;
	d["autofocus"]["macro"] = macro;
	return d;
}

// Six modules, a file that is no dump and a link to nothing, in a directory with a
// subdirectory. Walked in name order:
//   a1  stroke 400                                         pass
//   a2  stroke 600, PDAF flag bad                          fail: blocks
//   a3  stroke 500, AEC checksum bytes swapped             fail: blocks
//   a4  stroke 500, white-balance checksum bad             fail: blocks
//   a5  stroke 500, module r/g code 600 (17.2 % off), the id of a2   fail: wb_rg
//   gone.bin  a link to nothing                            error
//   notes.txt  six bytes                                   error
//   sub/a6  stroke 500, golden r/g code 600 (module too)   pass
void writeKnownLot(const fs::path &lot)
{
	write(lot / "a1.bin", module(1, 100, 500));
	json a2 = module(2, 100, 700);
	a2["faults"] = { { "pdaf", "bad_flag" } };
	write(lot / "a2.bin", a2);
	json a3 = module(3, 100, 600);
	a3["faults"] = { { "aec", "swapped_checksum" } };
	write(lot / "a3.bin", a3);
	json a4 = module(4, 100, 600);
	a4["faults"] = { { "white_balance", "bad_checksum" } };
	write(lot / "a4.bin", a4);
	json a5 = module(2, 100, 600);
	a5["white_balance"]["module"]["rg"] = 600;
	write(lot / "a5.bin", a5);
	json a6 = module(6, 100, 600);
	a6["white_balance"]["module"]["rg"] = 600;
	a6["white_balance"]["golden"]["rg"] = 600;
	write(lot / "sub" / "a6.bin", a6);
	std::ofstream(lot / "notes.txt") << "notes\n";
	fs::create_symlink(lot / "missing.bin", lot / "gone.bin");
}

TEST_F(Lot, KnownLotGivesItsRowsAndStatistics)
{
	const fs::path lot = dir / "lot";
	writeKnownLot(lot);
	const fs::path csv = dir / "lot.csv", rows = dir / "lot.ndjson", stats = dir / "stats.json";
	const Result r = otp({ "lot", lot.string(), "--jobs", "3", "--csv", csv.string(),
	                       "--ndjson", rows.string(), "--stats", stats.string() });
	EXPECT_EQ(r.status, 2) << "a dump could not be used" << r.err;

	const std::vector<ojson> lines = ndjson(slurp(rows));
	const char *names[] = { "a1.bin", "a2.bin",   "a3.bin",    "a4.bin",
		                "a5.bin", "gone.bin", "notes.txt", "sub/a6.bin" };
	const char *status[] = { "pass", "fail", "fail", "fail", "fail", "error", "error", "pass" };
	// No failed check is no value: null, as every text the row does not have.
	const ojson none;
	const ojson failed[] = { none, "blocks", "blocks", "blocks", "wb_rg", none, none, none };
	ASSERT_EQ(lines.size(), 8u);
	for (std::size_t i = 0; i < 8; ++i) {
		SCOPED_TRACE(names[i]);
		EXPECT_EQ(lines[i]["path"], (lot / names[i]).string());
		EXPECT_EQ(lines[i]["index"], i + 1);
		EXPECT_EQ(lines[i]["status"], status[i]);
		EXPECT_EQ(lines[i]["failed_checks"], failed[i]);
	}
	EXPECT_EQ(lines[1]["block_pdaf"], "bad_flag");
	EXPECT_EQ(lines[2]["block_aec"], "swapped_checksum");
	EXPECT_EQ(lines[3]["block_white_balance"], "bad_checksum");
	EXPECT_TRUE(lines[3]["wb_rg"].is_null()) << "no values from an invalid block";
	EXPECT_EQ(lines[3]["af_stroke"], 500);
	EXPECT_EQ(lines[0]["module_id"], "0000000000000001");
	EXPECT_EQ(lines[0]["product_name"], "KM");
	EXPECT_EQ(lines[0]["module_version"], 3);
	EXPECT_EQ(lines[0]["production_date"], "26/01/02");
	EXPECT_TRUE(lines[5]["product_name"].is_null());
	EXPECT_EQ(lines[0]["wb_rg"], 0.5);
	EXPECT_EQ(lines[0]["lsc_centre_2"], 2000);
	EXPECT_EQ(lines[0]["check_af_stroke_reason"], "stroke 400 within 1 to 5114");
	EXPECT_EQ(lines[4]["check_wb_rg"], "fail");
	EXPECT_NE(lines[4]["check_wb_rg_reason"].get<std::string>().find("17.20 % above 15 %"),
	          std::string::npos);
	EXPECT_NE(lines[5]["error"].get<std::string>().find("cannot be opened"), std::string::npos);
	EXPECT_NE(lines[6]["error"].get<std::string>().find("not a dump: 6 bytes"),
	          std::string::npos);

	// The CSV holds the same rows under the same column names; an NDJSON row has the four
	// document fields (schema, schema_version, tool, tool_version) before them.
	const auto table = parseCsv(slurp(csv));
	ASSERT_EQ(table.size(), 9u);
	for (std::size_t i = 1; i < table.size(); ++i) {
		ASSERT_EQ(table[i].size(), table[0].size());
		EXPECT_EQ(table[i][0], lines[i - 1]["path"]);
		// An empty cell is the NDJSON's null: the one "no value" of both.
		const ojson &sha = lines[i - 1]["sha256"];
		EXPECT_EQ(table[i][1], sha.is_null() ? "" : sha.get<std::string>());
	}
	const std::size_t documentFields = 4;
	ASSERT_EQ(table[0].size() + documentFields, lines[0].size());
	std::size_t c = 0;
	for (auto it = std::next(lines[0].begin(), documentFields); it != lines[0].end(); ++it, ++c)
		EXPECT_EQ(table[0][c], it.key());

	const json s = json::parse(slurp(stats));
	// Every yield is of the six dumps judged; the file that is no dump and the link to
	// nothing are counted apart.
	EXPECT_EQ(s["inputs"], 8);
	EXPECT_EQ(s["judged"], 6);
	EXPECT_EQ(s["pass"], 2);
	EXPECT_EQ(s["fail"], 4);
	EXPECT_EQ(s["not_a_dump"], 1);
	EXPECT_EQ(s["unreadable"], 1);
	EXPECT_DOUBLE_EQ(s["yield"].get<double>(), 2.0 / 6.0);
	ASSERT_EQ(s["not_judged_listed"].size(), 2u);
	EXPECT_EQ(s["not_judged_listed"][1]["dump"], (lot / "notes.txt").string());
	EXPECT_EQ(s["blocks"]["white_balance"]["verdicts"]["bad_checksum"], 1);
	EXPECT_EQ(s["blocks"]["white_balance"]["verdicts"]["valid"], 5);
	EXPECT_EQ(s["blocks"]["aec"]["verdicts"]["swapped_checksum"], 1);
	EXPECT_EQ(s["blocks"]["pdaf"]["verdicts"]["bad_flag"], 1);
	EXPECT_DOUBLE_EQ(s["blocks"]["pdaf"]["yield"].get<double>(), 5.0 / 6.0);
	EXPECT_EQ(s["checks"]["blocks"]["fail"], 3);
	EXPECT_EQ(s["checks"]["wb_rg"]["fail"], 1);
	EXPECT_EQ(s["checks"]["wb_rg"]["skip"], 1);
	EXPECT_EQ(s["checks"]["wb_rg"]["worst"][0]["dump"], (lot / "a5.bin").string());

	// Strokes 400, 600, 500, 500, 500, 500: mean 500, squared deviations 2 x 100^2, sample
	// variance 20000 / 5 = 4000. Limits 1 to 5114: Ppk = (500 - 1) / (3 x 63.245553) = 2.629961.
	// Median 500; absolute deviations 100, 100, 0, 0, 0, 0: their median (the third) is 0.
	const json &stroke = s["quantities"]["af_stroke"];
	EXPECT_EQ(stroke["count"], 6);
	EXPECT_DOUBLE_EQ(stroke["mean"].get<double>(), 500.0);
	EXPECT_NEAR(stroke["stddev"].get<double>(), 63.245553, 1e-6);
	EXPECT_EQ(stroke["min"], 400.0);
	EXPECT_EQ(stroke["max"], 600.0);
	EXPECT_EQ(stroke["percentiles"]["p50"], 500.0);
	EXPECT_EQ(stroke["percentiles"]["p1"], 400.0);
	EXPECT_EQ(stroke["lower_limit"], 1.0);
	EXPECT_EQ(stroke["upper_limit"], 5114.0);
	EXPECT_NEAR(stroke["ppk"].get<double>(), 2.629961, 1e-6);
	EXPECT_EQ(stroke["median"], 500.0);
	EXPECT_EQ(stroke["scaled_mad"], 0.0);
	EXPECT_EQ(stroke["histogram"]["below"], 0);
	EXPECT_EQ(stroke["histogram"]["above"], 0);

	// Module r/g over the five valid blocks: codes 512, 512, 512, 600, 600, ratios
	// (code - 0.5) / 1023: mean (3 x 511.5 + 2 x 599.5) / 5 / 1023 = 2733.5 / 5115 = 0.534409.
	const json &rg = s["quantities"]["wb_rg"];
	EXPECT_EQ(rg["count"], 5);
	EXPECT_NEAR(rg["mean"].get<double>(), 0.534409, 1e-6);
	// Deviations 0, 0, 0, 0.172043, 0: none from the lower edge, Ppk against 0.15 only.
	const json &dev = s["quantities"]["wb_deviation_rg"];
	EXPECT_NEAR(dev["max"].get<double>(), 0.172043, 1e-6);
	EXPECT_NEAR(dev["upper_limit"].get<double>(), 0.15, 1e-7);
	EXPECT_NEAR(dev["mean"].get<double>(), 0.172043 / 5, 1e-6);

	EXPECT_EQ(s["repeated_module_ids"]["ids"], 1);
	EXPECT_EQ(s["repeated_module_ids"]["modules"], 2);
	EXPECT_EQ(s["repeated_module_ids"]["listed"][0]["module_id"], "0000000000000002");
	EXPECT_EQ(s["repeated_module_ids"]["listed"][0]["first_index"], 2);
	EXPECT_EQ(s["repeated_module_ids"]["listed"][0]["dumps"], 2) << "the first holder counts";
	EXPECT_EQ(s["repeated_module_ids"]["listed"][0]["later"][0]["dump"],
	          (lot / "a5.bin").string());

	EXPECT_EQ(s["golden"]["majority"], "r/g 512, b/g 512, gb/gr 1024");
	EXPECT_EQ(s["golden"]["majority_modules"], 4);
	EXPECT_EQ(s["golden"]["apart"], 1);
	EXPECT_EQ(s["golden"]["apart_listed"][0]["dump"], (lot / "sub/a6.bin").string());

	// The text summary went to standard output.
	EXPECT_NE(
	        r.out.find("lot: 8 files: 6 dumps judged, 2 pass, 4 fail; apart from them 1 not a "
	                   "dump, 1 unreadable\nyield 33.33 % of the 6 judged dumps\n"),
	        std::string::npos)
	        << r.out;
}

TEST_F(Lot, OrderKeptWithManyJobsFromANulSeparatedList)
{
	// 300 paths in an order of their own, each dump standing for its place by its stroke.
	const fs::path lot = dir / "many";
	std::string list;
	std::vector<int> strokes;
	for (int i = 0; i < 300; ++i) {
		const int n = (i * 7919) % 300;
		const std::string name = "m" + std::to_string(n) + ".bin";
		write(lot / name, module(n, 0, 100 + n));
		list += (lot / name).string() + '\0';
		strokes.push_back(100 + n);
	}
	const Result r =
	        otp({ "lot", "--files-from", "-", "--null", "--jobs", "8", "--ndjson", "-" }, list);
	ASSERT_EQ(r.status, 0) << r.err;
	const std::vector<ojson> rows = ndjson(r.out);
	ASSERT_EQ(rows.size(), 300u);
	for (std::size_t i = 0; i < rows.size(); ++i) {
		ASSERT_EQ(rows[i]["index"], i + 1);
		ASSERT_EQ(rows[i]["af_stroke"], strokes[i]) << i;
	}
}

TEST_F(Lot, CsvQuotesNamesAndWritesAtomically)
{
	const fs::path lot = dir / "q";
	write(lot / "with,comma \"and quote\".bin", module(1, 100, 500));
	const fs::path csv = dir / "out.csv";
	std::ofstream(csv) << "old";
	const Result r = otp({ "lot", lot.string(), "--csv", csv.string(), "--summary" });
	EXPECT_EQ(r.status, 2) << r.err;
	EXPECT_EQ(slurp(csv), "old") << "a refused run leaves the old output";

	ASSERT_EQ(otp({ "lot", lot.string(), "--csv", csv.string() }).status, 0);
	const std::string text = slurp(csv);
	EXPECT_NE(text.find("\"" + (lot / "with,comma \"\"and quote\"\".bin").string() + "\","),
	          std::string::npos)
	        << text;
	const auto table = parseCsv(text);
	ASSERT_EQ(table.size(), 2u);
	EXPECT_EQ(table[1][0], (lot / "with,comma \"and quote\".bin").string());
	for (const auto &entry : fs::directory_iterator(dir))
		EXPECT_FALSE(entry.path().string().ends_with(".velqa-tmp"))
		        << "temporary file left: " << entry.path();
}

// An output that cannot be written fails the run before any dump is read, so the outputs
// that could be written are left as they were rather than replaced by a run that failed.
TEST_F(Lot, UnwritableOutputFailsBeforeAnyOtherIsReplaced)
{
	const fs::path lot = dir / "lot";
	write(lot / "a.bin", module(1, 100, 500));
	const fs::path csv = dir / "out.csv", ndjson = dir / "out.ndjson";
	const std::string missing = (dir / "no such dir" / "out").string();
	for (const char *late : { "--stats", "--html" }) {
		SCOPED_TRACE(late);
		std::ofstream(csv) << "old csv";
		std::ofstream(ndjson) << "old ndjson";
		const Result r = otp({ "lot", lot.string(), "--csv", csv.string(), "--ndjson",
		                       ndjson.string(), late, missing });
		EXPECT_EQ(r.status, 2) << r.err;
		EXPECT_NE(r.err.find(missing), std::string::npos) << r.err;
		EXPECT_EQ(slurp(csv), "old csv");
		EXPECT_EQ(slurp(ndjson), "old ndjson");
	}
	// No temporary file left beside the outputs: only the lot, the outputs and the run's
	// captured streams.
	const std::set<std::string> expected = { "lot",   "out.csv", "out.ndjson",
		                                 "stdin", "stdout",  "stderr" };
	for (const auto &entry : fs::directory_iterator(dir))
		EXPECT_TRUE(expected.count(entry.path().filename().string())) << entry.path();
}

TEST_F(Lot, LimitsFileChangesTheVerdicts)
{
	const fs::path lot = dir / "lot";
	writeKnownLot(lot);
	const fs::path limits = dir / "limits.json";
	std::ofstream(limits) << R"({
		"white_balance": { "max_deviation": { "rg": 0.2, "gbgr": 0.01 } },
		"autofocus": { "macro": { "max": 650 }, "stroke": null },
		"required_blocks": ["white_balance", "autofocus"]
	})";
	const Result r = otp({ "lot", lot.string(), "--limits", limits.string(), "--ndjson", "-" });
	EXPECT_EQ(r.status, 2) << r.err;
	const std::vector<ojson> rows = ndjson(r.out);
	ASSERT_EQ(rows.size(), 8u);
	// a1: macro 500; a2: macro 700 (its bad PDAF flag no longer counts); a5: r/g 17.2 % now
	// within 20 %; gb/gr code 1000 against 1024 is 2.35 % off, above 1 %.
	EXPECT_EQ(rows[0]["failed_checks"], "wb_gbgr");
	EXPECT_EQ(rows[1]["failed_checks"], "wb_gbgr af_macro");
	EXPECT_EQ(rows[1]["check_blocks"], "pass");
	EXPECT_EQ(rows[3]["failed_checks"], "blocks");
	// Within the file's 20 %, past the default warning at 10 %, which the file leaves.
	EXPECT_EQ(rows[4]["check_wb_rg"], "warn");
	EXPECT_EQ(rows[0]["check_af_stroke"], "skip");
	EXPECT_EQ(rows[0]["check_af_stroke_reason"], "no limit set");
}

// The most steps against the lens-shading fall-off a limits file allows decides the verdict: a
// flat plane with dips outward from the centre, one step each, against the default limit (warn
// above 0, fail above 2) and the file's.
TEST_F(Lot, MaxNonMonotoneStepsFromALimitsFileDecides)
{
	const tools::Grid g;
	const auto plane = [&](std::initializer_list<std::pair<int, int>> dips) {
		std::vector<int> p(std::size_t(g.rows * g.cols), 1000);
		for (const auto &[r, c] : dips)
			p[std::size_t(g.at(r, c))] = 900;
		return p;
	};
	const int cr = g.rows / 2, cc = g.cols / 2;
	json one = module(1, 100, 500), three = module(2, 100, 500);
	one["lens_shading"] = {
		{ "planes", { plane({ { cr, cc + 2 } }), plane({}), plane({}), plane({}) } }
	};
	three["lens_shading"] = { { "planes",
		                    { plane({ { cr, cc + 2 }, { cr, cc - 3 }, { cr - 2, cc } }),
		                      plane({}), plane({}), plane({}) } } };
	write(dir / "one.bin", one);
	write(dir / "three.bin", three);
	const fs::path limits = dir / "limits.json";
	struct Case {
		const char *limits; // the lens_shading member, or none
		const char *one, *three;
	};
	const Case cases[] = {
		{ nullptr, "warn", "fail" },
		{ R"({ "max_non_monotone_steps": 3 })", "warn", "warn" },
		{ R"({ "max_non_monotone_steps": 0 })", "fail", "fail" },
		{ R"({ "max_non_monotone_steps": 5, "warn_non_monotone_steps": 1 })", "pass",
		  "warn" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.limits ? c.limits : "default limits");
		std::vector<std::string> args = { "lot", (dir / "one.bin").string(),
			                          (dir / "three.bin").string(), "--ndjson", "-" };
		if (c.limits) {
			std::ofstream(limits) << "{ \"lens_shading\": " << c.limits << " }";
			args.insert(args.end(), { "--limits", limits.string() });
		}
		const Result r = otp(args);
		ASSERT_NE(r.status, 2) << r.err;
		const std::vector<ojson> rows = ndjson(r.out);
		ASSERT_EQ(rows.size(), 2u);
		EXPECT_EQ(rows[0]["lsc_non_monotone_steps"], 1);
		EXPECT_EQ(rows[1]["lsc_non_monotone_steps"], 3);
		EXPECT_EQ(rows[0]["check_lsc_monotone"], c.one);
		EXPECT_EQ(rows[1]["check_lsc_monotone"], c.three);
	}
}

TEST_F(Lot, BadLimitsFileNamesTheKey)
{
	const fs::path dump = dir / "one.bin";
	write(dump, module(1, 100, 500));
	struct Case {
		const char *name;
		std::string text;
		const char *message;
	};
	const Case cases[] = {
		{ "not JSON", "{", "not JSON" },
		{ "a NUL byte, then more", std::string("{}\0{\"nope\": 1}", 14),
		  "not JSON: a NUL byte at byte 2" },
		{ "a number beyond any double",
		  R"({"white_balance": {"max_deviation": {"rg": 1e400}}})",
		  "white_balance.max_deviation.rg: a number too large for any field" },
		// The deviation is compared in single precision: a limit must survive the rounding.
		{ "a deviation beyond single precision",
		  R"({"white_balance": {"max_deviation": {"gbgr": 1e39}}})",
		  "white_balance.max_deviation.gbgr: cannot be held in single precision" },
		{ "a deviation that rounds to 0",
		  R"({"white_balance": {"warn_deviation": {"bg": 1e-50}}})",
		  "white_balance.warn_deviation.bg: rounds to 0 in single precision" },
		{ "the empty key", R"({"": 1})", "\"\": is not a key of a limits file" },
		{ "a NUL and an escape in a key", R"({"a\u0000b\u001b]0;x\u0007": 1})",
		  "a\\x00b\\x1b]0;x\\x07: is not a key of a limits file" },
		{ "a key given twice",
		  R"({"white_balance": {"max_deviation": {"rg": 0.2, "rg": 0.01}}})",
		  "white_balance.max_deviation.rg: is given twice" },
		{ "unknown key", R"({"autofocus": {"strok": {}}})",
		  "autofocus.strok: is not a key" },
		{ "text for a number", R"({"autofocus": {"stroke": {"min": "1"}}})",
		  "autofocus.stroke.min: must be a number" },
		{ "min above max",
		  R"({"lens_shading": {"corner_to_centre": {"min": 3, "max": 2}}})",
		  "lens_shading.corner_to_centre: min is above max" },
		{ "negative deviation", R"({"white_balance": {"max_deviation": {"bg": -0.1}}})",
		  "white_balance.max_deviation.bg: must not be negative" },
		{ "unknown block", R"({"required_blocks": ["autofocus", "lens"]})",
		  "required_blocks[1]: must name a block" },
		{ "steps not a count", R"({"lens_shading": {"max_non_monotone_steps": 1.5}})",
		  "lens_shading.max_non_monotone_steps: must be a whole number" },
		{ "steps beyond any count",
		  R"({"lens_shading": {"max_non_monotone_steps": 10000000000}})",
		  "lens_shading.max_non_monotone_steps: must be a whole number from 0 to 1000000" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		const fs::path limits = dir / "limits.json";
		std::ofstream(limits, std::ios::binary) << c.text;
		const Result r = otp({ "lot", dump.string(), "--limits", limits.string() });
		EXPECT_EQ(r.status, 2);
		EXPECT_NE(r.err.find(limits.string() + ": " + c.message), std::string::npos)
		        << r.err;
		EXPECT_EQ(r.out, "");
	}
}

TEST_F(Lot, OutputThatIsAnInputOrAnotherOutputIsRefused)
{
	const fs::path dump = dir / "one.bin", limits = dir / "limits.json", list = dir / "list";
	write(dump, module(1, 100, 500));
	std::ofstream(limits) << "{}";
	std::ofstream(list) << dump.string() << "\n";
	const std::string before = slurp(dump);
	const std::string same = (dir / "." / "one.bin").string();
	struct Case {
		const char *name;
		std::vector<std::string> args;
		std::string message;
	};
	const Case cases[] = {
		{ "rows over the dump",
		  { dump.string(), "--csv", dump.string() },
		  dump.string() + ": is an input of this run" },
		{ "rows over the dump, spelt otherwise",
		  { dump.string(), "--ndjson", same },
		  same + ": is an input of this run" },
		{ "statistics over the limits",
		  { dump.string(), "--limits", limits.string(), "--stats", limits.string() },
		  limits.string() + ": is an input of this run" },
		{ "rows over the list",
		  { "--files-from", list.string(), "--csv", list.string() },
		  list.string() + ": is an input of this run" },
		{ "two outputs in one file",
		  { dump.string(), "--csv", (dir / "out").string(), "--stats",
		    (dir / "." / "out").string() },
		  "out: names two outputs" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<std::string> args = { "lot" };
		args.insert(args.end(), c.args.begin(), c.args.end());
		const Result r = otp(args);
		EXPECT_EQ(r.status, 2);
		EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
		EXPECT_EQ(slurp(dump), before);
		EXPECT_EQ(slurp(limits), "{}");
		EXPECT_EQ(slurp(list), dump.string() + "\n");
		EXPECT_FALSE(fs::exists(dir / "out"));
	}
}

TEST_F(Lot, NoDumpAtAllIsUnusableInput)
{
	fs::create_directories(dir / "empty" / "sub");
	const Result r = otp({ "lot", (dir / "empty").string() });
	EXPECT_EQ(r.status, 2);
	EXPECT_NE(r.err.find("no dumps in the inputs"), std::string::npos) << r.err;

	// The rows and statistics of an earlier lot stay as they were.
	const fs::path csv = dir / "rows.csv", stats = dir / "stats.json";
	std::ofstream(csv) << "earlier rows";
	std::ofstream(stats) << "earlier statistics";
	const Result kept = otp({ "lot", (dir / "empty").string(), "--csv", csv.string(), "--stats",
	                          stats.string() });
	EXPECT_EQ(kept.status, 2);
	EXPECT_EQ(slurp(csv), "earlier rows");
	EXPECT_EQ(slurp(stats), "earlier statistics");

	const Result none = otp({ "lot", "--files-from", "-" }, "");
	EXPECT_EQ(none.status, 2);
}

TEST_F(Lot, InspectJsonHasOneShapeForOneDumpAndMany)
{
	std::vector<std::string> many = { "inspect", "--json" };
	for (int i = 0; i < 40; ++i) {
		const fs::path dump = dir / ("m" + std::to_string(i) + ".bin");
		json d = module(i, 100, 500);
		if (i % 7 == 3)
			d["faults"] = { { "aec", "bad_flag" } };
		write(dump, d);
		many.push_back(dump.string());
	}
	many.push_back((dir / "missing.bin").string());
	const Result one = otp({ "inspect", "--json", many[2] });
	const Result all = otp(many);
	ASSERT_EQ(one.status, 0) << one.err;
	EXPECT_EQ(all.status, 2) << "one dump is missing";
	const json a = json::parse(one.out), b = json::parse(all.out);
	std::vector<std::string> keysA, keysB;
	for (auto it = a.begin(); it != a.end(); ++it)
		keysA.push_back(it.key());
	for (auto it = b.begin(); it != b.end(); ++it)
		keysB.push_back(it.key());
	EXPECT_EQ(keysA, keysB);
	ASSERT_EQ(b["dumps"].size(), 41u);
	EXPECT_EQ(b["dumps"][0], a["dumps"][0]);
	EXPECT_EQ(b["dumps"][3]["valid"], false);
	EXPECT_TRUE(b["dumps"][40].contains("error"));
	EXPECT_EQ(b["total"]["dumps"], 41);
	EXPECT_EQ(b["total"]["invalid"], 6);
	EXPECT_EQ(b["total"]["unreadable"], 1);
}

TEST_F(Lot, ListThatIsNoListIsRefusedAndANameWithANulIsAnErrorShownEscaped)
{
	const struct {
		std::vector<std::string> args;
		std::string message;
	} refused[] = {
		{ { "--files-from", "/dev/zero" }, "/dev/zero: is a device, not a list of dumps" },
		{ { "--files-from", "/dev/zero", "--null" }, "/dev/zero: is a device" },
		{ { "--files-from", dir.string() }, ": is a directory, not a list of dumps" },
	};
	for (const auto &c : refused) {
		SCOPED_TRACE(c.args[1]);
		std::vector<std::string> args = { "lot" };
		args.insert(args.end(), c.args.begin(), c.args.end());
		const Result r = otp(args);
		EXPECT_EQ(r.status, 2);
		EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
	}

	// A line-separated list whose line holds a NUL would open the file named by the bytes
	// before it: the row is an error, the next one is judged.
	const fs::path dump = dir / "one.bin";
	write(dump, module(1, 100, 500));
	const std::string list =
	        dump.string() + std::string("\0", 1) + "\x1b]0;x\x07\n" + dump.string() + "\n";
	const Result r = otp({ "lot", "--files-from", "-", "--ndjson", "-" }, list);
	EXPECT_EQ(r.status, 2);
	const std::vector<ojson> rows = ndjson(r.out);
	ASSERT_EQ(rows.size(), 2u) << r.out;
	EXPECT_EQ(rows[0]["status"], "error");
	EXPECT_EQ(rows[0]["path"], dump.string() + std::string("\0", 1) + "\x1b]0;x\x07");
	EXPECT_NE(rows[0]["error"].get<std::string>().find("NUL byte"), std::string::npos);
	EXPECT_EQ(rows[1]["status"], "pass");

	// The CSV, the report and the text name that dump with the NUL escaped, as \x00 is
	// read back everywhere, never with a raw NUL nor by the bytes before it alone; the report
	// and the text, for people, show the terminal's escape sequence escaped too.
	const fs::path csv = dir / "rows.csv", html = dir / "report.html";
	const Result shown =
	        otp({ "lot", "--files-from", "-", "--csv", csv.string(), "--html", html.string() },
	            list);
	EXPECT_EQ(shown.status, 2) << shown.err;
	const std::string named = dump.string() + "\\x00";
	for (const auto &[what, text, shownName] :
	     { std::tuple{ "CSV", slurp(csv), named + "\x1b]0;x\x07" },
	       { "HTML", slurp(html), named + "\\x1b]0;x\\x07" },
	       { "text", shown.out, named + "\\x1b]0;x\\x07" } }) {
		SCOPED_TRACE(what);
		EXPECT_EQ(text.find('\0'), std::string::npos);
		EXPECT_NE(text.find(shownName), std::string::npos) << text;
	}
	EXPECT_EQ(shown.out.find('\x1b'), std::string::npos) << shown.out;
	EXPECT_EQ(slurp(html).find('\x1b'), std::string::npos);
}

// More threads asked than the system gives (here its address space is too small for 256
// stacks): the run ends with its rows or a message and status 2, never a signal, and leaves
// no temporary file.
TEST_F(Lot, FewerThreadsThanAskedIsNoCrash)
{
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
	GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit";
#endif
#endif
	if (std::string(VELQA_EMULATOR).size())
		GTEST_SKIP() << "the limit would bind the emulator";
	for (int i = 0; i < 200; ++i)
		write(dir / "lot" / ("m" + std::to_string(i) + ".bin"), module(i, 100, 500));
	const fs::path csv = dir / "rows.csv";
	for (const char *limit : { "150000", "400000", "800000" }) {
		SCOPED_TRACE(limit);
		const std::string script = std::string("ulimit -v ") + limit + "; exec " +
		                           VELQA_OTP_BIN + " lot -j 256 --csv " + csv.string() +
		                           " " + (dir / "lot").string();
		const Result r = shell(script);
		EXPECT_TRUE(r.status == 0 || r.status == 2) << r.status << " " << r.err;
		EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
		const std::string rows = slurp(csv);
		if (r.status == 0)
			EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 201);
		else
			EXPECT_NE(r.err.find("velqa-otp: "), std::string::npos) << r.err;
		for (const auto &e : fs::directory_iterator(dir))
			EXPECT_FALSE(e.path().filename().string().starts_with("rows.csv."))
			        << e.path();
		fs::remove(csv);
	}
}

// The files a worker opens ahead of reading them never take the descriptors that the rest of
// the run needs: under a tight limit on open files every dump is read, the rows those of a run
// without the limit.
TEST_F(Lot, TightLimitOnOpenFilesStillReadsEveryDump)
{
	if (std::string(VELQA_EMULATOR).size())
		GTEST_SKIP() << "the limit would bind the emulator";
	for (int i = 0; i < 300; ++i)
		write(dir / "lot" / ("m" + std::to_string(i) + ".bin"), module(i, 100, 500 + i));
	const std::string run = std::string(VELQA_OTP_BIN) + " lot -j 8 --csv ";
	const fs::path free = dir / "free.csv", limited = dir / "limited.csv";
	ASSERT_EQ(shell(run + free.string() + " " + (dir / "lot").string()).status, 0);
	for (const char *limit : { "20", "64" }) {
		SCOPED_TRACE(limit);
		const Result r = shell(std::string("ulimit -n ") + limit + "; exec " + run +
		                       limited.string() + " " + (dir / "lot").string());
		EXPECT_EQ(r.status, 0) << r.err;
		const std::string rows = slurp(limited);
		const std::size_t error = rows.find(",error,", rows.find('\n'));
		EXPECT_EQ(error, std::string::npos) << rows.substr(rows.rfind('\n', error) + 1, 120);
		EXPECT_TRUE(rows == slurp(free));
	}
}

// A run cut short, by a reader that goes away, by a file-size limit or by SIGTERM, ends with
// its status and leaves neither its output nor a temporary file beside it.
TEST_F(Lot, RunCutShortLeavesNoTemporaryFile)
{
	// Rows enough to fill a pipe's buffer.
	for (int i = 0; i < 200; ++i)
		write(dir / "lot" / ("m" + std::to_string(i) + ".bin"), module(i, 100, 500));
	const std::string otpCommand = std::string(VELQA_EMULATOR) + " " + VELQA_OTP_BIN;
	const std::string lot = (dir / "lot").string(), out = (dir / "rows.csv").string();
	const std::string status = (dir / "status").string(), fifo = (dir / "list").string();
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	const struct {
		const char *name;
		std::string script;
		const char *expected;
	} cases[] = {
		{ "reader gone",
		  "{ " + otpCommand + " lot " + lot + " --ndjson - --csv " + out + "; echo $? > " +
		          status + "; } | head -c 1 > /dev/null",
		  "2" },
		{ "file-size limit",
		  "ulimit -f 1; " + otpCommand + " lot " + lot + " --csv " + out + "; echo $? > " +
		          status,
		  "2" },
		{ "terminated",
		  // The list is opened once the outputs are: then the run is under way.
		  "(exec 3> " + fifo + "; : > " + out + ".open; exec sleep 10) & writer=$!; " +
		          otpCommand + " lot --files-from " + fifo + " --csv " + out +
		          " & pid=$!; until [ -e " + out + ".open ]; do sleep 0.05; done; rm " +
		          out +
		          ".open; kill -TERM $pid; "
		          "wait $pid; echo $? > " +
		          status + "; kill $writer",
		  "143" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		shell(c.script);
		EXPECT_EQ(slurp(status), std::string(c.expected) + "\n");
		for (const auto &e : fs::directory_iterator(dir))
			EXPECT_FALSE(e.path().filename().string().starts_with("rows.csv") ||
			             e.path().filename().string().ends_with(".velqa-tmp"))
			        << e.path();
	}
}

TEST_F(Lot, ColumnsListMatchesTheRows)
{
	const Result cols = otp({ "lot", "--columns" });
	ASSERT_EQ(cols.status, 0);
	const fs::path dump = dir / "one.bin";
	write(dump, module(1, 100, 500));
	const Result r = otp({ "lot", dump.string(), "--ndjson", "-" });
	ASSERT_EQ(r.status, 0) << r.err;
	const ojson row = ojson::parse(r.out);
	// The row's document fields come first; the columns follow.
	const char *document[] = { "schema", "schema_version", "tool", "tool_version" };
	auto it = row.begin();
	for (const char *key : document) {
		ASSERT_NE(it, row.end());
		EXPECT_EQ(it.key(), key);
		++it;
	}
	std::size_t lines = 0, at = 0;
	for (; it != row.end(); ++it, ++lines) {
		const std::size_t end = cols.out.find('\n', at);
		const std::string line = cols.out.substr(at, end - at);
		EXPECT_EQ(line.substr(0, line.find('\t')), it.key());
		at = end + 1;
	}
	EXPECT_EQ(at, cols.out.size());
}

TEST_F(Lot, OpticalCentreFoundBetweenGridPoints)
{
	json d = module(1, 100, 500);
	d["lens_shading"]["vignetting"]["offset"] = { 1.25, -0.75 };
	write(dir / "off.bin", d);
	const Result r = otp({ "lot", (dir / "off.bin").string(), "--ndjson", "-" });
	ASSERT_NE(r.status, 2) << r.err;
	const json row = json::parse(r.out);
	// A centre a grid step and more aside leaves the plane lopsided.
	EXPECT_EQ(row["failed_checks"], "lsc_symmetry");
	// The gains are rounded to whole codes, so the vertex lies within a few hundredths.
	EXPECT_NEAR(row["lsc_optical_centre_x"].get<double>(), 1.25, 0.03);
	EXPECT_NEAR(row["lsc_optical_centre_y"].get<double>(), -0.75, 0.03);
}

// The first of these programs on PATH, or empty.
std::string findProgram(std::initializer_list<const char *> names)
{
	const char *path = std::getenv("PATH");
	std::string dirs = path ? path : "/usr/bin:/bin";
	for (const char *name : names) {
		std::size_t at = 0;
		while (at <= dirs.size()) {
			const std::size_t end = std::min(dirs.find(':', at), dirs.size());
			const fs::path candidate = fs::path(dirs.substr(at, end - at)) / name;
			if (::access(candidate.c_str(), X_OK) == 0)
				return candidate.string();
			at = end + 1;
		}
	}
	return {};
}

std::size_t count(const std::string &text, const std::string &what)
{
	std::size_t n = 0;
	for (std::size_t at = text.find(what); at != std::string::npos;
	     at = text.find(what, at + what.size()))
		++n;
	return n;
}

TEST_F(Lot, ReportShowsItsNumbersAndFiguresInChromium)
{
	if (!VELQA_FIGURES)
		GTEST_SKIP() << "this build draws no figures";
	const std::string chromium = findProgram({ "chromium", "chromium-browser" });
	if (chromium.empty())
		GTEST_SKIP() << "chromium is not installed (scripts/setup.sh installs it)";

	const fs::path lot = dir / "lot";
	writeKnownLot(lot);
	json odd = module(7, 100, 500);
	odd["faults"] = { { "pdaf", "bad_flag" } };
	write(lot / "b<i>odd&name</i>.bin", odd);
	const fs::path report = dir / "report.html";
	const Result r = otp({ "lot", lot.string(), "--html", report.string(), "--summary" });
	ASSERT_EQ(r.status, 2) << r.err;
	const std::string html = slurp(report);
	EXPECT_EQ(html.find("http:"), std::string::npos) << "the page fetches nothing";
	EXPECT_EQ(html.find("https:"), std::string::npos);
	EXPECT_EQ(count(html, "<img "), count(html, "src=\"data:image/svg+xml;base64,"));

	// A copy that notes, once loaded, how many of its images the browser decoded.
	std::string probe = html;
	probe.insert(probe.rfind("</body>"),
	             "<script>addEventListener('load', () => {"
	             " const all = [...document.images];"
	             " document.body.dataset.images = all.length;"
	             " document.body.dataset.decoded ="
	             "   all.filter(i => i.complete && i.naturalWidth > 100).length; });</script>");
	const fs::path page = dir / "probe.html";
	std::ofstream(page) << probe;

	std::vector<std::string> argv = { "timeout",
		                          "120",
		                          chromium,
		                          "--headless",
		                          "--disable-gpu",
		                          "--no-first-run",
		                          "--disable-background-networking",
		                          "--disable-component-update",
		                          "--disable-sync",
		                          "--user-data-dir=" + (dir / "profile").string() };
	if (::geteuid() == 0)
		argv.push_back("--no-sandbox");
	// The DOM is dumped once the page has loaded and its virtual time has run out.
	argv.push_back("--virtual-time-budget=5000");
	argv.push_back("--dump-dom");
	argv.push_back("file://" + page.string());
	std::vector<char *> cargv;
	for (std::string &a : argv)
		cargv.push_back(a.data());
	cargv.push_back(nullptr);
	const fs::path dom = dir / "dom.html";
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, 1, dom.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
	                                 0644);
	posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
	pid_t pid = 0;
	ASSERT_EQ(posix_spawnp(&pid, "timeout", &actions, nullptr, cargv.data(), environ), 0);
	posix_spawn_file_actions_destroy(&actions);
	int status = 0;
	waitpid(pid, &status, 0);
	ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "chromium failed: " << status;
	const std::string rendered = slurp(dom);

	// Every figure decoded: a histogram of each of the 20 quantities, and the fall-off.
	const std::size_t images = count(html, "<img ");
	EXPECT_EQ(images, 21u);
	EXPECT_NE(rendered.find("data-images=\"" + std::to_string(images) + "\""),
	          std::string::npos);
	EXPECT_NE(rendered.find("data-decoded=\"" + std::to_string(images) + "\""),
	          std::string::npos)
	        << "not every figure was decoded";

	// The numbers, as the browser has them.
	EXPECT_NE(
	        rendered.find("7 dumps judged: <b>2</b> pass, <b>5</b> fail. Yield <b>28.57 %</b> "
	                      "of the 7 judged. Apart from them: <b>1</b> not a dump, <b>1</b> "
	                      "could not be read (9 files in all)."),
	        std::string::npos);
	EXPECT_NE(rendered.find("<tr class=\"bad\"><td>2D PDAF</td><td class=\"n\">5</td><td "
	                        "class=\"n\">2</td>"),
	          std::string::npos);
	EXPECT_NE(rendered.find("<td class=\"n\">71.43 %</td>"), std::string::npos);
	// The repeated ID's first module by its row, the later one by its path.
	EXPECT_NE(rendered.find("<td class=\"n\">2</td><td>the first (its path is in that "
	                        "row)</td>"),
	          std::string::npos);
	EXPECT_NE(rendered.find("id=\"worst_wb_rg\""), std::string::npos);
	EXPECT_NE(rendered.find((lot / "a5.bin").string()), std::string::npos);
	EXPECT_NE(rendered.find((lot / "sub/a6.bin").string() + "</td><td>r/g 600, b/g 512"),
	          std::string::npos);
	// The odd name is text, not markup.
	EXPECT_NE(rendered.find("b&lt;i&gt;odd&amp;name&lt;/i&gt;.bin"), std::string::npos);
	EXPECT_EQ(rendered.find("<i>"), std::string::npos);
}

} // namespace
} // namespace velqa::test
