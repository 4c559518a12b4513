// Modules with a history: a module tested again is one module, its first and last sightings
// give the first-pass and final yields, byte-identical dumps are one sighting, and the history
// survives a split over shards merged by report.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "otp/decode.h"
#include "tests/support/scratch_dir.h"
#include "tests/tools/tool_runner.h"
#include "tools/velqa-otp/build_dump.h"
#include "tools/common/csv_input.h"
#include "tools/velqa-otp/lot_manifest.h"
#include "tools/velqa-otp/lot_retests.h"
#include "tools/velqa-otp/lot_row.h"
#include "tools/velqa-otp/lot_stats.h"
#include "tools/velqa-otp/lot_stats_writers.h"

namespace velqa::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tools::CheckId;
using tools::Outcome;

// What a dump of the fixture is: the sample, passing; its b/g or r/g 15 % and 17 % off the
// golden codes (a fail of that check alone); or passing against other golden codes.
enum class Kind { Pass, BgFails, RgFails, OtherGolden };

json description(int id, Kind kind)
{
	json d = json::parse(std::ifstream(VELQA_SAMPLE_DESCRIPTION));
	d["module_info"]["id"] = { 9, 9, 9, 9, 9, 9, id / 256, id % 256 };
	if (kind == Kind::BgFails)
		d["white_balance"]["module"]["bg"] = 690;
	if (kind == Kind::RgFails)
		d["white_balance"]["module"]["rg"] = 620;
	if (kind == Kind::OtherGolden) {
		d["white_balance"]["golden"]["rg"] = 536;
		d["white_balance"]["module"]["rg"] = 545;
	}
	return d;
}

struct Dump {
	int id;
	Kind kind;
};

// Five modules in input order, each line one module's story:
//   1: fails b/g, then passes                  (recovered from wb_bg)
//   2: passes, then the same bytes read again  (one sighting)
//   3: fails r/g, passes, fails b/g            (first, last and best differ)
//   4: passes, then passes against other golden codes
//   5: fails b/g, once
// `base` shifts the IDs, so that copies of the lot are other modules.
std::vector<Dump> fixture(int base = 0)
{
	return { { base + 1, Kind::BgFails }, { base + 2, Kind::Pass },
		 { base + 3, Kind::RgFails }, { base + 4, Kind::Pass },
		 { base + 1, Kind::Pass },    { base + 2, Kind::Pass },
		 { base + 3, Kind::Pass },    { base + 5, Kind::BgFails },
		 { base + 4, Kind::OtherGolden }, { base + 3, Kind::BgFails } };
}

std::vector<std::uint8_t> bytesOf(const Dump &d)
{
	return tools::buildDump(description(d.id, d.kind));
}

tools::ModuleRow rowOf(const Dump &d, std::uint64_t index)
{
	tools::ModuleRow r;
	r.index = index;
	r.path = "m" + std::to_string(index) + ".bin";
	tools::evaluateDump(bytesOf(d), tools::LotSettings{}, r);
	return r;
}

std::size_t check(CheckId c) { return static_cast<std::size_t>(c); }

TEST(Retests, TheFixtureFailsWhatItSays)
{
	// The expectations below hold only if each kind fails the one check it names.
	const std::map<Kind, std::set<CheckId>> fails = { { Kind::Pass, {} },
		                                          { Kind::BgFails, { CheckId::WbBg } },
		                                          { Kind::RgFails, { CheckId::WbRg } },
		                                          { Kind::OtherGolden, {} } };
	for (const auto &[kind, checks] : fails) {
		const tools::ModuleRow r = rowOf({ 1, kind }, 1);
		std::set<CheckId> failed;
		for (const tools::Finding &f : r.result.findings)
			if (f.outcome == Outcome::Fail)
				failed.insert(f.check);
		EXPECT_EQ(failed, checks) << int(kind);
	}
}

