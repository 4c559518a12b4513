// velqa-otp lot as a careless operator runs it: an output that is one of the inputs however the
// input was reached, outputs that cannot all be written, runs killed on the way, directories
// holding more than dumps. No run replaces what it read, a failed run replaces nothing, and a
// walk judges only what it was meant to.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/scratch_dir.h"
#include "tests/tools/tool_runner.h"

namespace velqa::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class LotSafety : public testing::Test {
protected:
	void SetUp() override
	{
		fs::create_directories(lot / "sub");
		for (const char *name : { "a.bin", "b.bin", "sub/c.bin" })
			fs::copy_file(VELQA_SAMPLE_DUMP, lot / name);
		dump = slurp(VELQA_SAMPLE_DUMP);
	}

	Result otp(const std::vector<std::string> &args, const RunOptions &options = {})
	{
		return runTool(dir, VELQA_OTP_BIN, args, options);
	}

	// The paths of the rows a run over `args` writes, in order.
	std::vector<std::string> walked(std::vector<std::string> args)
	{
		args.insert(args.begin(), "lot");
		args.insert(args.end(), { "--ndjson", "-" });
		const Result r = otp(args);
		EXPECT_LT(r.status, 2) << r.err;
		std::vector<std::string> paths;
		std::istringstream lines(r.out);
		for (std::string line; std::getline(lines, line);)
			paths.push_back(
			        fs::relative(json::parse(line)["path"].get<std::string>(), lot)
			                .string());
		return paths;
	}

	static std::size_t lines(const std::string &path)
	{
		const std::string text = slurp(path);
		return std::size_t(std::count(text.begin(), text.end(), '\n'));
	}

	std::set<std::string> namesIn(const fs::path &where) const
	{
		std::set<std::string> names;
		for (const auto &e : fs::recursive_directory_iterator(where))
			names.insert(fs::relative(e.path(), where).string());
		return names;
	}

	TempDir scratch_;
	const fs::path dir = scratch_.path();
	const fs::path lot = dir / "lot";
	std::string dump;
};

