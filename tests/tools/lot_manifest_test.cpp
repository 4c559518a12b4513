// lot --manifest, run as the program: a station's bias found by grouping on a manifest column;
// the join by path and by module ID, with what joins nothing or more than once; the manifests
// refused, naming the file and the line; the time column's days as Cpk's subgroups, checked
// against Ppk and Cpk computed here; shards through report giving one run's statistics, and
// partials of another manifest refused. In-process: the time column's format, and a large
// manifest indexed on many threads.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/scratch_dir.h"
#include "tests/tools/tool_runner.h"
#include "tools/velqa-otp/build_dump.h"
#include "tools/common/csv_input.h"
#include "tools/common/tool_error.h"
#include "tools/velqa-otp/lot_manifest.h"

namespace velqa::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json sample()
{
	static const json d = json::parse(std::ifstream(VELQA_SAMPLE_DESCRIPTION));
	return d;
}

void writeFile(const fs::path &p, const std::string &text)
{
	fs::create_directories(p.parent_path());
	std::ofstream(p, std::ios::binary) << text;
}

void writeDump(const fs::path &p, const json &description)
{
	const std::vector<std::uint8_t> dump = tools::buildDump(description);
	writeFile(p, std::string(dump.begin(), dump.end()));
}

// The sample with module ID bytes ending in `idLow`.
json withId(json d, int idLow)
{
	d["module_info"]["id"][6] = idLow >> 8;
	d["module_info"]["id"][7] = idLow & 0xff;
	return d;
}

constexpr int kStations = 3, kDays = 4, kRows = 60;
constexpr int kBias = 20;        // station st2's b/g codes run this much high
constexpr int kDriftPerDay = 30; // the AF stroke moves by this much from day to day
constexpr int kInfinity = 180;   // the sample's AF infinity code

struct Made {
	int station, day, bgCode, stroke;
};

// Dump i of a lot from three stations over four days of the manifest's time; every dump has
// the same production date. The b/g codes vary alike at every station, st2's kBias higher;
// the AF stroke drifts from day to day and varies a little within a day.
Made made(int i)
{
	const int station = i % kStations, day = 1 + (i / kStations) % kDays;
	return { station, day, 560 + (i / kStations) % 7 + (station == 2 ? kBias : 0),
		 440 + kDriftPerDay * day + i % 5 };
}

// The time column's cell of dump i: its day as written, in three spellings, one of them at an
// offset that puts the instant on the day before in UTC.
std::string timeOf(int i)
{
	const std::string date = "2026-03-0" + std::to_string(made(i).day);
	switch (i % 3) {
	case 0:
		return date;
	case 1:
		return date + "T00:30:00+09:00";
	default:
		return date + " 08:15:30.250Z";
	}
}

class ManifestLot : public testing::Test {
protected:
	Result otp(const std::vector<std::string> &args)
	{
		return runTool(dir, VELQA_OTP_BIN, args);
	}

	// The lot, flat in one directory, so that only the manifest knows the stations.
	void makeLot()
	{
		for (int i = 0; i < kRows; ++i) {
			const Made m = made(i);
			json d = withId(sample(), i);
			d["white_balance"]["module"]["bg"] = m.bgCode;
			d["autofocus"]["macro"] = kInfinity + m.stroke;
			writeDump(lot / ("m" + std::to_string(i) + ".bin"), d);
		}
	}

	std::string manifestText(bool time) const
	{
		std::string t = time ? "path,station,time\n" : "path,station\n";
		for (int i = 0; i < kRows; ++i) {
			t += "m" + std::to_string(i) + ".bin,st" + std::to_string(made(i).station);
			t += time ? "," + timeOf(i) + "\n" : "\n";
		}
		return t;
	}

	json stats(const std::vector<std::string> &extra)
	{
		std::vector<std::string> args = { "lot", lot.string(), "--stats", "-" };
		args.insert(args.end(), extra.begin(), extra.end());
		const Result r = otp(args);
		EXPECT_LE(r.status, 1) << r.err;
		return r.status <= 1 ? json::parse(r.out) : json();
	}

