// The lot's statistics as a mergeable aggregate: any split of a lot, merged in any order and
// grouping, comes to the one pass over it; written to a partial file and read back, it is the
// same to the byte; a partial made with other settings, cut or changed is refused.

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/scratch_dir.h"
#include "tests/tools/random_merge.h"
#include "tests/tools/tool_runner.h"
#include "tools/common/json_meta.h"
#include "tools/common/tool_error.h"
#include "tools/velqa-otp/build_dump.h"
#include "tools/velqa-otp/lot_partial.h"
#include "tools/velqa-otp/lot_retests.h"
#include "tools/velqa-otp/lot_row.h"
#include "tools/velqa-otp/lot_stats.h"
#include "tools/velqa-otp/lot_stats_writers.h"

namespace velqa::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tools::LotStats;
using tools::ModuleRow;

json sample()
{
	static const json d = json::parse(std::ifstream(VELQA_SAMPLE_DESCRIPTION));
	return d;
}

// The module of row i: values that vary; a quarter sharing the sample's golden codes and the
// rest each its own (more distinct triples than are counted apart); IDs that repeat two and
// many times, the last rows the same bytes as the first again; faults, failed checks and rows
// that could not be used scattered among them.
ModuleRow lotRow(int row)
{
	ModuleRow r;
	r.index = std::uint64_t(row) + 1;
	r.path = "lot/m" + std::to_string(row) + ".bin";
	if (row % 31 == 5 || row % 37 == 6) {
		tools::markUnreadable(r, r.path + ": cannot be read");
		r.notADump = row % 37 == 6;
		return r;
	}
	const int i = row >= 6900 ? row - 6900 : row;
	json d = sample();
	d["white_balance"]["module"]["rg"] = 500 + i % 80;
	d["white_balance"]["module"]["bg"] = 560 + i % 97;
	if (i % 4)
		d["white_balance"]["golden"] = { { "rg", 100 + i / 8 },
			                         { "bg", 600 + i % 8 },
			                         { "gbgr", 1024 } };
	d["autofocus"]["infinity"] = 150 + i % 61;
	d["autofocus"]["macro"] = 600 + i % 53;
	d["module_info"]["date"] = { 26, 1 + i % 3, 1 + i % 28 };
	const int id = i % 500 == 7 ? 4242 : i % 4000;
	d["module_info"]["id"] = { 1, 2, 3, 4, 5, 6, id >> 8, id & 255 };
	if (i % 17 == 3)
		d["faults"] = { { "white_balance", "bad_checksum" } };
	if (i % 29 == 4)
		d["truncate_to"] = 3400 + i % 300;
	tools::evaluateDump(tools::buildDump(d), tools::LotSettings{}, r);
	return r;
}

const std::vector<ModuleRow> &lot()
{
	static const std::vector<ModuleRow> rows = [] {
		std::vector<ModuleRow> v;
		for (int i = 0; i < 7000; ++i)
			v.push_back(lotRow(i));
		return v;
	}();
	return rows;
}

const LotStats &onePass()
{
	static const LotStats s = [] {
		LotStats one{ tools::LotSettings{} };
		for (const ModuleRow &r : lot())
			one.add(r);
		return one;
	}();
	return s;
}

std::vector<std::uint64_t> indices(const std::vector<tools::NamedDump> &dumps)
{
	std::vector<std::uint64_t> out;
	for (const tools::NamedDump &d : dumps)
		out.push_back(d.index);
	return out;
}