TEST_F(LotSafety, OutputThatIsAWalkedOrListedInputIsRefused)
{
	const std::string a = (lot / "a.bin").string(), b = (lot / "b.bin").string();
	const std::string list = (dir / "list").string();
	const std::string listed = (lot / "sub" / ".." / "a.bin").string() + "\n" + b + "\n";
	std::ofstream(list) << listed;
	fs::create_symlink(b, dir / "link.bin");
	fs::create_hard_link(a, dir / "hard.bin");
	std::ofstream(dir / "hard-list") << (dir / "hard.bin").string() << "\n";

	struct Case {
		const char *name;
		std::vector<std::string> args;
		std::string output, input; // both named in the message
	};
	const std::string aSpelt = (lot / "." / "a.bin").string();
	const Case cases[] = {
		{ "rows over a walked dump", { lot.string(), "--csv", b }, b, b },
		{ "statistics over a walked dump, spelt otherwise",
		  { lot.string(), "--stats", aSpelt },
		  aSpelt,
		  a },
		{ "report over a walked dump through a link",
		  { lot.string(), "--html", (dir / "link.bin").string() },
		  (dir / "link.bin").string(),
		  b },
		// One of the two shards holds b, the other does not: neither may replace it.
		{ "rows over a walked dump, shard 1 of 2",
		  { lot.string(), "--shard", "1/2", "--csv", b },
		  b,
		  b },
		{ "rows over a walked dump, shard 2 of 2",
		  { lot.string(), "--shard", "2/2", "--csv", b },
		  b,
		  b },
		{ "rows over a listed dump", { "--files-from", list, "--ndjson", b }, b, b },
		{ "rows over a listed dump, listed otherwise",
		  { "--files-from", list, "--csv", a },
		  a,
		  (lot / "sub" / ".." / "a.bin").string() },
		{ "rows over a hard link of a listed dump",
		  { "--files-from", (dir / "hard-list").string(), "--csv", a },
		  a,
		  (dir / "hard.bin").string() },
		{ "rows over a dump listed on standard input",
		  { "--files-from", "-", "--csv", b },
		  b,
		  b },
		// Standard input is the list file here.
		{ "rows over the list on standard input",
		  { "--files-from", "-", "--csv", list },
		  list,
		  "the list of dumps -" },
		{ "statistics over the dump on standard input",
		  { "-", "--stats", list },
		  list,
		  "-" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<std::string> args = { "lot" };
		args.insert(args.end(), c.args.begin(), c.args.end());
		RunOptions options;
		options.input = list;
		const Result r = otp(args, options);
		EXPECT_EQ(r.status, 2) << r.err;
		EXPECT_NE(r.err.find(c.output + ": is an input of this run"), std::string::npos)
		        << r.err;
		EXPECT_NE(r.err.find("(" + c.input), std::string::npos) << r.err;
		EXPECT_EQ(slurp(a), dump);
		EXPECT_EQ(slurp(b), dump);
		EXPECT_EQ(slurp(list), listed);
		EXPECT_TRUE(fs::is_symlink(dir / "link.bin"));
	}
	EXPECT_EQ(namesIn(lot), (std::set<std::string>{ "a.bin", "b.bin", "sub", "sub/c.bin" }));
}

// An output that is to be created inside the walked directory is not an input of the run that
// writes it; the next run meets it and is refused unless the walk leaves it out.
TEST_F(LotSafety, OutputInsideTheWalkIsNeverJudged)
{
	const std::string rows = (lot / "rows.csv").string();
	const Result first = otp({ "lot", lot.string(), "--csv", rows, "--stats",
	                           (lot / "sub" / "stats.json").string() });
	EXPECT_EQ(first.status, 0) << first.err;
	EXPECT_EQ(lines(rows), 4u);

	const Result again = otp({ "lot", lot.string(), "--csv", rows });
	EXPECT_EQ(again.status, 2);
	EXPECT_NE(again.err.find("--exclude"), std::string::npos) << again.err;

	const Result excluded = otp({ "lot", lot.string(), "--csv", rows, "--exclude", "*.csv",
	                              "--exclude", "*.json" });
	EXPECT_EQ(excluded.status, 0) << excluded.err;
	EXPECT_EQ(lines(rows), 4u);
}

TEST_F(LotSafety, IncludeAndExcludeChooseWalkedFilesByBaseName)
{
	std::ofstream(lot / "notes.txt") << "notes";
	fs::copy_file(VELQA_SAMPLE_DUMP, lot / ".hidden.bin");
	fs::copy_file(VELQA_SAMPLE_DUMP, lot / "sub" / "d.BIN");
	const struct {
		std::vector<std::string> args;
		std::vector<std::string> rows;
	} cases[] = {
		{ { "--include", "*.bin" }, { ".hidden.bin", "a.bin", "b.bin", "sub/c.bin" } },
		{ { "--include", "*.bin", "--exclude", ".*" }, { "a.bin", "b.bin", "sub/c.bin" } },
		{ { "--include", "[ab].bin", "--include", "*.BIN" },
		  { "a.bin", "b.bin", "sub/d.BIN" } },
		// A pattern is matched against the name alone, never the directories on the way.
		{ { "--include", "sub*" }, {} },
		{ { "--exclude", "*.bin", "--exclude", "*.txt" }, { "sub/d.BIN" } },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.args));
		std::vector<std::string> args = { lot.string() };
		args.insert(args.end(), c.args.begin(), c.args.end());
		if (c.rows.empty()) {
			args.insert(args.begin(), "lot");
			EXPECT_EQ(otp(args).status, 2);
			continue;
		}
		EXPECT_EQ(walked(args), c.rows);
	}
	// A file named as an operand is an input whatever the patterns.
	fs::copy_file(VELQA_SAMPLE_DUMP, dir / "x.dat");
	EXPECT_EQ(walked({ (dir / "x.dat").string(), "--include", "*.bin" }),
	          std::vector<std::string>{ "../x.dat" });
}

// Outputs are committed together: when the last cannot be written (a file-size limit), the
// first, which would have fitted, is not replaced either, and no temporary file is left.
TEST_F(LotSafety, FileSizeLimitOnTheLastOutputReplacesNone)
{
	const fs::path out = dir / "out";
	fs::create_directory(out);
	const std::string rows = (out / "rows.csv").string(), stats = (out / "stats.json").string();
	std::ofstream(rows) << "earlier rows";
	std::ofstream(stats) << "earlier statistics";
	const std::vector<std::string> args = {
		"lot", lot.string(), "--csv", rows, "--stats", stats
	};
	RunOptions limited;
	limited.fileSizeLimit = 8192; // the rows of three dumps fit, the statistics do not
	const Result r = otp(args, limited);
	EXPECT_EQ(r.status, 2) << r.err;
	EXPECT_NE(r.err.find(stats + ": write failed"), std::string::npos) << r.err;
	EXPECT_EQ(slurp(rows), "earlier rows");
	EXPECT_EQ(slurp(stats), "earlier statistics");
	EXPECT_EQ(namesIn(out), (std::set<std::string>{ "rows.csv", "stats.json" }));

	ASSERT_EQ(otp(args).status, 0);
	EXPECT_LT(fs::file_size(rows), 8192u);
	EXPECT_GT(fs::file_size(stats), 8192u);
}

