// lot --group-by: a station's bias found in its group, each group's yield, verdicts and bins as
// counted from the lot's own making; Cpk's subgroups crossed with the groups; the groups merged
// from any split, through partial files, equal to one pass; the bound on groups; and shards
// through report giving one run's groups.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/scratch_dir.h"
#include "tests/tools/random_merge.h"
#include "tests/tools/tool_runner.h"
#include "tools/common/tool_error.h"
#include "tools/velqa-otp/build_dump.h"
#include "tools/velqa-otp/lot_group_writers.h"
#include "tools/velqa-otp/lot_partial.h"
#include "tools/velqa-otp/lot_row.h"
#include "tools/velqa-otp/lot_stats.h"
#include "tools/velqa-otp/lot_stats_writers.h"

namespace velqa::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tools::LotGroup;
using tools::LotStats;
using tools::ModuleRow;

json sample()
{
	static const json d = json::parse(std::ifstream(VELQA_SAMPLE_DESCRIPTION));
	return d;
}

constexpr int kStations = 3, kBias = 20; // station 2's b/g codes run kBias high

struct Made {
	int station, day, bgCode;
	bool pdafFault;
};

// Row i of a lot from three stations (directories), over four production days: b/g codes that
// vary alike at every station, station 2's kBias codes higher; a PDAF fault every 13th.
Made made(int i)
{
	return { i % kStations, 1 + (i / 7) % 4, 560 + i % 97 + (i % kStations == 2 ? kBias : 0),
		 i % 13 == 5 };
}

ModuleRow stationRow(int i, const tools::LotSettings &settings = {})
{
	const Made m = made(i);
	ModuleRow r;
	r.index = std::uint64_t(i) + 1;
	r.key = "line/st" + std::to_string(m.station) + "/m" + std::to_string(i) + ".bin";
	r.path = "/mnt/" + r.key;
	json d = sample();
	d["white_balance"]["module"]["bg"] = m.bgCode;
	d["module_info"]["date"] = { 26, 3, m.day };
	if (m.pdafFault)
		d["faults"] = { { "pdaf", "bad_flag" } };
	tools::evaluateDump(tools::buildDump(d), settings, r);
	return r;
}

// Three stations x 97 codes, six times over: every station sees every code alike.
constexpr int kRows = kStations * 97 * 6;

const std::vector<ModuleRow> &stationLot()
{
	static const std::vector<ModuleRow> rows = [] {
		std::vector<ModuleRow> v;
		for (int i = 0; i < kRows; ++i)
			v.push_back(stationRow(i));
		return v;
	}();
	return rows;
}

tools::LotSettings groupedBy(const std::string &keys)
{
	tools::LotSettings s;
	s.groupBy = tools::parseGroupBy(keys);
	return s;
}

std::size_t quantityIndex(const LotStats &s, const std::string &key)
{
	for (std::size_t q = 0; q < s.quantities.size(); ++q)
		if (s.quantities[q].key == key)
			return q;
	ADD_FAILURE() << "no quantity " << key;
	return 0;
}

// A group's bins count every value where it fell, however the bins run: with gaps, new bins
// before and after the ones there, values in order, reversed, and at random; and so do two
// made of the values in turn and merged.
TEST(LotGroups, SparseBinsCountEveryValueInItsBin)
{
	std::mt19937 draw(7);
	std::vector<std::vector<std::uint32_t>> orders = { {}, {}, {}, {} };
	for (std::uint32_t b = 0; b < 300; ++b)
		orders[0].push_back(1000 + b % 40 + (b % 7 == 0 ? 900 : 0));
	orders[1].assign(orders[0].rbegin(), orders[0].rend());
	std::normal_distribution<double> bell(5000, 30);
	for (int i = 0; i < 5000; ++i)
		orders[2].push_back(std::uint32_t(std::lround(bell(draw))));
	for (int i = 0; i < 2000; ++i)
		orders[3].push_back(std::uniform_int_distribution<std::uint32_t>(0, 99)(draw) * 37);
	for (const std::vector<std::uint32_t> &values : orders) {
		tools::SparseBins bins, evens, odds;
		std::map<std::uint32_t, std::uint64_t> want;
		for (std::size_t i = 0; i < values.size(); ++i) {
			const std::uint64_t count = 1 + i % 3;
			bins.add(values[i], count);
			(i / 5 % 2 ? odds : evens).add(values[i], count);
			want[values[i]] += count;
		}
		evens.merge(odds);
		for (const tools::SparseBins *b : { &bins, &evens }) {
			const std::map<std::uint32_t, std::uint64_t> got(b->bins().begin(),
			                                                 b->bins().end());
			EXPECT_EQ(got, want);
			EXPECT_TRUE(std::is_sorted(b->bins().begin(), b->bins().end()));
			EXPECT_EQ(b->count(), bins.count());
		}
	}
}