// Everything that merges exactly, equal; the moments within their stated bound. Paths of the
// later holders of repeated IDs are compared where both sides hold one, or everywhere with
// `allPaths`; a path held is always that dump's own.
void expectSameLot(const LotStats &a, const LotStats &b, bool allPaths)
{
	EXPECT_EQ(a.dumps, b.dumps);
	EXPECT_EQ(a.passed, b.passed);
	EXPECT_EQ(a.failed, b.failed);
	EXPECT_EQ(a.unreadable, b.unreadable);
	EXPECT_EQ(a.notDumps, b.notDumps);
	EXPECT_EQ(indices(a.unreadableDumps), indices(b.unreadableDumps));
	for (std::size_t k = 0; k < a.blockVerdicts.size(); ++k)
		EXPECT_EQ(a.blockVerdicts[k].values, b.blockVerdicts[k].values);
	for (std::size_t c = 0; c < a.checkOutcomes.values.size(); ++c)
		EXPECT_EQ(a.checkOutcomes.values[c].values, b.checkOutcomes.values[c].values);
	ASSERT_EQ(a.quantities.size(), b.quantities.size());
	for (std::size_t q = 0; q < a.quantities.size(); ++q) {
		const tools::Quantity &x = a.quantities[q], &y = b.quantities[q];
		SCOPED_TRACE(x.key);
		EXPECT_EQ(x.moments.count(), y.moments.count());
		EXPECT_EQ(x.moments.min(), y.moments.min());
		EXPECT_EQ(x.moments.max(), y.moments.max());
		const double scale = std::max(std::abs(y.moments.min()), std::abs(y.moments.max()));
		EXPECT_NEAR(x.moments.mean(), y.moments.mean(), 1e-12 * scale);
		EXPECT_NEAR(x.moments.stddev(), y.moments.stddev(),
		            1e-9 * y.moments.stddev() + 1e-12 * scale);
		EXPECT_EQ(x.bins.below(), y.bins.below());
		EXPECT_EQ(x.bins.above(), y.bins.above());
		std::vector<std::pair<std::size_t, std::uint64_t>> cx, cy;
		x.bins.forEachCount([&](std::size_t k, std::uint64_t c) {
			cx.push_back({ k, c });
		});
		y.bins.forEachCount([&](std::size_t k, std::uint64_t c) {
			cy.push_back({ k, c });
		});
		EXPECT_EQ(cx, cy);
		const tools::Subgroups &gx = x.subgroups, &gy = y.subgroups;
		EXPECT_EQ(gx.leftOut(), gy.leftOut());
		EXPECT_EQ(gx.cutoff(), gy.cutoff());
		EXPECT_EQ(gx.overall().n, gy.overall().n);
		ASSERT_EQ(gx.entries().size(), gy.entries().size());
		for (std::size_t i = 0; i < gx.entries().size(); ++i) {
			const auto &ex = gx.entries()[i], &ey = gy.entries()[i];
			EXPECT_EQ(ex.key, ey.key);
			EXPECT_EQ(ex.spread.n, ey.spread.n);
			EXPECT_NEAR(ex.spread.mean, ey.spread.mean, 1e-12 * scale);
			EXPECT_NEAR(ex.spread.m2, ey.spread.m2,
			            1e-9 * ey.spread.m2 + 1e-12 * scale);
		}
	}
	for (std::size_t c = 0; c < a.worst.values.size(); ++c) {
		const auto &x = a.worst.values[c].items(), &y = b.worst.values[c].items();
		ASSERT_EQ(x.size(), y.size());
		for (std::size_t i = 0; i < x.size(); ++i) {
			EXPECT_EQ(x[i].score, y[i].score);
			EXPECT_EQ(x[i].item.index, y[i].item.index);
			EXPECT_EQ(x[i].item.path, y[i].item.path);
		}
	}
	EXPECT_EQ(a.repeatedIds, b.repeatedIds);
	EXPECT_EQ(a.modulesWithRepeatedId, b.modulesWithRepeatedId);
	ASSERT_EQ(a.repeats.size(), b.repeats.size());
	for (auto x = a.repeats.begin(), y = b.repeats.begin(); x != a.repeats.end(); ++x, ++y) {
		ASSERT_EQ(x->first, y->first);
		EXPECT_EQ(x->second.firstIndex, y->second.firstIndex);
		EXPECT_EQ(x->second.count, y->second.count);
		EXPECT_EQ(indices(x->second.later), indices(y->second.later));
		for (std::size_t i = 0; i < x->second.later.size(); ++i) {
			const tools::NamedDump &p = x->second.later[i], &q = y->second.later[i];
			if (allPaths || (!p.path.empty() && !q.path.empty())) {
				EXPECT_EQ(p.path, q.path);
			}
			if (!p.path.empty()) {
				EXPECT_EQ(p.path, lot()[p.index - 1].path);
			}
		}
	}
	EXPECT_EQ(a.goldenModules, b.goldenModules);
	ASSERT_EQ(a.goldens.size(), b.goldens.size());
	for (std::size_t g = 0; g < a.goldens.size(); ++g) {
		EXPECT_EQ(a.goldens[g].key, b.goldens[g].key);
		EXPECT_EQ(a.goldens[g].count, b.goldens[g].count);
		EXPECT_EQ(indices(a.goldens[g].dumps), indices(b.goldens[g].dumps));
	}
	EXPECT_EQ(a.otherGoldens.count, b.otherGoldens.count);
	EXPECT_EQ(indices(a.otherGoldens.dumps), indices(b.otherGoldens.dumps));
	// Every module's sightings, and what they come to.
	std::map<std::uint64_t, std::vector<std::array<std::uint64_t, 4>>> sa, sb;
	for (const auto &fromInto : { std::pair{ &a, &sa }, std::pair{ &b, &sb } }) {
		auto &into = *fromInto.second;
		fromInto.first->moduleIds().forEachModule(
		        [&](std::uint64_t id, std::span<const tools::Sighting> h) {
			        for (const tools::Sighting &x : h)
				        into[id].push_back({ x.key, x.sha, x.golden, x.reasons });
		        });
	}
	EXPECT_EQ(sa, sb);
	EXPECT_EQ(tools::retestsJson(a), tools::retestsJson(b));
	EXPECT_EQ(a.lscModules, b.lscModules);
	for (std::size_t k = 0; k < a.lscRelativeSum.size(); ++k)
		for (std::size_t i = 0; i < a.lscRelativeSum[k].size(); ++i)
			EXPECT_NEAR(a.lscRelativeSum[k][i], b.lscRelativeSum[k][i],
			            1e-12 * std::abs(b.lscRelativeSum[k][i]));
}