	TempDir scratch_;
	const fs::path dir = scratch_.path();
	const fs::path lot = dir / "lot";
	const std::string manifest = (dir / "m.csv").string();
};

TEST_F(ManifestLot, StationBiasIsFoundInItsGroupByAManifestColumn)
{
	makeLot();
	writeFile(manifest, manifestText(true));
	const json j = stats({ "--manifest", manifest, "--group-by", "station" });
	ASSERT_TRUE(j.is_object());
	const json &groups = j.at("groups");
	EXPECT_EQ(groups.at("by"), json({ "station" }));
	ASSERT_EQ(groups.at("list").size(), std::size_t(kStations));

	std::vector<double> sum(kStations, 0.0);
	std::vector<int> count(kStations, 0);
	for (int i = 0; i < kRows; ++i) {
		const Made m = made(i);
		sum[std::size_t(m.station)] += (m.bgCode - 0.5) / 1023.0;
		++count[std::size_t(m.station)];
	}
	std::vector<double> mean(kStations);
	for (int st = 0; st < kStations; ++st) {
		SCOPED_TRACE("station " + std::to_string(st));
		const json &g = groups.at("list")[std::size_t(st)];
		EXPECT_EQ(g.at("key"), json({ { "station", "st" + std::to_string(st) } }));
		EXPECT_EQ(g.at("inputs"), count[std::size_t(st)]);
		mean[std::size_t(st)] = g.at("quantities").at("wb_bg").at("mean").get<double>();
		EXPECT_NEAR(mean[std::size_t(st)], sum[std::size_t(st)] / count[std::size_t(st)],
		            1e-6);
	}
	EXPECT_NEAR(mean[2] - mean[0], kBias / 1023.0, 1e-6);
	EXPECT_NEAR(mean[1] - mean[0], 0.0, 1e-6);
	EXPECT_EQ(j.at("manifest"), json({ { "joined_by", "path" }, { "days_from_time", true } }));

	// A column with a manifest's key beside a built-in one: their tuple.
	const json both =
	        stats({ "--manifest", manifest, "--group-by", "production_date,station" });
	ASSERT_TRUE(both.is_object());
	EXPECT_EQ(both.at("groups").at("list")[2].at("key"),
	          json({ { "production_date", "26/11/04" }, { "station", "st2" } }));
}

// Ppk and Cpk of values under the default AF stroke limits, computed here from their
// subgroups.
struct Capability {
	double ppk, cpk;
	std::size_t subgroups;
};

Capability strokeCapability(const std::map<std::string, std::vector<double>> &subgroups)
{
	constexpr double lower = 1, upper = 5114;
	double n = 0, sum = 0;
	for (const auto &[key, values] : subgroups)
		for (double v : values) {
			sum += v;
			++n;
		}
	const double mean = sum / n;
	double all = 0, within = 0, dof = 0;
	for (const auto &[key, values] : subgroups) {
		double m = 0;
		for (double v : values)
			m += v;
		m /= double(values.size());
		for (double v : values) {
			all += (v - mean) * (v - mean);
			within += (v - m) * (v - m);
		}
		dof += double(values.size()) - 1;
	}
	const auto index = [&](double sigma) {
		return std::min(upper - mean, mean - lower) / (3 * sigma);
	};
	return { index(std::sqrt(all / (n - 1))), index(std::sqrt(within / dof)),
		 subgroups.size() };
}

