// velqa-otp on the input a new user, a script or a careless operator gives it: every case ends
// with a message naming the file (and the field, for a description) and its exit status, never
// with a signal; a batch goes on past a bad dump; an output is replaced whole or not at all.

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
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

constexpr std::size_t kMaxDump = std::size_t{ 1 } << 20;

class OtpInput : public testing::Test {
protected:
	void SetUp() override
	{
		good = path("good.bin");
		fs::copy_file(VELQA_SAMPLE_DUMP, good);
	}

	std::string path(const std::string &name) const { return (dir / name).string(); }

	std::string put(const std::string &name, const std::string &bytes) const
	{
		std::ofstream(path(name), std::ios::binary) << bytes;
		return path(name);
	}

	Result otp(const std::vector<std::string> &args, const RunOptions &options = {})
	{
		return runTool(dir, VELQA_OTP_BIN, args, options);
	}

	// Names in the directory other than the tool's captured output.
	std::vector<std::string> entries() const
	{
		std::vector<std::string> names;
		for (const auto &e : fs::directory_iterator(dir))
			if (e.path().filename() != "stdout" && e.path().filename() != "stderr")
				names.push_back(e.path().filename().string());
		std::sort(names.begin(), names.end());
		return names;
	}

	TempDir scratch_;
	const fs::path dir = scratch_.path();
	std::string good;
};

// A description with one field set: `field` is a JSON text such as {"mid": 256}.
std::string one(const char *block, const std::string &field)
{
	return std::string("{\"") + block + "\": " + field + "}";
}