TEST(LotStatsMerge, TheLotExercisesWhatMerges)
{
	// Otherwise the merge tests below would prove less than they say.
	const LotStats &s = onePass();
	EXPECT_GT(s.goldens.size() + (s.otherGoldens.count ? 1 : 0), LotStats::kGoldensKept);
	EXPECT_EQ(s.goldens.size(), LotStats::kGoldensKept);
	EXPECT_GT(s.repeatedIds, LotStats::kRepeatedIdsListed);
	EXPECT_GT(s.repeats.at(0x0102030405061092).count, LotStats::kListed + 1); // 4242
	EXPECT_GT(s.notDumps, 0u);
	EXPECT_GT(s.unreadable, s.notDumps);
	EXPECT_GT(s.failed, 0u);
	const tools::RetestSummary r = tools::summarizeRetests(s);
	EXPECT_GT(r.retested, 1000u);
	EXPECT_GT(r.identicalDumps(), 50u);
	EXPECT_GT(r.finalPass, r.firstPass);
	const LotStats::Golden *major = s.majorityGolden();
	ASSERT_TRUE(major);
	EXPECT_EQ(tools::goldenText(major->key), "r/g 530, b/g 600, gb/gr 1024");
	std::uint64_t sampleGolden = 0;
	for (std::size_t i = 0; i < lot().size(); i += 4)
		sampleGolden += lot()[i].has(otp::BlockId::WhiteBalance);
	EXPECT_EQ(major->count, sampleGolden);
}

TEST(LotStatsMerge, AnySplitMergedInAnyOrderIsTheOnePass)
{
	const std::vector<ModuleRow> &rows = lot();
	std::mt19937 random(7);
	for (int trial = 0; trial < 6; ++trial) {
		SCOPED_TRACE(trial);
		// Rows dealt at random to up to 12 parts, each part taking its own in a shuffled
		// order; the parts then merged pairwise in a random grouping.
		std::vector<std::size_t> order(rows.size());
		std::iota(order.begin(), order.end(), 0);
		std::shuffle(order.begin(), order.end(), random);
		std::vector<LotStats> parts(2 + random() % 11, LotStats{ tools::LotSettings{} });
		for (std::size_t i : order)
			parts[random() % parts.size()].add(rows[i]);
		expectSameLot(mergedAtRandom(std::move(parts), random), onePass(), false);
	}
}