TEST_F(ManifestLot, TheTimeColumnsDaysAreCpksSubgroups)
{
	makeLot();
	const std::string noTime = (dir / "no-time.csv").string();
	writeFile(manifest, manifestText(true));
	writeFile(noTime, manifestText(false));
	struct Case {
		const char *name;
		std::vector<std::string> args;
		// The subgroup of dump i.
		std::string (*subgroup)(int);
	};
	const Case cases[] = {
		{ "the manifest's days",
		  { "--manifest", manifest },
		  [](int i) { return std::to_string(made(i).day); } },
		{ "its days crossed with its stations",
		  { "--manifest", manifest, "--group-by", "station" },
		  [](int i) {
		          return std::to_string(made(i).day) + "/" +
		                 std::to_string(made(i).station);
		  } },
		{ "no time column: the one production day",
		  { "--manifest", noTime },
		  [](int) { return std::string("26/11/04"); } },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		std::map<std::string, std::vector<double>> subgroups;
		for (int i = 0; i < kRows; ++i)
			subgroups[c.subgroup(i)].push_back(made(i).stroke);
		const Capability want = strokeCapability(subgroups);
		const json j = stats(c.args);
		ASSERT_TRUE(j.is_object());
		const json &got = j.at("capability").at("af_stroke");
		EXPECT_EQ(got.at("subgroups"), want.subgroups);
		EXPECT_NEAR(got.at("ppk").at("index").get<double>(), want.ppk, 1e-5 * want.ppk);
		EXPECT_NEAR(got.at("cpk").at("index").get<double>(), want.cpk, 1e-5 * want.cpk);
	}
	// The drift between days is what parts them: within a day the spread is small.
	std::map<std::string, std::vector<double>> byDay;
	for (int i = 0; i < kRows; ++i)
		byDay[std::to_string(made(i).day)].push_back(made(i).stroke);
	EXPECT_GT(strokeCapability(byDay).cpk, 2 * strokeCapability(byDay).ppk);
}

// The rows of an NDJSON output by their path.
std::map<std::string, json> rowsByPath(const std::string &ndjson)
{
	std::map<std::string, json> rows;
	std::istringstream lines(ndjson);
	for (std::string line; std::getline(lines, line);) {
		json row = json::parse(line);
		rows[row.at("path").get<std::string>()] = row;
	}
	return rows;
}