TEST(Retests, HistoriesGiveFirstPassFinalAndBestYields)
{
	// Counted by hand from the fixture's stories.
	struct Case {
		tools::Retest standsFor;
		std::uint64_t passed, bgFailed, rgFailed;
	};
	const Case cases[] = {
		{ tools::Retest::First, 2, 2, 1 }, // 2 and 4; 1 and 5 fail b/g, 3 fails r/g
		{ tools::Retest::Last, 3, 2, 0 },  // 1, 2 and 4; 3 and 5 fail b/g
		{ tools::Retest::Best, 4, 1, 0 },  // all but 5
	};
	tools::LotStats s{ tools::LotSettings{} };
	std::uint64_t index = 0;
	for (const Dump &d : fixture())
		s.add(rowOf(d, ++index));
	for (const Case &c : cases) {
		SCOPED_TRACE(tools::retestName(c.standsFor));
		s.retest = c.standsFor;
		const tools::RetestSummary r = tools::summarizeRetests(s);
		EXPECT_EQ(r.dumps, 10u);
		EXPECT_EQ(r.modules, 5u);
		EXPECT_EQ(r.sightings, 9u) << "module 2's second read is no sighting";
		EXPECT_EQ(r.identicalDumps(), 1u);
		EXPECT_EQ(r.retested, 3u) << "1, 3 and 4";
		EXPECT_EQ(r.otherGoldens, 1u) << "4";
		EXPECT_EQ(r.firstPass, 2u);
		EXPECT_EQ(r.finalPass, 3u);
		EXPECT_EQ(r.bestPass, 4u);
		EXPECT_EQ(r.failedFirst[check(CheckId::WbBg)], 2u) << "1 and 5";
		EXPECT_EQ(r.recovered[check(CheckId::WbBg)], 1u) << "1";
		EXPECT_EQ(r.failedFirst[check(CheckId::WbRg)], 1u) << "3";
		EXPECT_EQ(r.recovered[check(CheckId::WbRg)], 0u) << "3 ends failing";
		EXPECT_EQ(r.passed, c.passed);
		EXPECT_EQ(r.failed[check(CheckId::WbBg)], c.bgFailed);
		EXPECT_EQ(r.failed[check(CheckId::WbRg)], c.rgFailed);
	}
	// The dumps' own yield stays a count of dumps: six of ten passed.
	EXPECT_EQ(s.passed, 6u);
	EXPECT_EQ(s.failed, 4u);
}

TEST(Retests, OrderOfTheRowsDoesNotMatterOnlyTheirIndex)
{
	// Module 1's pass taken before its fail, and module 2's copy before its first read: the
	// history is by index, so the counts are those of input order, in one aggregate and in
	// two merged either way.
	const std::vector<Dump> dumps = fixture();
	tools::LotStats inOrder{ tools::LotSettings{} }, reversed{ tools::LotSettings{} };
	tools::LotStats odd{ tools::LotSettings{} }, even{ tools::LotSettings{} };
	for (std::size_t i = 0; i < dumps.size(); ++i) {
		inOrder.add(rowOf(dumps[i], i + 1));
		const std::size_t j = dumps.size() - 1 - i;
		reversed.add(rowOf(dumps[j], j + 1));
		(i % 2 ? odd : even).add(rowOf(dumps[i], i + 1));
	}
	tools::LotStats oddEven = odd, evenOdd = even;
	oddEven.merge(even);
	evenOdd.merge(odd);
	const std::string expected = tools::retestsJson(inOrder).dump();
	EXPECT_EQ(tools::retestsJson(reversed).dump(), expected);
	EXPECT_EQ(tools::retestsJson(oddEven).dump(), expected);
	EXPECT_EQ(tools::retestsJson(evenOdd).dump(), expected);
}

class ManyHistories : public testing::TestWithParam<bool> {};

