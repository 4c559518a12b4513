// velqa-otp lot split into shards: which dumps each shard takes, wherever the lot is mounted and
// however its dumps are named to the tool; their partials merged by report into what one run
// over the whole lot gives, on this machine or from the 32-bit ARM build.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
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

// A module of its own in every field the statistics look at: its ID (some repeated), its
// white balance (a few golden triples), its autofocus and, every seventh, a fault.
json module(int i)
{
	json d = json::parse(R"({
		"module_info": { "mid": 9, "pname": "KM", "version": 3, "date": [26, 1, 2] },
		"white_balance": { "module": { "rg": 512, "bg": 530, "gbgr": 1000 },
				   "golden": { "rg": 512, "bg": 512, "gbgr": 1024 } },
		"autofocus": { "starting": 77, "infinity": 100 },
		"lens_shading": { "vignetting": { "centre": 1000, "corner": 2000,
						  "plane_scale": [1, 1.5, 2, 0.5] } }
	})");
	const int id = i % 5 == 4 ? i - 1 : i;
	d["module_info"]["id"] = { 0, 0, 0, 0, 0, 0, id / 256, id % 256 };
	d["white_balance"]["module"]["rg"] = 480 + (i * 37) % 70;
	d["white_balance"]["golden"]["bg"] = 500 + 4 * (i % 3);
	d["autofocus"]["macro"] = 400 + (i * 53) % 300;
	if (i % 7 == 3)
		d["faults"] = { { "pdaf", "bad_flag" } };
	return d;
}

void write(const fs::path &path, const json &description)
{
	fs::create_directories(path.parent_path());
	const std::vector<std::uint8_t> dump = tools::buildDump(description);
	std::ofstream(path, std::ios::binary)
	        .write(reinterpret_cast<const char *>(dump.data()), std::streamsize(dump.size()));
}

// 24 dumps over three levels and a file that is no dump. Their keys, as the shards see them:
// d0.bin ... d7.bin, x/d8.bin ... x/d15.bin, x/y/d16.bin ... x/y/d23.bin, notes.txt.
std::vector<std::string> writeLot(const fs::path &lot)
{
	std::vector<std::string> keys;
	for (int i = 0; i < 24; ++i) {
		const std::string sub = i < 8 ? "" : i < 16 ? "x/" : "x/y/";
		keys.push_back(sub + "d" + std::to_string(i) + ".bin");
		write(lot / keys.back(), module(i));
	}
	std::ofstream(lot / "notes.txt") << "notes\n";
	keys.push_back("notes.txt");
	return keys;
}

std::vector<json> ndjson(const std::string &text)
{
	std::vector<json> rows;
	std::size_t at = 0;
	while (at < text.size()) {
		const std::size_t end = text.find('\n', at);
		rows.push_back(json::parse(text.substr(at, end - at)));
		at = end + 1;
	}
	return rows;
}

class Shards : public testing::Test {
protected:
	Result otp(const std::vector<std::string> &args, const fs::path &cwd = {})
	{
		RunOptions options;
		options.cwd = cwd;
		return runTool(dir, VELQA_OTP_BIN, args, options);
	}

	TempDir scratch_;
	const fs::path dir = scratch_.path();
};