TEST_F(ManifestLot, DumpsJoinByPathOrModuleIdAndWhatJoinsNothingIsSaid)
{
	// Keys as lot gives them: below the walked directory, or as given (relative here).
	writeDump(lot / "a" / "x.bin", withId(sample(), 0xa1));
	writeDump(lot / "b" / "y.bin", withId(sample(), 0xb2));
	writeDump(lot / "z.bin", withId(sample(), 0xb2)); // y's ID again
	writeDump(dir / "given.bin", withId(sample(), 0xc3));
	writeFile(lot / "short.bin", "not a dump");
	const std::vector<std::string> inputs = { "lot", "given.bin" };
	const json none;
	struct Case {
		const char *name, *manifest;
		std::string csvColumns;             // the CSV header's last columns
		std::map<std::string, json> joined; // by path; null: joins no row
		std::vector<std::string> said;
	};
	const Case cases[] = {
		{ "by path",
		  "path,line,note\n"
		  "a/x.bin,L1,\"Line \"\"A\"\", east\"\n"
		  "z.bin,L2,\n"
		  "given.bin,L3,x\n"
		  "short.bin,L4,cut\n"
		  "gone.bin,L5,\n",
		  ",line,note",
		  { { "lot/a/x.bin", { { "line", "L1" }, { "note", "Line \"A\", east" } } },
		    { "lot/b/y.bin", none },
		    { "lot/z.bin", { { "line", "L2" }, { "note", none } } },
		    { "given.bin", { { "line", "L3" }, { "note", "x" } } },
		    { "lot/short.bin", { { "line", "L4" }, { "note", "cut" } } } },
		  { "1 dump joins no row of the manifest m.csv by path",
		    "1 row of the manifest m.csv joins no dump" } },
		{ "by module ID, either case",
		  "line,module_id\n"
		  "L1,10203040506000A1\n"
		  "L2,10203040506000b2\n"
		  "L9,1020304050600099\n",
		  ",line",
		  { { "lot/a/x.bin", { { "line", "L1" } } },
		    { "lot/b/y.bin", { { "line", "L2" } } },
		    { "lot/z.bin", { { "line", "L2" } } },
		    { "given.bin", none },
		    { "lot/short.bin", none } },
		  { "2 dumps join no row of the manifest m.csv by module_id",
		    "1 row of the manifest m.csv joins no dump",
		    "1 row of the manifest m.csv joins more than one dump" } },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		writeFile(manifest, c.manifest);
		std::vector<std::string> args = { "lot",      "--manifest",  "m.csv",
			                          "--ndjson", "rows.ndjson", "--csv",
			                          "rows.csv" };
		args.insert(args.end(), inputs.begin(), inputs.end());
		RunOptions here;
		here.cwd = dir;
		const Result r = runTool(dir, VELQA_OTP_BIN, args, here);
		ASSERT_EQ(r.status, 2) << r.err; // the short file
		for (const std::string &s : c.said)
			EXPECT_NE(r.err.find(s), std::string::npos) << s << "\n" << r.err;
		if (c.said.size() < 3) {
			EXPECT_EQ(r.err.find("more than one dump"), std::string::npos) << r.err;
		}

		const std::map<std::string, json> rows = rowsByPath(slurp(dir / "rows.ndjson"));
		ASSERT_EQ(rows.size(), c.joined.size());
		for (const auto &[path, want] : c.joined) {
			SCOPED_TRACE(path);
			ASSERT_TRUE(rows.count(path));
			EXPECT_EQ(rows.at(path).at("manifest"), want);
		}

		// The CSV: the manifest's columns after the row's own, empty for a dump that joins
		// none.
		std::istringstream csv(slurp(dir / "rows.csv"));
		std::string header;
		std::getline(csv, header);
		const std::string tail = c.csvColumns + "\r";
		ASSERT_GE(header.size(), tail.size());
		EXPECT_EQ(header.substr(header.size() - tail.size()), tail);
		EXPECT_EQ(header.rfind(",module_id,"), header.find(",module_id,")); // not twice
		std::map<std::string, std::string> lineEnds;
		for (std::string line; std::getline(csv, line);)
			for (const char *path : { "lot/a/x.bin,", "lot/b/y.bin," })
				if (line.find(path) != std::string::npos)
					lineEnds[path] = line;
		ASSERT_EQ(lineEnds.size(), 2u);
		const auto endsWith = [](const std::string &line, const std::string &end) {
			return line.size() >= end.size() &&
			       line.substr(line.size() - end.size()) == end;
		};
		if (c.csvColumns == ",line,note") {
			EXPECT_TRUE(endsWith(lineEnds["lot/a/x.bin,"],
			                     ",L1,\"Line \"\"A\"\", east\"\r"))
			        << lineEnds["lot/a/x.bin,"];
			EXPECT_TRUE(endsWith(lineEnds["lot/b/y.bin,"], ",,\r"))
			        << lineEnds["lot/b/y.bin,"];
		} else {
			EXPECT_TRUE(endsWith(lineEnds["lot/a/x.bin,"], ",L1\r"))
			        << lineEnds["lot/a/x.bin,"];
			EXPECT_TRUE(endsWith(lineEnds["lot/b/y.bin,"], ",L2\r"))
			        << lineEnds["lot/b/y.bin,"];
		}
	}
}