TEST_P(ManyHistories, AgreeWithAPlainCountHoweverTheyAreAdded)
{
	// 1,500 dumps of 400 modules in an order a small generator gives: many modules seen
	// several times, some with the same bytes again. Timed, each dump has a manifest time from
	// a handful of minutes (ties among them), some none. The expected counts come from a plain
	// map of each module's rows, deduplicated by SHA-256 (the earliest time and the smallest
	// index of the same bytes) and ordered by time, no time first, then by index; the table is
	// filled in input order, backwards, and as three parts merged.
	const bool timed = GetParam();
	std::vector<tools::ModuleRow> rows;
	std::uint32_t state = 12345;
	const auto next = [&](std::uint32_t n) {
		state = state * 1103515245u + 12345u;
		return (state >> 8) % n;
	};
	std::string manifestText = "path,time\n";
	std::vector<std::int64_t> minutes; // of each row; -1: no time
	for (std::uint64_t index = 1; index <= 1500; ++index) {
		const Dump d{ 100 + int(next(400)), Kind(next(4)) };
		rows.push_back(rowOf(d, index));
		const int minute = int(next(12)) - 1;
		minutes.push_back(minute);
		manifestText += rows.back().path + "," +
		                (minute < 0 ? std::string()
		                            : "2026-05-0" + std::to_string(1 + minute % 3) + "T08:" +
		                                      std::to_string(10 + minute) + ":00Z") +
		                "\n";
	}
	const tools::Manifest manifest(
	        tools::parseCsv({ manifestText.begin(), manifestText.end() }, "m.csv"), "m.csv", {});
	if (timed)
		for (std::size_t i = 0; i < rows.size(); ++i)
			rows[i].provenance = { &manifest, std::uint32_t(i) };
	// A minute's place in time: its day first, as the text above writes it.
	const auto when = [&](std::size_t row) -> std::int64_t {
		const std::int64_t m = minutes[row];
		return !timed || m < 0 ? INT64_MIN : (m % 3) * 1440 + m;
	};

	struct Seen {
		std::int64_t time;
		std::uint64_t index;
		std::string sha;
		std::set<CheckId> failed;
		std::string golden;
	};
	std::map<std::uint64_t, std::vector<Seen>> histories;
	for (const tools::ModuleRow &r : rows) {
		std::vector<Seen> &h = histories[r.result.module.moduleId()];
		const std::int64_t t = when(r.index - 1);
		const auto same =
		        std::find_if(h.begin(), h.end(), [&](const Seen &x) { return x.sha == r.sha256; });
		if (same != h.end()) {
			same->time = std::min(same->time, t); // rows come by index: the smaller is kept
			continue;
		}
		const tools::DecodedModule &m = r.result.module;
		std::string golden = "none";
		if (m.valid(otp::BlockId::WhiteBalance))
			for (const otp::WbCode c :
			     { otp::WbCode::GoldenRg, otp::WbCode::GoldenBg, otp::WbCode::GoldenGbGr })
				golden += " " + std::to_string(m.wbCodes[static_cast<std::size_t>(c)]);
		Seen s{ t, r.index, r.sha256, {}, golden };
		for (const tools::Finding &f : r.result.findings)
			if (f.outcome == Outcome::Fail)
				s.failed.insert(f.check);
		h.push_back(s);
	}
	tools::RetestSummary want;
	std::uint64_t sightings = 0;
	for (auto &[id, h] : histories) {
		std::sort(h.begin(), h.end(), [](const Seen &a, const Seen &b) {
			return std::pair(a.time, a.index) < std::pair(b.time, b.index);
		});
		++want.modules;
		sightings += h.size();
		const Seen &first = h.front(), &last = h.back();
		want.firstPass += first.failed.empty();
		want.finalPass += last.failed.empty();
		want.bestPass += std::any_of(h.begin(), h.end(),
		                             [](const Seen &x) { return x.failed.empty(); });
		want.retested += h.size() > 1;
		std::set<std::string> goldens;
		for (const Seen &x : h)
			if (x.golden != "none")
				goldens.insert(x.golden);
		want.otherGoldens += goldens.size() > 1;
		for (const CheckId c : first.failed) {
			++want.failedFirst[check(c)];
			want.recovered[check(c)] += last.failed.empty();
		}
	}
	ASSERT_GT(want.retested, 100u);
	ASSERT_GT(rows.size() - sightings, 100u) << "too few byte-identical dumps";
	if (!timed) {
		ASSERT_GT(want.finalPass, want.firstPass) << "reworked modules pass later";
	}
	ASSERT_GT(want.otherGoldens, 10u);

	tools::LotStats inOrder{ tools::LotSettings{} }, backwards{ tools::LotSettings{} };
	std::vector<tools::LotStats> parts(3, tools::LotStats{ tools::LotSettings{} });
	for (std::size_t i = 0; i < rows.size(); ++i) {
		inOrder.add(rows[i]);
		backwards.add(rows[rows.size() - 1 - i]);
		parts[next(3)].add(rows[i]);
	}
	tools::LotStats merged = parts[2];
	merged.merge(parts[0]);
	merged.merge(parts[1]);
	for (const tools::LotStats *s : { &inOrder, &backwards, &merged }) {
		const tools::RetestSummary got = tools::summarizeRetests(*s);
		EXPECT_EQ(got.dumps, rows.size());
		EXPECT_EQ(got.modules, want.modules);
		EXPECT_EQ(got.sightings, sightings);
		EXPECT_EQ(got.retested, want.retested);
		EXPECT_EQ(got.otherGoldens, want.otherGoldens);
		EXPECT_EQ(got.firstPass, want.firstPass);
		EXPECT_EQ(got.finalPass, want.finalPass);
		EXPECT_EQ(got.bestPass, want.bestPass);
		EXPECT_EQ(got.failedFirst, want.failedFirst);
		EXPECT_EQ(got.recovered, want.recovered);
	}
	if (timed) {
		// The times change the histories' order: the counts differ from input order's.
		tools::LotStats untimed{ tools::LotSettings{} };
		for (tools::ModuleRow r : rows) {
			r.provenance = {};
			untimed.add(r);
		}
		EXPECT_NE(tools::retestsJson(untimed).dump(), tools::retestsJson(inOrder).dump());
	}
}