TEST_F(OtpInput, EveryBadInputHasItsMessageAndStatus)
{
	const std::string directory = path("adir");
	fs::create_directory(directory);
	const std::string fifo = path("fifo");
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	const std::string tooLong = put("long.bin", "");
	fs::resize_file(tooLong, kMaxDump + 1);
	const std::string huge = put("huge.bin", "");
	fs::resize_file(huge, std::uintmax_t{ 1 } << 30); // sparse: nothing is stored
	const std::string missing = path("missing.bin");

	struct Case {
		std::string name;
		std::vector<std::string> args;
		std::string message;
	};
	std::vector<Case> cases = {
		{ "inspect a directory", { "inspect", directory }, directory + ": is a directory" },
		{ "check a directory", { "check", directory }, directory + ": is a directory" },
		{ "diff against a directory", { "diff", good, directory }, "adir: is a directory" },
		{ "diff from a directory", { "diff", directory, good }, "adir: is a directory" },
		{ "build from a directory",
		  { "build", directory, "-o", path("out.bin") },
		  "adir: is a directory" },
		{ "endless device",
		  { "inspect", "/dev/zero" },
		  "/dev/zero: is not a regular file" },
		{ "pipe", { "check", fifo }, "fifo: is not a regular file" },
		{ "one byte beyond the bound",
		  { "inspect", tooLong },
		  "long.bin: 1048577 bytes, longer than 1048576 bytes" },
		{ "a gigabyte", { "inspect", huge }, "huge.bin: 1073741824 bytes, longer than" },
		{ "missing dump", { "check", missing }, "missing.bin: cannot be opened" },
	};

	// Grids: strictly digits, an x, digits; 221 points without overflow; two of each.
	for (const char *grid : { "1431655839x3",
	                          "17x13x",
	                          "1x221",
	                          "221x1",
	                          "0x221",
	                          "17x-13",
	                          "-17x13",
	                          "+17x13",
	                          " 17x13",
	                          "17x13 ",
	                          "17 x13",
	                          "17*13",
	                          "",
	                          "x",
	                          "17x",
	                          "x13",
	                          "10x10",
	                          "0017x13",
	                          "18446744073709551633x1",
	                          "4294967313x13",
	                          "17x13\n" })
		cases.push_back({ std::string("grid '") + grid + "'",
		                  { "check", "--grid", grid, good },
		                  "must be COLSxROWS with 221 points and at least 2 of each" });

	// Descriptions: the file and the field, whatever the size of the number.
	const struct {
		const char *name;
		std::string text;
		std::string message;
	} descriptions[] = {
		{ "number beyond any double", one("module_info", R"({"mid": 1e400})"),
		  "d.json: description.module_info.mid: a number too large for any field" },
		{ "unsigned 64-bit into a signed field",
		  one("autofocus", R"({"infinity": 18446744073709551516})"),
		  "description.autofocus.infinity: must lie from -32768 to 32767, not "
		  "18446744073709551516" },
		{ "below the smallest 64-bit integer",
		  one("autofocus", R"({"macro": -9223372036854775809})"),
		  "description.autofocus.macro: must be a whole number" },
		{ "pattern step 2^64-1",
		  one("pdaf", R"({"table": {"step": 18446744073709551615}})"),
		  "description.pdaf.table.step: must lie from -65535 to 65535" },
		{ "pattern step below the range",
		  one("dual_camera_first", R"({"step": -9223372036854775808})"),
		  "description.dual_camera_first.step: must lie from -255 to 255" },
		{ "negative byte", one("dual_camera_second", R"({"start": -1})"),
		  "description.dual_camera_second.start: must lie from 0 to 255, not -1" },
		{ "byte 256", one("module_info", R"({"mid": 256})"),
		  "description.module_info.mid: must lie from 0 to 255, not 256" },
		{ "negative code", one("white_balance", R"({"golden": {"bg": -1}})"),
		  "description.white_balance.golden.bg: must lie from 0 to 65535" },
		{ "code 65536", one("white_balance", R"({"module": {"rg": 65536}})"),
		  "description.white_balance.module.rg: must lie from 0 to 65535" },
		{ "fraction", one("module_info", R"({"version": 1.5})"),
		  "description.module_info.version: must be a whole number" },
		{ "number as text", one("module_info", R"({"mid": "9"})"),
		  "description.module_info.mid: must be a whole number" },
		{ "word in a byte array", one("module_info", R"({"date": [26, 1, 1000]})"),
		  "description.module_info.date[2]: must lie from 0 to 255" },
		{ "one character, two bytes", one("module_info", R"({"pname": "é"})"),
		  "description.module_info.pname: must be two printable ASCII characters; it holds "
		  "the byte c3" },
		{ "two characters, four bytes", one("module_info", R"({"pname": "éé"})"),
		  "description.module_info.pname: must be two printable ASCII characters, two "
		  "bytes; it is 4 bytes long" },
		{ "control character", one("module_info", R"({"pname": "A\t"})"),
		  "description.module_info.pname: must be two printable ASCII characters; it holds "
		  "the byte 09" },
		{ "one byte", one("module_info", R"({"pname": "A"})"), "it is 1 bytes long" },
		{ "three bytes", one("module_info", R"({"pname": "ABC"})"), "it is 3 bytes long" },
		{ "one-column grid",
		  one("lens_shading",
		      R"({"vignetting": {"centre": 1, "corner": 2, "grid": [1, 221]}})"),
		  "description.lens_shading.vignetting.grid: must have 221 points and at least 2 "
		  "of each" },
		{ "one-row grid",
		  one("lens_shading",
		      R"({"vignetting": {"centre": 1, "corner": 2, "grid": [221, 1]}})"),
		  "description.lens_shading.vignetting.grid: must have 221 points" },
		{ "grid of 2^64-1",
		  one("lens_shading",
		      R"({"vignetting": {"centre": 1, "corner": 2, "grid": [18446744073709551615, 1]}})"),
		  "description.lens_shading.vignetting.grid[0]: must lie from 1 to 221" },
		{ "gain beyond a word",
		  one("lens_shading", R"({"vignetting": {"centre": 1e308, "corner": -1e308}})"),
		  "description.lens_shading.vignetting: gives gain" },
		{ "dump size 2^64-1", R"({"dump_size": 18446744073709551615})",
		  "description.dump_size: must lie from 4519 to 1048576" },
		{ "negative truncation", R"({"truncate_to": -1})",
		  "description.truncate_to: must lie from 1 to 4519" },
		{ "truncation to an empty file", R"({"truncate_to": 0})",
		  "description.truncate_to: must lie from 1 to 4519" },
		{ "fill 256", R"({"fill": 256})", "description.fill: must lie from 0 to 255" },
		{ "unknown fault", R"({"faults": {"aec": "melted"}})",
		  "description.faults.aec: must be bad_flag, bad_checksum or swapped_checksum" },
		{ "fault on no block", R"({"faults": {"lens": "bad_flag"}})",
		  "description.faults: names no block: 'lens'" },
		{ "unknown key", R"({"autofocus": {"far": 1}})",
		  "description.autofocus: has an unknown field 'far'" },
		{ "deeply nested", std::string(100000, '[') + std::string(100000, ']'),
		  "description: must be an object" },
		{ "bytes that are not UTF-8", one("module_info", "{\"pname\": \"\xff\xfe\"}"),
		  "d.json: not JSON" },
		{ "empty file", "", "d.json: not JSON" },
		{ "a key given twice", one("module_info", R"({"mid": 7, "mid": 8})"),
		  "description.module_info.mid: is given twice" },
		{ "a key given twice in an array's object",
		  one("lens_shading", R"({"planes": [[], {"a": 1, "a": 2}]})"),
		  "description.lens_shading.planes[1].a: is given twice" },
		{ "a NUL byte, then more",
		  std::string("{\"module_info\": {\"mid\": 9}}\0{\"module_info\": {", 45),
		  "d.json: not JSON: a NUL byte at byte 27" },
		{ "unfinished", "{\"mid\": ", "d.json: not JSON" },
	};
	int n = 0;
	for (const auto &d : descriptions) {
		const std::string name = "d" + std::to_string(n++);
		const std::string file = put(name + "d.json", d.text);
		cases.push_back(
		        { d.name, { "build", file, "-o", path(name + ".bin") }, d.message });
	}

	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		const Result r = otp(c.args);
		EXPECT_EQ(r.status, 2) << r.err;
		EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
		EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
		EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
	}
	// The command line's own errors: the parser's message and its hint, status 2.
	const Result option = otp({ "inspect", "--frobnicate", good });
	EXPECT_EQ(option.status, 2);
	EXPECT_NE(option.err.find("--frobnicate"), std::string::npos) << option.err;

	// No failed build left an output behind.
	for (const std::string &name : entries())
		EXPECT_TRUE(name.ends_with(".json") || name == "good.bin" || name == "adir" ||
		            name == "fifo" || name == "long.bin" || name == "huge.bin")
		        << name;
}