// Rows that stop fitting halfway through a lot fail the run with the write's own error, on one
// thread or many: the first failure is the one named, the earlier file stays, and no temporary
// file is left.
TEST_F(LotSafety, RowsThatStopFittingMidRunFailWithTheWritesError)
{
	for (int i = 0; i < 400; ++i)
		fs::copy_file(VELQA_SAMPLE_DUMP, lot / ("m" + std::to_string(i) + ".bin"));
	const fs::path out = dir / "out";
	fs::create_directory(out);
	const std::string rows = (out / "rows.csv").string();
	std::ofstream(rows) << "earlier rows";
	RunOptions limited;
	limited.fileSizeLimit = 256 * 1024; // some 200 rows of the 403
	for (const char *jobs : { "1", "3", "8" }) {
		SCOPED_TRACE(jobs);
		const Result r =
		        otp({ "lot", lot.string(), "--jobs", jobs, "--csv", rows }, limited);
		EXPECT_EQ(r.status, 2) << r.err;
		EXPECT_NE(r.err.find(rows + ": write failed: File too large"), std::string::npos)
		        << r.err;
		EXPECT_EQ(r.err.find("failed already"), std::string::npos) << r.err;
		EXPECT_EQ(slurp(rows), "earlier rows");
		EXPECT_EQ(namesIn(out), std::set<std::string>{ "rows.csv" });
	}
}

// A run killed where it cannot clean up (SIGKILL) leaves nothing that a later walk of the same
// directory judges: no temporary file where the file system makes them unnamed, and where it
// cannot, names that every walk leaves out (here one such file, left by an earlier run).
TEST_F(LotSafety, KilledRunLeavesNothingALaterWalkJudges)
{
	fs::copy_file(VELQA_SAMPLE_DUMP, lot / ".rows.csv.4242.0.velqa-tmp");
	const std::string fifo = (dir / "list").string(), rows = (lot / "rows.csv").string();
	const std::string opened = (dir / "opened").string(), status = (dir / "status").string();
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	const std::string otpCommand = std::string(VELQA_EMULATOR) + " " + VELQA_OTP_BIN;
	// The list is opened once the outputs are: the run is then under way.
	RunOptions shell;
	shell.native = true;
	runTool(dir, "/bin/sh",
	        { "-c", "(exec 3> " + fifo + "; printf '%s\\n' " + (lot / "a.bin").string() +
	                        " >&3; : > " + opened + "; exec sleep 10) & writer=$!; " +
	                        otpCommand + " lot --files-from " + fifo + " --csv " + rows +
	                        " --ndjson " + rows + ".nd & pid=$!; until [ -e " + opened +
	                        " ]; do sleep 0.05; done; sleep 0.2; kill -KILL $pid; wait $pid; "
	                        "echo $? > " +
	                        status + "; kill $writer" },
	        shell);
	EXPECT_EQ(slurp(status), "137\n");
	EXPECT_FALSE(fs::exists(rows));
	EXPECT_EQ(walked({ lot.string() }),
	          (std::vector<std::string>{ "a.bin", "b.bin", "sub/c.bin" }));
	// A file of that name is left out with a word, whatever it holds.
	const Result r = otp({ "lot", lot.string(), "--ndjson", "-" });
	EXPECT_NE(r.err.find(".rows.csv.4242.0.velqa-tmp: left out of the walk, named as a run's "
	                     "temporary file"),
	          std::string::npos)
	        << r.err;
}

// Options that would be ignored, or name one thing twice, are refused with the reason.
TEST_F(LotSafety, OptionsThatWouldBeIgnoredAreRefused)
{
	const std::string a = (lot / "a.bin").string();
	const struct {
		std::vector<std::string> args;
		const char *message;
	} cases[] = {
		{ { "lot", a, "--null" }, "--null requires --files-from" },
		{ { "lot", a, "--jobs", "0" }, "--jobs" },
		{ { "lot", a, "--jobs", "257" }, "--jobs" },
		{ { "lot", a, "--retest", "worst" }, "'worst': must be first, last or best" },
		{ { "report", a, "--retest", "" }, "'': must be first, last or best" },
		{ { "lot", "--files-from", "-", "--limits", "-" },
		  "standard input cannot be both the limits file and the list of dumps" },
		{ { "lot", a, "--csv", "" }, "an empty name names no file" },
		{ { "lot", a, "--limits", "" }, "an empty name names no file" },
		{ { "build", VELQA_SAMPLE_DUMP, "-o", "" }, "an empty name names no file" },
		// An empty operand would be a row of its own, an error, in a lot that then goes on.
		{ { "lot", "" }, "dumps: an empty name names no file" },
		{ { "lot", a, "" }, "dumps: an empty name names no file" },
		{ { "inspect", "" }, "dumps: an empty name names no file" },
		{ { "diff", a, "" }, "b: an empty name names no file" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.args));
		const Result r = otp(c.args);
		EXPECT_EQ(r.status, 2);
		EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
	}
}

} // namespace
} // namespace velqa::test