TEST(LotStatsMerge, WorkersWithTheIdsTakenInOrderNameEveryHolderAsOnePassDoes)
{
	// The lot's own way: workers judge batches in any order, the module IDs go in in input
	// order; the result, paths of repeated IDs included, is the one pass.
	const std::vector<ModuleRow> &rows = lot();
	LotStats ids{ tools::LotSettings{} };
	std::vector<LotStats> workers(5, LotStats{ tools::LotSettings{} });
	for (std::size_t batch = 0; batch * 32 < rows.size(); ++batch)
		for (std::size_t i = batch * 32; i < std::min(rows.size(), batch * 32 + 32); ++i)
			workers[(batch * 7) % workers.size()].addJudgement(rows[i]);
	for (const ModuleRow &r : rows)
		ids.addModuleId(r);
	for (const LotStats &w : workers)
		ids.merge(w);
	expectSameLot(ids, onePass(), true);
	EXPECT_EQ(tools::lotStatsJson(ids).dump(), tools::lotStatsJson(onePass()).dump());
}

TEST(LotPartial, RoundTripIsTheSameBytesAndMergesAsInMemory)
{
	ScratchDir scratch(false);
	const std::vector<ModuleRow> &rows = lot();
	LotStats first{ tools::LotSettings{} }, second{ tools::LotSettings{} };
	for (std::size_t i = 0; i < rows.size(); ++i)
		(i < rows.size() / 3 ? first : second).add(rows[i]);
	const fs::path a = scratch.path() / "a.partial", b = scratch.path() / "b.partial";
	tools::writePartial(a.string(), first);
	tools::writePartial(b.string(), second);
	const LotStats back = tools::readPartial(a.string());
	EXPECT_EQ(tools::partialBytes(back), tools::partialBytes(first));
	expectSameLot(back, first, true);

	const LotStats merged = tools::mergePartials({ b.string(), a.string() });
	expectSameLot(merged, onePass(), false);
	LotStats inMemory = second;
	inMemory.merge(first);
	EXPECT_EQ(tools::partialBytes(merged), tools::partialBytes(inMemory));
}

TEST(LotPartial, OtherSettingsAreRefusedNamingWhatDiffers)
{
	tools::LotSettings turned;
	turned.grid = tools::parseGrid("13x17");
	tools::LotSettings stricter;
	stricter.limits.afStroke.min = 123;
	LotStats base{ tools::LotSettings{} };
	base.add(lot()[0]);
	struct Case {
		const char *name;
		tools::LotSettings settings;
		const char *named;
	};
	for (const Case &c : { Case{ "grid", turned, "the grid (17x13 and 13x17)" },
	                       Case{ "limits", stricter, "the limits (/autofocus/stroke/min)" } }) {
		SCOPED_TRACE(c.name);
		LotStats other{ c.settings };
		other.add(lot()[1]);
		try {
			LotStats copy = base;
			copy.merge(other);
			ADD_FAILURE() << "merged";
		} catch (const tools::ToolError &e) {
			EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos)
			        << e.what();
		}
		// The same through files: the settings travel with the partial.
		ScratchDir scratch(false);
		const fs::path a = scratch.path() / "a", b = scratch.path() / "b";
		tools::writePartial(a.string(), base);
		tools::writePartial(b.string(), other);
		try {
			tools::mergePartials({ a.string(), b.string() });
			ADD_FAILURE() << "merged";
		} catch (const tools::ToolError &e) {
			EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos)
			        << e.what();
			EXPECT_NE(std::string(e.what()).find(b.string()), std::string::npos);
		}
	}
}