// One rule in every tool that reads dumps: too short, or positively another format, is "not a
// dump" (status 2, the same words in each); any other bytes are a module, which fails its
// blocks when they are an erased EEPROM or noise, and counts in the lot.
TEST_F(OtpInput, NotADumpIsOneRuleInEveryTool)
{
	const std::string binary(4519, '\x01'); // control bytes: no text
	const auto padded = [](std::string head, char fill = ' ') {
		head.resize(4519, fill);
		return head;
	};
	const struct {
		const char *file;
		std::string bytes;
		const char *notADump; // the words after "not a dump: ", or null for a module
	} cases[] = {
		{ "three.bin", "abc",
		  "3 bytes, fewer than the 3338 of the EEPROM's first read region" },
		{ "short-erased.bin", std::string(3337, '\xff'),
		  "3337 bytes, fewer than the 3338" },
		{ "note.txt", padded("Lot 7 was dumped twice; see the log.\n", 'x'),
		  "text (UTF-8 without NUL bytes)" },
		{ "note-utf8.txt",
		  padded("Losnummer 7 \xc3\xa4\xc3\xb6\n\tgepr\xc3\xbc"
		         "ft\r\n"),
		  "text (UTF-8 without NUL bytes)" },
		{ "rows.json", padded("{\"dump\": \"a.bin\"}\n") + std::string(8, '\0'), "JSON" },
		{ "list.json", padded(" [ 1, 2 ]") + std::string(1, '\xff'), "JSON" },
		{ "report.html", padded("<!DOCTYPE html><html>") + binary, "an HTML page" },
		{ "figure.svg", padded("<?xml version=\"1.0\"?>\n<svg>") + binary, "an SVG image" },
		{ "figure.png", "\x89PNG\r\n\x1a\n" + binary, "a PNG image" },
		// Beyond the bound, the start is enough.
		{ "big-report.html", "<!DOCTYPE html>" + std::string(kMaxDump, 'x'),
		  "an HTML page of more than 1048576 bytes" },
		{ "report.pdf", "%PDF-1.5\n" + binary, "a PDF document" },
		{ "lot.partial", "VELQAPRT" + binary, "a lot's partial file" },
		// Not UTF-8 (a file name's bytes), but a CSV header.
		{ "rows.csv", padded("index,path,error\r\n1,\xff.bin,\r\n", ','), "CSV rows" },
		{ "erased-ff.bin", std::string(4519, '\xff'), nullptr },
		{ "erased-00.bin", std::string(4519, '\0'), nullptr },
		{ "first-region.bin", std::string(3338, '\xff'), nullptr },
		{ "brace.bin", "{\x01\x02" + binary, nullptr }, // a brace, then no text
		{ "latin1.bin", padded("caf\xe9 "), nullptr },  // no UTF-8
	};
	const fs::path lot = dir / "lot";
	fs::create_directory(lot);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.file);
		const std::string file = (lot / c.file).string();
		std::ofstream(file, std::ios::binary) << c.bytes;
		const int status = c.notADump ? 2 : 1;
		const std::string words = file + ": not a dump: " + (c.notADump ? c.notADump : "");
		for (const std::vector<std::string> &args :
		     { std::vector<std::string>{ VELQA_OTP_BIN, "inspect", file },
		       { VELQA_OTP_BIN, "check", file },
		       { VELQA_OTP_BIN, "diff", good, file },
		       { VELQA_HOST_BIN, "--plugin", VELQA_PLUGIN_PATH, file } }) {
			SCOPED_TRACE(args[1]);
			const Result r = runTool(dir, args[0], { args.begin() + 1, args.end() });
			EXPECT_EQ(r.status, status) << r.err;
			EXPECT_EQ(r.err.find(words) != std::string::npos, c.notADump != nullptr)
			        << r.err;
		}
	}

	const Result r = otp({ "lot", lot.string(), "--ndjson", "-" });
	EXPECT_EQ(r.status, 2) << r.err;
	std::istringstream lines(r.out);
	std::size_t row = 0;
	for (std::string line; std::getline(lines, line); ++row) {
		const json j = json::parse(line);
		const std::string name = fs::path(j["path"].get<std::string>()).filename().string();
		SCOPED_TRACE(name);
		const auto c = std::find_if(std::begin(cases), std::end(cases),
		                            [&](const auto &k) { return name == k.file; });
		ASSERT_NE(c, std::end(cases));
		const std::string error =
		        j["error"].is_string() ? j["error"].get<std::string>() : "";
		if (c->notADump)
			EXPECT_EQ(error.rfind(std::string("not a dump: ") + c->notADump, 0), 0u)
			        << error;
		else
			EXPECT_EQ(error, "") << line;
	}
	EXPECT_EQ(row, std::size(cases));
}

