// velqa-otp lot split into shards: which dumps each shard takes, wherever the lot is mounted and
// however its dumps are named to the tool.

#include <algorithm>
#include <filesystem>
#include <fstream>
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

} // namespace
} // namespace velqa::test