// The same lot under two mounts (a copy at another depth and a link to it), each walked and
// listed in an order of its own: every way, the three shards take every input once, with the
// index it has in the whole, and each input lands in the same shard, the one its key's hash
// names.
TEST_F(Shards, CoverEveryDumpOnceWhereverTheLotIsAndHoweverItIsNamed)
{
	const fs::path a = dir / "a" / "lot", b = dir / "b" / "mnt" / "deeper" / "lot";
	const std::vector<std::string> keys = writeLot(a);
	fs::create_directories(b.parent_path());
	fs::copy(a, b, fs::copy_options::recursive);
	fs::create_directory_symlink(b, dir / "link");
	std::string list;
	for (std::size_t i = 0; i < keys.size(); ++i)
		list += keys[(i * 7) % keys.size()] + "\n";
	std::ofstream(dir / "list") << list;

	struct Way {
		std::vector<std::string> args;
		fs::path cwd;
		std::string prefix; // of a row's path before its key
	};
	const std::vector<Way> ways = {
		{ { a.string() }, {}, a.string() + "/" },
		{ { (dir / "link").string() + "/" }, {}, (dir / "link").string() + "/" },
		{ { "--files-from", (dir / "list").string() }, a, "" },
		{ { "--files-from", (dir / "list").string() }, b, "" },
	};
	std::map<std::string, int> firstShards;
	for (const Way &way : ways) {
		std::vector<std::string> args = { "lot", "--ndjson", "-" };
		args.insert(args.end(), way.args.begin(), way.args.end());
		const Result whole = otp(args, way.cwd);
		ASSERT_EQ(whole.status, 2) << whole.err;
		std::map<std::uint64_t, std::string> pathOfIndex;
		for (const json &row : ndjson(whole.out))
			pathOfIndex[row["index"]] = row["path"];
		ASSERT_EQ(pathOfIndex.size(), keys.size());

		std::map<std::string, int> shards;
		std::map<std::uint64_t, int> seen;
		for (int k = 1; k <= 3; ++k) {
			args.push_back("--shard");
			args.push_back(std::to_string(k) + "/3");
			const Result r = otp(args, way.cwd);
			args.resize(args.size() - 2);
			ASSERT_LE(r.status, 2) << r.err;
			const std::vector<json> rows = ndjson(r.out);
			EXPECT_FALSE(rows.empty()) << k;
			for (const json &row : rows) {
				const std::string path = row["path"];
				const std::uint64_t index = row["index"];
				ASSERT_EQ(path.rfind(way.prefix, 0), 0u) << path;
				EXPECT_EQ(path, pathOfIndex[index]) << "index " << index;
				EXPECT_EQ(++seen[index], 1) << path << " in two shards";
				shards[path.substr(way.prefix.size())] = k;
			}
		}
		EXPECT_EQ(seen.size(), keys.size()) << way.args[0];
		if (firstShards.empty())
			firstShards = shards;
		EXPECT_EQ(shards, firstShards) << way.args.back() << " in " << way.cwd;
	}
	// The documented hash, as another program computes it:
	// int.from_bytes(hashlib.sha256(key).digest()[:8], "big") % N + 1.
	const std::map<std::string, int> documented = { { "d0.bin", 1 },
		                                        { "d1.bin", 2 },
		                                        { "x/d12.bin", 3 },
		                                        { "x/y/d20.bin", 3 },
		                                        { "notes.txt", 1 } };
	for (const auto &[key, k] : documented)
		EXPECT_EQ(firstShards[key], k) << key;
}

// A shard is K of N with 1 <= K <= N, in digits; anything else is refused before a dump is
// read, saying why. A shard the hash leaves empty is a part of a lot all the same.
TEST_F(Shards, OnlyKOfNIsAShardAndAnEmptyShardIsNoError)
{
	write(dir / "one.bin", module(1));
	for (const char *bad : { "0/3", "4/3", "1/0", "3", "1/", "/2", "+1/2", "1/2/3", " 1/2",
	                         "1/99999999999", "" }) {
		const Result r = otp({ "lot", "--shard", bad, "one.bin" }, dir);
		EXPECT_EQ(r.status, 2) << bad;
		EXPECT_EQ(r.out, "") << bad;
		EXPECT_EQ(r.err.rfind("velqa-otp: --shard", 0), 0u) << bad << ": " << r.err;
	}
	// one.bin, its key as given, is in shard 1 of 2.
	const Result in = otp({ "lot", "--shard", "1/2", "one.bin" }, dir);
	EXPECT_EQ(in.status, 0) << in.err;
	EXPECT_EQ(in.out.rfind("lot: 1 files: 1 dumps judged,", 0), 0u) << in.out;
	const Result empty = otp({ "lot", "--shard", "2/2", "one.bin" }, dir);
	EXPECT_EQ(empty.status, 0) << empty.err;
	EXPECT_EQ(empty.out.rfind("lot: 0 files: 0 dumps judged,", 0), 0u) << empty.out;
}