TEST_F(OtpInput, DescriptionIsNeverItsOwnOutput)
{
	const std::string description = put("x.json", R"({"module_info": {"mid": 3}})");
	fs::create_hard_link(description, path("hard.json"));
	fs::create_symlink("x.json", path("soft.json"));
	for (const std::string &out : { description, (dir / "." / "x.json").string(),
	                                path("hard.json"), path("soft.json") }) {
		SCOPED_TRACE(out);
		const Result r = otp({ "build", description, "-o", out });
		EXPECT_EQ(r.status, 2);
		EXPECT_NE(r.err.find(": is the description itself"), std::string::npos) << r.err;
		EXPECT_EQ(slurp(description), R"({"module_info": {"mid": 3}})");
	}
	RunOptions fromStdin;
	fromStdin.input = description;
	const Result piped = otp({ "build", "-", "-o", description }, fromStdin);
	EXPECT_EQ(piped.status, 2);
	EXPECT_NE(piped.err.find(": is the description itself (-)"), std::string::npos)
	        << piped.err;
	EXPECT_EQ(slurp(description), R"({"module_info": {"mid": 3}})");
	EXPECT_EQ(otp({ "build", description, "-o", path("x.bin") }).status, 0);
}

TEST_F(OtpInput, LimitsOfTheBoundAreKept)
{
	// A dump of exactly the bound is read; standard input is read too.
	const std::string exact = path("exact.bin");
	const std::string description = put("exact.json", R"({"dump_size": 1048576})");
	ASSERT_EQ(otp({ "build", description, "-o", exact }).status, 0);
	EXPECT_EQ(fs::file_size(exact), kMaxDump);
	EXPECT_EQ(otp({ "inspect", exact }).status, 0);

	RunOptions fromStdin;
	fromStdin.input = good;
	const Result piped = otp({ "inspect", "-" }, fromStdin);
	EXPECT_EQ(piped.status, 0) << piped.err;
	const Result twice = otp({ "inspect", "-", "-" }, fromStdin);
	EXPECT_EQ(twice.status, 2);
	EXPECT_NE(twice.err.find("-: standard input is named twice; it can be read only once"),
	          std::string::npos)
	        << twice.err;
	RunOptions tooLong;
	tooLong.input = put("long.bin", std::string(kMaxDump + 1, '\0'));
	const Result refused = otp({ "inspect", "-" }, tooLong);
	EXPECT_EQ(refused.status, 2);
	EXPECT_NE(refused.err.find("standard input: longer than 1048576 bytes"), std::string::npos)
	        << refused.err;
}