// The digest of the bytes before it, put back after a change, so that the reader's other
// checks are the ones tried.
std::vector<std::uint8_t> resigned(std::vector<std::uint8_t> bytes)
{
	const std::size_t body = bytes.size() - 32;
	const std::string hex = tools::sha256Hex(
	        std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + long(body)));
	for (std::size_t i = 0; i < 32; ++i)
		bytes[body + i] = std::uint8_t(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
	return bytes;
}

TEST(LotPartial, CutChangedOrHostileFilesAreRefusedWhole)
{
	LotStats s{ tools::LotSettings{} };
	for (std::size_t i = 0; i < 300; ++i)
		s.add(lot()[i]);
	const std::string text = tools::partialBytes(s);
	const std::vector<std::uint8_t> good(text.begin(), text.end());
	ASSERT_NO_THROW(tools::partialFromBytes(good, "p"));

	const auto refused = [](const std::vector<std::uint8_t> &bytes, const std::string &words) {
		try {
			tools::partialFromBytes(bytes, "p");
			ADD_FAILURE() << "read";
		} catch (const tools::ToolError &e) {
			EXPECT_EQ(std::string(e.what()).rfind("p: not a usable lot partial: ", 0),
			          0u)
			        << e.what();
			EXPECT_NE(std::string(e.what()).find(words), std::string::npos) << e.what();
		}
	};
	for (std::size_t cut : { std::size_t{ 0 }, std::size_t{ 7 }, std::size_t{ 40 },
	                         good.size() / 2, good.size() - 1 })
		refused(std::vector<std::uint8_t>(good.begin(), good.begin() + long(cut)),
		        cut < 40 ? "magic" : "SHA-256");
	std::vector<std::uint8_t> flipped = good;
	flipped[good.size() / 3] ^= 1;
	refused(flipped, "SHA-256");
	std::vector<std::uint8_t> version = good;
	version[8] = 9;
	refused(resigned(version), "format version 9");

	// Any byte changed and the digest put back: refused with a message or read as a lot,
	// never a crash or a wild allocation (the sanitizer build holds that).
	std::mt19937 random(3);
	int refusedCount = 0;
	for (int trial = 0; trial < 400; ++trial) {
		std::vector<std::uint8_t> bytes = good;
		bytes[8 + random() % (bytes.size() - 40)] = std::uint8_t(random());
		try {
			tools::partialFromBytes(resigned(bytes), "p");
		} catch (const tools::ToolError &) {
			++refusedCount;
		}
	}
	EXPECT_GT(refusedCount, 0);
}

TEST(LotPartial, TheLotGivesTheSameStatisticsOnOneThreadAndOnMany)
{
	// The program end to end: the rows and the statistics do not depend on the jobs.
	ScratchDir scratch(false);
	const fs::path dir = scratch.path() / "lot";
	fs::create_directories(dir);
	for (int i = 0; i < 600; ++i) {
		json d = sample();
		d["module_info"]["id"] = { 0, 0, 0, 0, 0, 0, 0, i % 250 };
		d["autofocus"]["infinity"] = 100 + i % 77;
		if (i % 13 == 0)
			d["faults"] = { { "autofocus", "bad_flag" } };
		const std::vector<std::uint8_t> dump = tools::buildDump(d);
		char name[32];
		std::snprintf(name, sizeof(name), "m%04d.bin", i);
		std::ofstream(dir / name, std::ios::binary)
		        .write(reinterpret_cast<const char *>(dump.data()), long(dump.size()));
	}
	std::map<std::string, std::string> runs;
	for (const char *jobs : { "1", "7" }) {
		const fs::path stats = scratch.path() / (std::string("s") + jobs + ".json");
		const fs::path csv = scratch.path() / (std::string("r") + jobs + ".csv");
		const Result r = runTool(scratch.path(), VELQA_OTP_BIN,
		                         { "lot", dir.string(), "--jobs", jobs, "--stats",
		                           stats.string(), "--csv", csv.string() });
		ASSERT_EQ(r.status, 1) << r.err;
		runs[jobs] = slurp(stats) + slurp(csv);
	}
	EXPECT_EQ(runs["1"], runs["7"]);
	EXPECT_NE(runs["1"].find("\"modules\": 600"), std::string::npos);
}

} // namespace
} // namespace velqa::test