// Two statistics documents alike field by field: moments (means, spreads, capabilities and the
// mean lens-shading gains, sums whose order differs between one pass and a merge) within a few
// single-precision steps, everything else exact, but for what a merge cannot know: a later
// holder of a repeated module ID that was judged in another part than the ID's first holder
// is named by its row alone (its dump ""). Says where they differ first.
std::string difference(const json &a, const json &b, const std::string &at = "")
{
	if (at.find("/repeated_module_ids/") != std::string::npos && at.ends_with("/dump") &&
	    a == "")
		return "";
	static const std::set<std::string> kMoments = { "mean", "stddev", "cpk", "ppk" };
	const std::string key = at.substr(at.rfind('/') + 1);
	const bool moment = kMoments.count(key) ||
	                    at.find("/lens_shading_mean_relative_gain") != std::string::npos;
	if (moment && a.is_number() && b.is_number()) {
		const double x = a, y = b;
		return std::abs(x - y) <= 4e-7 * std::max({ 1.0, std::abs(x), std::abs(y) })
		               ? ""
		               : at + ": " + a.dump() + " against " + b.dump();
	}
	if (a.type() != b.type() || a.size() != b.size() || (a.is_primitive() && a != b))
		return at + ": " + a.dump().substr(0, 200) + " against " + b.dump().substr(0, 200);
	if (a.is_object()) {
		for (auto it = a.begin(); it != a.end(); ++it) {
			if (!b.contains(it.key()))
				return at + "/" + it.key() + ": missing";
			const std::string d = difference(*it, b[it.key()], at + "/" + it.key());
			if (!d.empty())
				return d;
		}
	} else if (a.is_array()) {
		for (std::size_t i = 0; i < a.size(); ++i) {
			const std::string d = difference(a[i], b[i], at + "/" + std::to_string(i));
			if (!d.empty())
				return d;
		}
	}
	return "";
}

// A lot judged whole and in three shards on six threads, the shards' partials given to report
// in two orders: the same exit status, text, statistics and report page as the whole run.
TEST_F(Shards, ReportOfTheShardsIsTheWholeRun)
{
	const fs::path lot = dir / "lot";
	writeLot(lot);
	for (int i = 24; i < 90; ++i)
		write(lot / "more" / ("m" + std::to_string(i) + ".bin"), module(i));
	const auto lotRun = [&](std::vector<std::string> extra) {
		std::vector<std::string> args = { "lot", "--jobs", "6", lot.string() };
		args.insert(args.end(), extra.begin(), extra.end());
		return otp(args);
	};
	const Result whole = lotRun({ "--stats", (dir / "whole.json").string(), "--html",
	                              (dir / "whole.html").string() });
	ASSERT_EQ(whole.status, 2) << whole.err; // notes.txt is no dump
	std::vector<std::string> partials;
	for (int k = 1; k <= 3; ++k) {
		partials.push_back((dir / ("p" + std::to_string(k))).string());
		const Result r = lotRun({ "--shard", std::to_string(k) + "/3", "--partial",
		                          partials.back(), "--csv", (dir / "rows.csv").string() });
		ASSERT_LE(r.status, 2) << r.err;
		ASSERT_TRUE(fs::exists(partials.back()));
	}
	const json wholeStats = json::parse(slurp(dir / "whole.json"));
	// The text and the page with the paths of the later holders of repeated IDs left out.
	const auto withoutLaterHolders = [&](std::string text) {
		for (const json &id : wholeStats["repeated_module_ids"]["listed"])
			for (const json &later : id["later"])
				for (std::size_t at;
				     (at = text.find(later["dump"].get<std::string>())) !=
				     std::string::npos;)
					text.erase(at, later["dump"].get<std::string>().size());
		return text;
	};
	for (const std::vector<std::string> &order :
	     { partials, std::vector<std::string>{ partials[2], partials[0], partials[1] } }) {
		std::vector<std::string> args = { "report", "--stats", (dir / "r.json").string(),
			                          "--html", (dir / "r.html").string() };
		args.insert(args.end(), order.begin(), order.end());
		const Result r = otp(args);
		EXPECT_EQ(r.status, whole.status) << r.err;
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(difference(json::parse(slurp(dir / "r.json")), wholeStats), "");
		EXPECT_EQ(withoutLaterHolders(r.out), withoutLaterHolders(whole.out));
		EXPECT_EQ(withoutLaterHolders(slurp(dir / "r.html")),
		          withoutLaterHolders(slurp(dir / "whole.html")));
	}
	// Shards alone are what lot gives over their dumps: the failures of the lot are all in
	// shard 2, whose report is 1 where the others are 0 (the lot's rows say which).
	const Result shard2 = otp({ "report", partials[1], "--stats", "-" });
	const Result lot2 = lotRun({ "--shard", "2/3", "--stats", "-" });
	EXPECT_EQ(shard2.status, lot2.status);
	EXPECT_EQ(difference(json::parse(shard2.out), json::parse(lot2.out)), "");
	EXPECT_NE(shard2.err.find("1 of the 3 shards of the lot of " + partials[1] + " given"),
	          std::string::npos)
	        << shard2.err;
}