TEST_F(OtpInput, BadDumpInABatchIsOneEntryAndTheRestGoOn)
{
	fs::create_directory(path("adir"));
	const std::vector<std::string> batch = { good, path("adir"), path("missing.bin"), good };

	for (const char *command : { "inspect", "check" }) {
		SCOPED_TRACE(command);
		std::vector<std::string> args = { command, "--json" };
		args.insert(args.end(), batch.begin(), batch.end());
		const Result r = otp(args);
		EXPECT_EQ(r.status, 2);
		const json report = json::parse(r.out);
		ASSERT_EQ(report["dumps"].size(), 4u) << r.out;
		for (std::size_t i = 0; i < batch.size(); ++i)
			EXPECT_EQ(report["dumps"][i]["dump"], batch[i]);
		EXPECT_FALSE(report["dumps"][0].contains("error"));
		EXPECT_NE(
		        report["dumps"][1]["error"].get<std::string>().find("adir: is a directory"),
		        std::string::npos);
		EXPECT_NE(report["dumps"][2]["error"].get<std::string>().find(
		                  "missing.bin: cannot be opened"),
		          std::string::npos);
		EXPECT_EQ(report["dumps"][3], report["dumps"][0]);

		args.erase(args.begin() + 1); // the text form
		const Result text = otp(args);
		EXPECT_EQ(text.status, 2);
		EXPECT_NE(text.err.find("adir: is a directory"), std::string::npos) << text.err;
		EXPECT_NE(text.err.find("missing.bin: cannot be opened"), std::string::npos)
		        << text.err;
		// Both good dumps are reported.
		std::size_t seen = 0;
		for (std::size_t at = text.out.find(good); at != std::string::npos;
		     at = text.out.find(good, at + 1))
			++seen;
		EXPECT_EQ(seen, 2u) << text.out;
	}
}