TEST(LotGroups, StationBiasYieldVerdictsAndBinsAreFoundInTheirGroup)
{
	LotStats s(groupedBy("directory"));
	for (const ModuleRow &r : stationLot())
		s.add(r);
	ASSERT_EQ(s.groups.groups().size(), std::size_t(kStations));
	EXPECT_EQ(s.groups.pooled().dumps, 0u);
	const std::size_t bg = quantityIndex(s, "wb_bg");

	struct Expected {
		std::uint64_t dumps = 0, faults = 0;
		double bgSum = 0;
		std::map<std::uint32_t, std::uint64_t> bins;
	};
	std::vector<Expected> want(kStations);
	for (int i = 0; i < kRows; ++i) {
		const Made m = made(i);
		Expected &e = want[std::size_t(m.station)];
		++e.dumps;
		e.faults += m.pdafFault;
		e.bgSum += (m.bgCode - 0.5) / 1023.0;
		++e.bins[std::uint32_t(m.bgCode) / tools::kGroupBinFactor];
	}
	for (int st = 0; st < kStations; ++st) {
		SCOPED_TRACE("station " + std::to_string(st));
		const LotGroup &g = s.groups.groups()[std::size_t(st)];
		const Expected &e = want[std::size_t(st)];
		EXPECT_EQ(tools::groupKeyParts(g.key),
		          std::vector<std::string>{ "line/st" + std::to_string(st) });
		EXPECT_EQ(g.dumps, e.dumps);
		EXPECT_EQ(g.readable(), e.dumps);
		EXPECT_EQ(g.failed, e.faults);
		EXPECT_EQ(g.passed, e.dumps - e.faults);
		EXPECT_EQ(g.blockVerdicts[std::size_t(otp::BlockId::Pdaf)][tools::Verdict::BadFlag],
		          e.faults);
		const tools::GroupQuantity &q = g.quantities[bg];
		EXPECT_EQ(q.moments.count(), e.dumps);
		EXPECT_NEAR(q.moments.mean(), e.bgSum / double(e.dumps), 1e-6);
		std::map<std::uint32_t, std::uint64_t> bins(q.bins.bins().begin(),
		                                            q.bins.bins().end());
		EXPECT_EQ(bins, e.bins);
	}
	// The bias, as made: station 2's b/g mean above the others' by kBias codes.
	const auto mean = [&](int st) {
		return s.groups.groups()[std::size_t(st)].quantities[bg].moments.mean();
	};
	EXPECT_NEAR(mean(2) - mean(0), kBias / 1023.0, 1e-6);
	EXPECT_NEAR(mean(1) - mean(0), 0.0, 1e-6);

	// The same groups in --stats and the text.
	const json j = tools::lotStatsJson(s).at("groups");
	ASSERT_EQ(j.at("list").size(), std::size_t(kStations));
	EXPECT_EQ(j.at("list")[2].at("key"), json({ { "directory", "line/st2" } }));
	EXPECT_EQ(j.at("list")[2].at("fail"), want[2].faults);
	EXPECT_NE(tools::lotStatsText(s).find("line/st2"), std::string::npos);
}

// The pooled within-subgroup standard deviation of each key's values, computed here.
double pooledSigma(const std::map<std::string, std::vector<double>> &subgroups)
{
	double m2 = 0, dof = 0;
	for (const auto &[key, values] : subgroups) {
		double mean = 0;
		for (double v : values)
			mean += v;
		mean /= double(values.size());
		for (double v : values)
			m2 += (v - mean) * (v - mean);
		dof += double(values.size()) - 1;
	}
	return std::sqrt(m2 / dof);
}