// What report refuses, before any output is replaced, naming the file: one that is no partial;
// one made with other settings; dumps given twice, as far as the partials can tell: a shard
// of one lot given twice, shards of two splits of it, or the whole lot with a shard of it.
// (Partials of different lots, as two stations', are merged: their dumps cannot be told
// apart.)
TEST_F(Shards, ReportRefusesWhatIsNoPartialOtherSettingsAndDumpsTwice)
{
	const fs::path lot = dir / "lot";
	writeLot(lot);
	const auto partial = [&](const std::string &name, std::vector<std::string> extra) {
		std::vector<std::string> args = { "lot", lot.string(), "--summary", "--partial",
			                          (dir / name).string() };
		args.insert(args.end(), extra.begin(), extra.end());
		const Result r = otp(args);
		EXPECT_LE(r.status, 2) << r.err;
		return (dir / name).string();
	};
	const std::string whole = partial("whole", {}), a1 = partial("a1", { "--shard", "1/2" }),
	                  a2 = partial("a2", { "--shard", "2/2" }),
	                  b1 = partial("b1", { "--shard", "1/3" }),
	                  grid = partial("grid", { "--shard", "2/2", "--grid", "13x17" });
	write(dir / "other" / "d.bin", module(3));
	const std::string other =
	        (otp({ "lot", (dir / "other").string(), "--partial", (dir / "o").string() }),
	         (dir / "o").string());
	std::ofstream(dir / "empty");
	std::ofstream(dir / "text") << "velqa partial?\n";
	const std::string stats = (dir / "stats.json").string();

	struct Case {
		std::vector<std::string> partials;
		std::string named, says;
	};
	const std::vector<Case> cases = {
		{ { a1, (dir / "empty").string() }, (dir / "empty").string(), "partial" },
		{ { a1, (dir / "text").string() }, (dir / "text").string(), "partial" },
		{ { a1, (lot / "d0.bin").string() }, (lot / "d0.bin").string(), "partial" },
		{ { a1, grid }, grid, "grid" },
		{ { a1, a2, a1 }, a1, "the same dumps twice" },
		{ { a1, b1 }, b1, "overlap" },
		{ { whole, a2 }, a2, "overlap" },
	};
	for (const Case &c : cases) {
		std::ofstream(stats) << "kept";
		std::vector<std::string> args = { "report", "--stats", stats };
		args.insert(args.end(), c.partials.begin(), c.partials.end());
		const Result r = otp(args);
		EXPECT_EQ(r.status, 2) << c.named;
		EXPECT_EQ(r.out, "");
		EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
		EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
		EXPECT_EQ(slurp(stats), "kept") << c.named;
	}
	const Result stations = otp({ "report", a1, a2, other });
	EXPECT_EQ(stations.status, 2) << stations.err;
	EXPECT_EQ(stations.out.rfind("lot: 26 files: 25 dumps judged,", 0), 0u) << stations.out;
}

} // namespace
} // namespace velqa::test