TEST_F(OtpInput, FileNamesThatAreNotUtf8AreEscapedInJson)
{
	const std::string name = path("\xff\xfe.bin");
	fs::copy_file(good, name);
	const std::string expected = (dir / "\\xff\\xfe.bin").string(); // escaped, reversibly
	for (const char *command : { "inspect", "check" }) {
		SCOPED_TRACE(command);
		const Result r = otp({ command, "--json", name, path("\xc0.bin") });
		EXPECT_EQ(r.status, 2) << r.err;
		const json report = json::parse(r.out);
		EXPECT_EQ(report["dumps"][0]["dump"], expected);
		EXPECT_EQ(report["dumps"][1]["dump"], (dir / "\\xc0.bin").string());
		EXPECT_NE(report["dumps"][1]["error"].get<std::string>().find("cannot be opened"),
		          std::string::npos);
	}
}

TEST_F(OtpInput, FullStandardOutputIsAFailure)
{
	if (!fs::exists("/dev/full"))
		GTEST_SKIP() << "no /dev/full on this machine";
	RunOptions full;
	full.output = "/dev/full";
	for (const std::vector<std::string> &args :
	     { std::vector<std::string>{ "inspect", "--json", good },
	       { "--help" },
	       { "lot", "--help" },
	       { "--bash-completion" } }) {
		SCOPED_TRACE(args[0]);
		const Result r = otp(args, full);
		EXPECT_EQ(r.status, 2);
		EXPECT_NE(r.err.find("standard output: write failed"), std::string::npos) << r.err;
	}
}

// The dump that was there survives a build that cannot be written whole, and no temporary or
// partial file is left beside it.
class OtpOutput : public OtpInput {
protected:
	void expectOldOutputSurvives(const fs::path &where, const RunOptions &options)
	{
		const std::string old = (where / "out.bin").string();
		fs::copy_file(good, old);
		const std::string big = put("big.json", R"({"dump_size": 1048576})");
		const std::string before = slurp(old);

		for (const std::string &out : { old, (where / "new.bin").string() }) {
			SCOPED_TRACE(out);
			const Result r = otp({ "build", big, "-o", out }, options);
			EXPECT_EQ(r.status, 2);
			EXPECT_NE(r.err.find(out + ": write failed"), std::string::npos) << r.err;
		}
		EXPECT_EQ(slurp(old), before);
		std::vector<std::string> left;
		for (const auto &e : fs::directory_iterator(where))
			left.push_back(e.path().filename().string());
		for (const std::string &name : left)
			EXPECT_FALSE(name.ends_with(".velqa-tmp") || name.starts_with("new.bin"))
			        << name;
		EXPECT_EQ(otp({ "inspect", old }).status, 0);
	}
};

TEST_F(OtpOutput, FileSizeLimitLeavesTheOldDump)
{
	RunOptions limited;
	limited.fileSizeLimit = 65536;
	expectOldOutputSurvives(dir, limited);
}

TEST_F(OtpOutput, FullDiskLeavesTheOldDump)
{
	// A 64 KiB tmpfs of its own, in a mount namespace of this test's process only.
	const fs::path disk = dir / "disk";
	fs::create_directory(disk);
	if (unshare(CLONE_NEWNS) != 0)
		GTEST_SKIP() << "cannot make a mount namespace: " << std::strerror(errno);
	if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
	    mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
		GTEST_SKIP() << "cannot mount a small tmpfs: " << std::strerror(errno);

	// The old dump fits; the new one, 1 MiB, fills the disk on the way.
	expectOldOutputSurvives(disk, {});
	umount2(disk.c_str(), MNT_DETACH);
}

} // namespace
} // namespace velqa::test