INSTANTIATE_TEST_SUITE_P(Retests, ManyHistories, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &p) {
	                         return p.param ? "Timed" : "InInputOrder";
                         });

TEST(Retests, ShardsMergedByReportAreTheOnePass)
{
	// Four copies of the fixture (other IDs each) in one list, judged whole and as two shards
	// whose partials report merges; some module has sightings in both shards.
	ScratchDir scratch(false);
	const fs::path dir = scratch.path() / "lot";
	fs::create_directories(dir);
	std::ofstream list(scratch.path() / "list");
	std::map<std::string, int> idOf;
	int n = 0;
	for (int copy = 0; copy < 4; ++copy)
		for (const Dump &d : fixture(10 * copy)) {
			const std::string name = "d" + std::to_string(n++) + ".bin";
			const std::vector<std::uint8_t> bytes = bytesOf(d);
			std::ofstream(dir / name, std::ios::binary)
			        .write(reinterpret_cast<const char *>(bytes.data()),
			               std::streamsize(bytes.size()));
			list << (dir / name).string() << "\n";
			idOf[(dir / name).string()] = d.id;
		}
	list.close();
	const std::string listed = (scratch.path() / "list").string();

	const auto statsOf = [&](std::vector<std::string> args, const fs::path &out) {
		args.push_back("--stats");
		args.push_back(out.string());
		const Result r = runTool(scratch.path(), VELQA_OTP_BIN, args);
		EXPECT_EQ(r.status, 1) << r.err; // a module failed
		return json::parse(slurp(out));
	};
	const json whole = statsOf({ "lot", "--files-from", listed }, scratch.path() / "w.json");
	std::map<int, std::set<int>> shardsOfId;
	for (int k = 1; k <= 2; ++k) {
		const std::string shard = std::to_string(k) + "/2";
		const fs::path csv = scratch.path() / ("s" + std::to_string(k) + ".csv");
		const Result r = runTool(scratch.path(), VELQA_OTP_BIN,
		                         { "lot", "--files-from", listed, "--shard", shard,
		                           "--partial", (scratch.path() / shard.substr(0, 1)).string(),
		                           "--csv", csv.string() });
		ASSERT_EQ(r.status, 1) << r.err;
		for (const auto &[path, id] : idOf)
			if (slurp(csv).find(path) != std::string::npos)
				shardsOfId[id].insert(k);
	}
	bool split = false;
	for (const auto &[id, shards] : shardsOfId)
		split = split || shards.size() == 2;
	ASSERT_TRUE(split) << "no module has sightings in both shards";

	const json reported = statsOf({ "report", (scratch.path() / "1").string(),
	                                (scratch.path() / "2").string() },
	                              scratch.path() / "r.json");
	EXPECT_EQ(reported.at("retests"), whole.at("retests"));
	EXPECT_EQ(whole["retests"]["modules"], 20);
	EXPECT_EQ(whole["retests"]["final"]["pass"], 12);
	EXPECT_EQ(whole["retests"]["stands_for"], "last");

	// Another sighting stands for each module when asked; the dumps' counts stay.
	const json best = statsOf({ "report", "--retest", "best", (scratch.path() / "1").string(),
	                            (scratch.path() / "2").string() },
	                          scratch.path() / "b.json");
	EXPECT_EQ(best["retests"]["stands_for"], "best");
	EXPECT_EQ(best["retests"]["pass"], 16);
	EXPECT_EQ(best["pass"], whole["pass"]);
}