TEST(LotGroups, CpkSubgroupsAreTheDayCrossedWithTheGroup)
{
	// The b/g deviation from golden (a quantity with a limit), by day alone and by day and
	// station: the station's bias is within a day's subgroup only without --group-by.
	for (const bool grouped : { false, true }) {
		SCOPED_TRACE(grouped ? "by day and station" : "by day");
		LotStats s(grouped ? groupedBy("directory") : tools::LotSettings{});
		std::map<std::string, std::vector<double>> subgroups;
		for (int i = 0; i < kRows; ++i) {
			const ModuleRow &r = stationLot()[std::size_t(i)];
			s.add(r);
			const Made m = made(i);
			subgroups[std::to_string(m.day) +
			          (grouped ? "/" + std::to_string(m.station) : "")]
			        .push_back(double(r.result.measures.wbDeviation[1]));
		}
		const tools::Quantity &q = s.quantities[quantityIndex(s, "wb_deviation_bg")];
		ASSERT_TRUE(q.limited());
		EXPECT_EQ(q.subgroups.entries().size(), subgroups.size());
		const auto cpk = q.subgroups.cpk(q.lower, q.upper);
		ASSERT_TRUE(cpk);
		EXPECT_NEAR(cpk->sigma, pooledSigma(subgroups), 1e-9 * cpk->sigma);
	}
}

void expectSameGroups(const LotStats &a, const LotStats &b)
{
	ASSERT_EQ(a.groups.groups().size(), b.groups.groups().size());
	std::vector<std::pair<const LotGroup *, const LotGroup *>> pairs;
	for (std::size_t i = 0; i < a.groups.groups().size(); ++i)
		pairs.push_back({ &a.groups.groups()[i], &b.groups.groups()[i] });
	pairs.push_back({ &a.groups.pooled(), &b.groups.pooled() });
	for (const auto &[x, y] : pairs) {
		SCOPED_TRACE(tools::groupKeyParts(x->key).empty() ? "pooled" : x->key.c_str());
		EXPECT_EQ(x->key, y->key);
		EXPECT_EQ(x->dumps, y->dumps);
		EXPECT_EQ(x->unreadable, y->unreadable);
		EXPECT_EQ(x->passed, y->passed);
		EXPECT_EQ(x->failed, y->failed);
		for (std::size_t k = 0; k < x->blockVerdicts.size(); ++k)
			EXPECT_EQ(x->blockVerdicts[k].values, y->blockVerdicts[k].values);
		for (std::size_t c = 0; c < x->checkOutcomes.values.size(); ++c)
			EXPECT_EQ(x->checkOutcomes.values[c].values,
			          y->checkOutcomes.values[c].values);
		ASSERT_EQ(x->quantities.size(), y->quantities.size());
		for (std::size_t q = 0; q < x->quantities.size(); ++q) {
			const tools::Moments &m = x->quantities[q].moments,
			                     &n = y->quantities[q].moments;
			EXPECT_EQ(x->quantities[q].bins.bins(), y->quantities[q].bins.bins());
			EXPECT_EQ(m.count(), n.count());
			EXPECT_EQ(m.min(), n.min());
			EXPECT_EQ(m.max(), n.max());
			const double scale = std::max(std::fabs(m.min()), std::fabs(m.max()));
			EXPECT_NEAR(m.mean(), n.mean(), 1e-12 * scale);
			EXPECT_NEAR(m.stddev(), n.stddev(), 1e-9 * m.stddev() + 1e-12 * scale);
		}
	}
	// Cpk's subgroups, crossed with the groups, merge too.
	for (std::size_t q = 0; q < a.quantities.size(); ++q) {
		const auto &x = a.quantities[q].subgroups, &y = b.quantities[q].subgroups;
		ASSERT_EQ(x.entries().size(), y.entries().size());
		for (std::size_t e = 0; e < x.entries().size(); ++e) {
			EXPECT_EQ(x.entries()[e].key, y.entries()[e].key);
			EXPECT_EQ(x.entries()[e].spread.n, y.entries()[e].spread.n);
		}
	}
}