TEST_F(ManifestLot, BadManifestsAreRefusedNamingTheFileAndLine)
{
	writeDump(lot / "a.bin", sample());
	const std::string csvOut = (dir / "rows.csv").string();
	struct Case {
		const char *name;
		std::optional<std::string> text; // none: no such file
		std::vector<std::string> args;   // beside --manifest m.csv
		std::string said;
	};
	const std::vector<Case> cases = {
		{ "missing", std::nullopt, {}, "m.csv: cannot be opened" },
		{ "empty", "", {}, "m.csv: empty; the first line names the columns" },
		{ "no key column",
		  "station,time\nst0,2026-03-01\n",
		  {},
		  "m.csv:1: no column path or module_id" },
		{ "a path twice",
		  "path,station\na.bin,1\nb.bin,2\na.bin,3\n",
		  {},
		  "m.csv:4: path a.bin again; it is on line 2" },
		{ "an ID twice in two cases",
		  "module_id,line\n10203040506070aa,1\n10203040506070AA,2\n",
		  {},
		  "m.csv:3: module_id 10203040506070AA again; it is on line 2" },
		{ "an ID of 4 digits",
		  "module_id,line\n1234,1\n",
		  {},
		  "m.csv:2: module_id 1234: not 16 hexadecimal digits" },
		{ "an empty path", "path,station\n,1\n", {}, "m.csv:2: an empty path" },
		{ "a column of the row's",
		  "path,mid\na.bin,1\n",
		  {},
		  "m.csv:1: column mid is a column of the row already" },
		{ "module_id beside path",
		  "path,module_id\na.bin,1020304050607080\n",
		  {},
		  "m.csv:1: column module_id is a column of the row already (the manifest is "
		  "joined on path)" },
		{ "no such day",
		  "path,time\na.bin,2026-03-01\nb.bin,2026-02-29\n",
		  {},
		  "m.csv:3: time 2026-02-29: not an ISO 8601 date or time" },
		{ "an offset past a day",
		  "path,time\na.bin,2026-03-01T10:00+25:00\n",
		  {},
		  "m.csv:2: time 2026-03-01T10:00+25:00" },
		{ "a time without minutes",
		  "path,time\na.bin,2026-03-01T10\n",
		  {},
		  "m.csv:2: time 2026-03-01T10" },
		{ "a record short of fields",
		  "path,station\na.bin\n",
		  {},
		  "m.csv:2: 1 field, and the header has 2" },
		{ "a quote never closed, after a field of two lines",
		  "path,note\na.bin,\"x\ny\"\nb.bin,\"open\n",
		  {},
		  "m.csv:4: a quoted field that is never closed" },
		{ "a quote inside an unquoted field, after a doubled quote",
		  "path,note\na.bin,\"say \"\"x\"\"\"\nb.bin,5\"\n",
		  {},
		  "m.csv:3: a quote inside a field that does not begin with one" },
		{ "not UTF-8",
		  "path,station\na.bin,\xff\n",
		  {},
		  "m.csv:2: bytes that are not UTF-8" },
		{ "two columns of one name",
		  "path,line,line\n",
		  {},
		  "m.csv:1: two columns named line" },
		{ "the manifest as an output",
		  "path,station\na.bin,1\n",
		  { "--html", manifest },
		  "the manifest " + manifest },
		{ "a group key it does not have",
		  "path,station\na.bin,1\n",
		  { "--group-by", "line" },
		  "no key line; the keys are production_date, golden, directory and the "
		  "manifest's columns station" },
		{ "a group key both built in and its own",
		  "path,directory\na.bin,1\n",
		  { "--group-by", "directory" },
		  "directory is both a built-in key and a column of the manifest" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		fs::remove(manifest);
		if (c.text)
			writeFile(manifest, *c.text);
		std::vector<std::string> args = { "lot",    lot.string(), "--manifest",
			                          manifest, "--csv",      csvOut };
		args.insert(args.end(), c.args.begin(), c.args.end());
		const Result r = otp(args);
		EXPECT_EQ(r.status, 2);
		EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
		EXPECT_FALSE(fs::exists(csvOut));
		if (c.text) {
			EXPECT_EQ(slurp(manifest), *c.text);
		}
	}

	// Past the bound, told by its size before a byte is read (a sparse file).
	{
		std::ofstream(manifest, std::ios::trunc) << "path\n";
		ASSERT_EQ(::truncate(manifest.c_str(), off_t(tools::kMaxManifestBytes) + 1), 0);
		const Result r = otp({ "lot", lot.string(), "--manifest", manifest });
		EXPECT_EQ(r.status, 2);
		EXPECT_NE(r.err.find("m.csv: " + std::to_string(tools::kMaxManifestBytes + 1) +
		                     " bytes, longer than " +
		                     std::to_string(tools::kMaxManifestBytes)),
		          std::string::npos)
		        << r.err;
	}
	// Standard input read once.
	const Result twice = otp({ "lot", "-", "--manifest", "-" });
	EXPECT_EQ(twice.status, 2);
	EXPECT_NE(twice.err.find("standard input can be read once"), std::string::npos)
	        << twice.err;
}

TEST_F(ManifestLot, ShardsThroughReportGiveOneRunAndOtherManifestsAreRefused)
{
	makeLot();
	writeFile(manifest, manifestText(true));
	const std::vector<std::string> with = { "--manifest", manifest, "--group-by", "station" };
	const json whole = stats(with);
	ASSERT_TRUE(whole.is_object());
	std::vector<std::string> partials;
	for (int k = 1; k <= 3; ++k) {
		partials.push_back((dir / ("p" + std::to_string(k))).string());
		std::vector<std::string> args = {
			"lot",       lot.string(), "--shard",       std::to_string(k) + "/3",
			"--summary", "--partial",  partials.back(), "--jobs",
			"2"
		};
		args.insert(args.end(), with.begin(), with.end());
		const Result r = otp(args);
		ASSERT_LE(r.status, 1) << r.err;
		// A shard's dumps are a part of the manifest's: its rows of other shards are said
		// as such.
		EXPECT_NE(r.err.find("join no dump of shard " + std::to_string(k) + "/3"),
		          std::string::npos)
		        << r.err;
	}
	const Result report =
	        otp({ "report", partials[1], partials[2], partials[0], "--stats", "-" });
	ASSERT_LE(report.status, 1) << report.err;
	const json merged = json::parse(report.out);
	for (const char *part : { "groups", "capability", "manifest", "quantities" })
		EXPECT_EQ(merged.at(part), whole.at(part)) << part;

	// A partial of the same dumps made otherwise: no manifest, one joined by module ID, one
	// without a time column.
	std::string byId = "module_id,station,time\n", noTime = "path,station\n";
	for (int i = 0; i < kRows; ++i) {
		char id[17];
		std::snprintf(id, sizeof(id), "102030405060%04x", i);
		byId += std::string(id) + ",st" + std::to_string(made(i).station) + "," +
		        timeOf(i) + "\n";
	}
	noTime += manifestText(false).substr(std::string("path,station\n").size());
	writeFile(dir / "by-id.csv", byId);
	writeFile(dir / "no-time.csv", noTime);
	const std::string ref = (dir / "ref").string();
	ASSERT_LE(
	        otp({ "lot", lot.string(), "--summary", "--partial", ref, "--manifest", manifest })
	                .status,
	        1);
	struct Other {
		std::vector<std::string> args;
		std::string said;
	};
	const Other others[] = {
		{ {},
		  "the manifests (--manifest joined by path, days from its time column and no "
		  "--manifest) differ" },
		{ { "--manifest", (dir / "by-id.csv").string() },
		  "the manifests (--manifest joined by path, days from its time column and "
		  "--manifest joined by module_id, days from its time column) differ" },
		{ { "--manifest", (dir / "no-time.csv").string() },
		  "the manifests (--manifest joined by path, days from its time column and "
		  "--manifest joined by path, days from the production dates) differ" },
	};
	for (const Other &o : others) {
		SCOPED_TRACE(o.said);
		const std::string other = (dir / "other").string();
		std::vector<std::string> args = { "lot", lot.string(), "--summary", "--partial",
			                          other };
		args.insert(args.end(), o.args.begin(), o.args.end());
		const Result r = otp(args);
		ASSERT_LE(r.status, 1) << r.err;
		const Result refused = otp({ "report", ref, other });
		EXPECT_EQ(refused.status, 2);
		EXPECT_NE(refused.err.find(o.said), std::string::npos) << refused.err;
	}
}

// Days since 1970-01-01 and the instant in milliseconds, from the standard library's calendar
// (which, unlike timegm with a 32-bit time_t, reaches the years 0 and 9999 on every target).
tools::ManifestTime expected(int y, int mo, int d, int h, int mi, int s, int ms, int offsetMin)
{
	using namespace std::chrono;
	const std::int64_t day =
	        sys_days(year(y) / month(unsigned(mo)) / std::chrono::day(unsigned(d)))
	                .time_since_epoch()
	                .count();
	return { std::int32_t(day),
		 (day * 86400 + h * 3600 + mi * 60 + s - offsetMin * 60) * 1000 + ms };
}

// A manifest of many rows, indexed on several threads: every key found, and of the rows at
// fault the first in the file refused, as one thread reading in order refuses it.
// The row joined last, handed in as where to look first, never changes what is found: not
// when the key is the next row's, nor another's, nor none, nor at the manifest's end.
TEST(ManifestIndex, FindsAPathWhateverRowCameBefore)
{
	const std::string text = "path,station\na.bin,1\nb.bin,2\nc.bin,3\nd.bin,4\n";
	const tools::Manifest m(tools::parseCsv({ text.begin(), text.end() }, "m.csv"), "m.csv",
	                        {});
	const std::uint32_t none = tools::Manifest::kNoRow;
	const struct {
		const char *path;
		std::uint32_t previous, row;
	} cases[] = {
		{ "b.bin", 0, 1 },    { "b.bin", 1, 1 }, { "b.bin", 3, 1 }, { "b.bin", none, 1 },
		{ "a.bin", 3, 0 },    { "d.bin", 2, 3 }, { "d.bin", 3, 3 }, { "x.bin", 2, none },
		{ "x.bin", 3, none }, { "c.bin", 7, 2 },
	};
	for (const auto &c : cases)
		EXPECT_EQ(m.findPath(c.path, c.previous), c.row)
		        << c.path << " after row " << c.previous;
}

TEST(ManifestIndex, ManyThreadsFindEveryRowAndRefuseTheFirstAtFault)
{
	constexpr std::uint32_t kRows = 200000;
	const auto path = [](std::uint32_t r) { return "tray/" + std::to_string(r) + ".bin"; };
	const auto id = [](std::uint32_t r) {
		char hex[17];
		std::snprintf(hex, sizeof hex, "%016llx", 0xA5000000ULL + r);
		return std::string(hex);
	};
	// The manifest with row r's key, and its time, replaced where `key` and `time` say.
	const auto manifest = [&](bool byId, const std::map<std::uint32_t, std::string> &key,
	                          const std::map<std::uint32_t, std::string> &time) {
		std::string text = byId ? "module_id,time\n" : "path,time\n";
		for (std::uint32_t r = 0; r < kRows; ++r) {
			const auto k = key.find(r), t = time.find(r);
			text += k != key.end() ? k->second : byId ? id(r) : path(r);
			text += ',';
			text += t != time.end() ? t->second : "2026-03-01T08:00Z";
			text += '\n';
		}
		return text;
	};
	const auto build = [](const std::string &text, unsigned jobs) {
		return tools::Manifest(tools::parseCsv({ text.begin(), text.end() }, "m.csv", jobs),
		                       "m.csv", {}, jobs);
	};
	const auto refusal = [&](const std::string &text, unsigned jobs) -> std::string {
		try {
			build(text, jobs);
		} catch (const tools::ToolError &e) {
			return e.message();
		}
		return "(accepted)";
	};

	for (bool byId : { false, true }) {
		SCOPED_TRACE(byId ? "by module ID" : "by path");
		const tools::Manifest m = build(manifest(byId, {}, {}), 8);
		ASSERT_EQ(m.rows(), kRows);
		for (std::uint32_t r = 0; r < kRows; ++r) {
			const std::uint32_t found =
			        byId ? m.findModuleId(0xA5000000ULL + r) : m.findPath(path(r));
			ASSERT_EQ(found, r);
		}
		EXPECT_EQ(byId ? m.findModuleId(0xA5000000ULL + kRows) : m.findPath("tray/x.bin"),
		          tools::Manifest::kNoRow);
	}

	const std::string k = path(40000), j = path(10000);
	struct Case {
		const char *name;
		bool byId;
		std::map<std::uint32_t, std::string> key, time;
		std::string said;
	};
	const Case cases[] = {
		{ "keys twice and three times",
		  false,
		  { { 149000, j }, { 150000, k }, { 180000, k }, { 190000, "" } },
		  {},
		  "m.csv:149002: path " + j + " again; it is on line 10002 already" },
		{ "an empty path before a key twice",
		  false,
		  { { 120000, "" }, { 150000, k } },
		  {},
		  "m.csv:120002: an empty path" },
		{ "an ID twice in two cases",
		  true,
		  { { 170000, "00000000A5000007" } },
		  {},
		  "m.csv:170002: module_id 00000000A5000007 again; it is on line 9 already" },
		{ "times wrong, after an ID that is none",
		  true,
		  { { 190000, "A5" } },
		  { { 5000, "2026-02-30" } },
		  "m.csv:190002: module_id A5: not 16 hexadecimal digits" },
		{ "two times wrong",
		  false,
		  {},
		  { { 170000, "soon" }, { 60000, "2026-02-30" } },
		  "m.csv:60002: time 2026-02-30: not an ISO 8601" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		const std::string text = manifest(c.byId, c.key, c.time);
		const std::string one = refusal(text, 1);
		EXPECT_TRUE(one.starts_with(c.said)) << one;
		EXPECT_EQ(refusal(text, 8), one);
	}
}

TEST(ManifestTime, IsoDatesAndTimesAreReadOrRefused)
{
	struct Case {
		const char *text;
		std::optional<tools::ManifestTime> want;
	};
	const Case cases[] = {
		{ "2026-03-01", expected(2026, 3, 1, 0, 0, 0, 0, 0) },
		{ "2024-02-29", expected(2024, 2, 29, 0, 0, 0, 0, 0) },
		{ "1969-12-31T23:59:59Z", expected(1969, 12, 31, 23, 59, 59, 0, 0) },
		{ "2026-03-01T00:30:00+09:00", expected(2026, 3, 1, 0, 30, 0, 0, 540) },
		{ "2026-03-01 18:30-0130", expected(2026, 3, 1, 18, 30, 0, 0, -90) },
		{ "2026-03-01T18:30+01", expected(2026, 3, 1, 18, 30, 0, 0, 60) },
		{ "2026-03-01T08:15:30.25Z", expected(2026, 3, 1, 8, 15, 30, 250, 0) },
		{ "2026-03-01T08:15:30,123456", expected(2026, 3, 1, 8, 15, 30, 123, 0) },
		{ "0000-01-01", expected(0, 1, 1, 0, 0, 0, 0, 0) },
		{ "9999-12-31", expected(9999, 12, 31, 0, 0, 0, 0, 0) },
		{ "2023-02-29", std::nullopt },
		{ "1900-02-29", std::nullopt },
		{ "2026-13-01", std::nullopt },
		{ "2026-3-01", std::nullopt },
		{ "26-03-01", std::nullopt },
		{ "2026-03-01T24:00", std::nullopt },
		{ "2026-03-01T10:60", std::nullopt },
		{ "2026-03-01T10", std::nullopt },
		{ "2026-03-01T10:00:00.", std::nullopt },
		{ "2026-03-01T10:00+01:60", std::nullopt },
		{ "2026-03-01T10:00Z ", std::nullopt },
		{ "2026-03-01x", std::nullopt },
		{ "", std::nullopt },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		const std::optional<tools::ManifestTime> got = tools::parseManifestTime(c.text);
		ASSERT_EQ(got.has_value(), c.want.has_value());
		if (got) {
			EXPECT_EQ(got->day, c.want->day);
			EXPECT_EQ(got->instantMs, c.want->instantMs);
		}
	}
}

} // namespace
} // namespace velqa::test