TEST(Retests, TheManifestsTimesOrderTheHistoriesInOneRunAndInMergedShards)
{
	// The fixture's dumps, each tested a minute before the one listed before it: ordered by
	// the manifest's times, every story runs backwards, which is what the same files listed
	// in reverse give without a manifest. The last dump's time is written with an offset, so
	// that it is the latest as text and the earliest as an instant.
	ScratchDir scratch(false);
	const fs::path dir = scratch.path() / "lot";
	fs::create_directories(dir);
	const std::vector<Dump> dumps = fixture();
	std::vector<std::string> paths;
	std::string manifest = "path,time\n";
	for (std::size_t i = 0; i < dumps.size(); ++i) {
		const std::string name = "d" + std::to_string(i) + ".bin";
		const std::vector<std::uint8_t> bytes = bytesOf(dumps[i]);
		std::ofstream(dir / name, std::ios::binary)
		        .write(reinterpret_cast<const char *>(bytes.data()),
		               std::streamsize(bytes.size()));
		paths.push_back((dir / name).string());
		const int minute = int(dumps.size() - 1 - i);
		manifest += paths.back() + "," +
		            (minute == 0 ? std::string("2026-03-01T19:00:00+09:00")
		                         : "2026-03-01T10:0" + std::to_string(minute) + ":00Z") +
		            "\n";
	}
	std::ofstream(scratch.path() / "manifest.csv") << manifest;
	const auto listOf = [&](const std::string &name, std::vector<std::string> p) {
		std::ofstream out(scratch.path() / name);
		for (const std::string &x : p)
			out << x << "\n";
		return (scratch.path() / name).string();
	};
	const std::string forward = listOf("forward", paths);
	const std::string backward = listOf("backward", { paths.rbegin(), paths.rend() });
	const std::string manifestPath = (scratch.path() / "manifest.csv").string();

	const auto retestsOf = [&](std::vector<std::string> args, const std::string &out) {
		args.push_back("--stats");
		args.push_back((scratch.path() / out).string());
		const Result r = runTool(scratch.path(), VELQA_OTP_BIN, args);
		EXPECT_EQ(r.status, 1) << r.err; // a module failed
		return json::parse(slurp(scratch.path() / out)).at("retests");
	};
	const json reversed = retestsOf({ "lot", "--files-from", backward }, "r.json");
	const json inOrder = retestsOf({ "lot", "--files-from", forward }, "f.json");
	const json timed =
	        retestsOf({ "lot", "--files-from", forward, "--manifest", manifestPath }, "t.json");
	EXPECT_EQ(timed, reversed);
	EXPECT_NE(timed, inOrder);
	// Counted by hand from the stories backwards: 1 passes then fails b/g, 3 fails b/g,
	// passes and fails r/g.
	EXPECT_EQ(timed["first_pass"]["pass"], 3);
	EXPECT_EQ(timed["final"]["pass"], 2);
	EXPECT_EQ(timed["best"]["pass"], 4);
	EXPECT_EQ(timed["reasons"]["wb_bg"]["failed_first"], 2);
	EXPECT_EQ(timed["reasons"]["wb_bg"]["recovered"], 0);

	// The times travel in the partials: two shards merged by report order alike.
	std::vector<std::string> parts = { "report" };
	for (int k = 1; k <= 2; ++k) {
		parts.push_back((scratch.path() / ("p" + std::to_string(k))).string());
		const Result r = runTool(scratch.path(), VELQA_OTP_BIN,
		                         { "lot", "--files-from", forward, "--manifest", manifestPath,
		                           "--shard", std::to_string(k) + "/2", "--partial",
		                           parts.back() });
		ASSERT_LE(r.status, 1) << r.err;
	}
	EXPECT_EQ(retestsOf(parts, "m.json"), reversed);
}

} // namespace
} // namespace velqa::test