// The lot dealt at random into parts, each through its partial file's bytes, merged in a
// random order and grouping.
LotStats mergedParts(const std::vector<ModuleRow> &rows, const tools::LotSettings &settings,
                     std::mt19937 &random)
{
	std::vector<LotStats> parts(2 + random() % 7, LotStats{ settings });
	for (const ModuleRow &r : rows)
		parts[random() % parts.size()].add(r);
	for (LotStats &p : parts)
		p = tools::partialFromBytes(
		        [&] {
			        const std::string b = tools::partialBytes(p);
			        return std::vector<std::uint8_t>(b.begin(), b.end());
		        }(),
		        "part");
	return mergedAtRandom(std::move(parts), random);
}

TEST(LotGroups, AnySplitThroughPartialsMergesToOnePass)
{
	const tools::LotSettings settings = groupedBy("directory,production_date");
	LotStats one(settings);
	for (const ModuleRow &r : stationLot())
		one.add(r);
	ASSERT_EQ(one.groups.groups().size(), std::size_t(kStations * 4));
	std::mt19937 random(23);
	for (int trial = 0; trial < 4; ++trial) {
		SCOPED_TRACE("trial " + std::to_string(trial));
		expectSameGroups(one, mergedParts(stationLot(), settings, random));
	}
}

// One dump in each of `dirs` directories, "d000" ... by name.
std::vector<ModuleRow> directoriesLot(int dirs)
{
	const ModuleRow base = stationRow(0);
	std::vector<ModuleRow> rows;
	for (int d = 0; d < dirs; ++d)
		for (int k = 0; k < 2; ++k) {
			ModuleRow r = base;
			r.index = std::uint64_t(rows.size()) + 1;
			char name[32];
			std::snprintf(name, sizeof(name), "d%03d/m%d.bin", d, k);
			r.key = r.path = name;
			rows.push_back(r);
		}
	return rows;
}

TEST(LotGroups, PastTheBoundTheGroupsOfTheLargestKeysArePooledInAnyOrder)
{
	constexpr int kDirs = 300;
	const tools::LotSettings settings = groupedBy("directory");
	std::vector<ModuleRow> rows = directoriesLot(kDirs);
	std::mt19937 random(5);
	std::shuffle(rows.begin(), rows.end(), random);
	LotStats shuffled(settings);
	for (const ModuleRow &r : rows)
		shuffled.add(r);

	const std::size_t bound = tools::LotGroups::kMaxGroups;
	ASSERT_EQ(shuffled.groups.groups().size(), bound);
	for (std::size_t d = 0; d < bound; ++d) {
		char name[8];
		std::snprintf(name, sizeof(name), "d%03zu", d);
		EXPECT_EQ(shuffled.groups.groups()[d].key, std::string(name) + '\0');
	}
	EXPECT_EQ(shuffled.groups.pooled().dumps, 2 * (kDirs - bound));
	EXPECT_EQ(shuffled.groups.pooled().passed, 2 * (kDirs - bound));
	expectSameGroups(shuffled, mergedParts(rows, settings, random));

	// Every output says so.
	const json j = tools::lotStatsJson(shuffled).at("groups");
	EXPECT_EQ(j.at("bound"), bound);
	EXPECT_EQ(j.at("pooled_inputs"), 2 * (kDirs - bound));
	ASSERT_EQ(j.at("list").size(), bound + 1);
	EXPECT_EQ(j.at("list").back().at("pooled"), true);
	EXPECT_EQ(j.at("list").back().at("inputs"), 2 * (kDirs - bound));
	const std::string text = tools::lotStatsText(shuffled);
	EXPECT_NE(text.find("the " + std::to_string(2 * (kDirs - bound)) +
	                    " dumps of the groups past them pooled"),
	          std::string::npos);
}

TEST(LotGroups, StatisticsOfOtherGroupingsAreNotMerged)
{
	struct Case {
		const char *a, *b;
	};
	for (const Case &c : { Case{ "directory", "" }, Case{ "directory", "golden" },
	                       Case{ "directory,golden", "golden,directory" } }) {
		SCOPED_TRACE(std::string(c.a) + " against " + c.b);
		LotStats a(groupedBy(c.a)), b(*c.b ? groupedBy(c.b) : tools::LotSettings{});
		try {
			a.merge(b);
			ADD_FAILURE() << "merged";
		} catch (const tools::ToolError &e) {
			EXPECT_NE(std::string(e.what()).find("--group-by"), std::string::npos)
			        << e.what();
		}
	}
}

TEST(LotGroups, KeysFromAManifestAreShownEscaped)
{
	// A manifest's column names are outside text: the terminal's escapes in one that is a key
	// of --group-by reach neither the text nor the HTML as they are.
	tools::LotSettings settings;
	settings.groupBy = { "\x1b]0;owned\x07station", "directory" };
	const LotStats s(settings);
	for (const std::string &out : { tools::groupsText(s), tools::groupsHtml(s) }) {
		EXPECT_EQ(out.find_first_of("\x1b\x07"), std::string::npos) << out;
		EXPECT_NE(out.find("by \\x1b]0;owned\\x07station,directory"), std::string::npos)
		        << out;
	}
}

TEST(LotGroups, KeysAreParsedOrRefusedSayingWhy)
{
	EXPECT_EQ(tools::parseGroupBy("golden,directory"),
	          (tools::GroupBy{ "golden", "directory" }));
	for (const char *bad : { "", "station", "directory,", "golden,golden" })
		EXPECT_THROW(tools::parseGroupBy(bad), tools::ToolError) << bad;
}

// The lot's groups through shards and report, run as the program: the same groups section as
// one run; report refuses partials of another grouping, naming the setting.
class GroupShards : public testing::Test {
protected:
	Result otp(const std::vector<std::string> &args)
	{
		return runTool(dir, VELQA_OTP_BIN, args);
	}
	TempDir scratch_;
	const fs::path dir = scratch_.path();
};

TEST_F(GroupShards, ReportOfShardsGivesTheGroupsOfOneRun)
{
	const fs::path lot = dir / "lot";
	for (int i = 0; i < 60; ++i) {
		const Made m = made(i);
		json d = sample();
		d["white_balance"]["module"]["bg"] = m.bgCode;
		d["module_info"]["date"] = { 26, 3, m.day };
		if (m.pdafFault)
			d["faults"] = { { "pdaf", "bad_flag" } };
		const fs::path p = lot / ("st" + std::to_string(m.station)) /
		                   ("m" + std::to_string(i) + ".bin");
		fs::create_directories(p.parent_path());
		const std::vector<std::uint8_t> dump = tools::buildDump(d);
		std::ofstream(p, std::ios::binary)
		        .write(reinterpret_cast<const char *>(dump.data()),
		               std::streamsize(dump.size()));
	}
	const std::string by = "directory,production_date";
	const Result whole = otp({ "lot", lot.string(), "--group-by", by, "--stats", "-" });
	ASSERT_EQ(whole.status, 1) << whole.err;
	std::vector<std::string> partials;
	for (int k = 1; k <= 3; ++k) {
		partials.push_back((dir / ("p" + std::to_string(k))).string());
		const Result r = otp({ "lot", lot.string(), "--group-by", by, "--shard",
		                       std::to_string(k) + "/3", "--summary", "--partial",
		                       partials.back(), "--jobs", "2" });
		ASSERT_LE(r.status, 1) << r.err;
	}
	const Result report =
	        otp({ "report", partials[2], partials[0], partials[1], "--stats", "-" });
	ASSERT_EQ(report.status, 1) << report.err;
	const json a = json::parse(whole.out).at("groups"),
	           b = json::parse(report.out).at("groups");
	EXPECT_EQ(a.at("list").size(), std::size_t(kStations * 4));
	EXPECT_EQ(a, b);
	EXPECT_EQ(json::parse(whole.out).at("capability"),
	          json::parse(report.out).at("capability"));

	const std::string other = (dir / "other").string();
	ASSERT_LE(otp({ "lot", lot.string(), "--group-by", "directory", "--summary", "--partial",
	                other })
	                  .status,
	          1);
	const Result refused = otp({ "report", partials[0], other });
	EXPECT_EQ(refused.status, 2);
	EXPECT_NE(refused.err.find("--group-by (directory,production_date and directory)"),
	          std::string::npos)
	        << refused.err;
}

} // namespace
} // namespace velqa::test
