// velqa-host as a conformance check: the project's plug-in conforms on any dump, a plug-in with
// one fault is caught at exactly that field, and the module's own findings set the exit status.

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/e_ctrl.h"
#include "otp/layout.h"
#include "tests/support/scratch_dir.h"
#include "tests/tools/tool_runner.h"

namespace velqa::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class Host : public testing::Test {
protected:
	Result host(const std::vector<std::string> &args)
	{
		return runTool(dir, VELQA_HOST_BIN, args);
	}
	Result otp(const std::vector<std::string> &args)
	{
		return runTool(dir, VELQA_OTP_BIN, args);
	}

	std::string build(const json &description, const std::string &name = "module")
	{
		const fs::path desc = dir / (name + ".json"), dump = dir / (name + ".bin");
		std::ofstream(desc) << description.dump();
		const Result r = otp({ "build", desc.string(), "-o", dump.string() });
		EXPECT_EQ(r.status, 0) << r.err;
		return dump.string();
	}

	// The JSON report of a run, whose exit status must be `status`.
	json hostJson(std::vector<std::string> args, int status)
	{
		args.insert(args.begin(), "--json");
		const Result r = host(args);
		EXPECT_EQ(r.status, status) << r.err << r.out.substr(0, 2000);
		EXPECT_EQ(r.err, "");
		return json::parse(r.out);
	}

	TempDir scratch_;
	const fs::path dir = scratch_.path();
};

std::string faulty(const char *name)
{
	return std::string(VELQA_FAULTY_DIR) + "/libvelqa_faulty_" + name + ".so";
}

std::string hostile(const char *name)
{
	return std::string(VELQA_HOSTILE_DIR) + "/libvelqa_hostile_" + name + ".so";
}

// TMPDIR set to a directory of its own while the object lives, so that a test sees every
// temporary device root the host makes.
class TemporaryDirectory {
public:
	explicit TemporaryDirectory(const fs::path &dir) : dir_(dir)
	{
		fs::create_directories(dir);
		if (const char *old = std::getenv("TMPDIR"))
			saved_ = old;
		setenv("TMPDIR", dir.c_str(), 1);
	}
	~TemporaryDirectory()
	{
		saved_.empty() ? unsetenv("TMPDIR") : setenv("TMPDIR", saved_.c_str(), 1);
	}
	bool empty() const { return fs::is_empty(dir_); }

private:
	fs::path dir_;
	std::string saved_;
};

TEST_F(Host, ProjectPluginConformsOnTheSample)
{
	const json r = hostJson({ VELQA_SAMPLE_DUMP }, 0);
	EXPECT_EQ(r["differences"], json::array());
	EXPECT_EQ(r["findings"], json::array());
	EXPECT_EQ(r["conforms"], true);
	EXPECT_EQ(r["sound"], true);

	const Result text = host({ VELQA_SAMPLE_DUMP });
	EXPECT_EQ(text.status, 0);
	EXPECT_NE(text.out.find("differences between the plug-in and the project's calibration "
	                        "code: none\n"),
	          std::string::npos)
	        << text.out;
	EXPECT_NE(
	        text.out.find("result: the plug-in conforms, the module is sound (exit status 0)"),
	        std::string::npos);
}

// Each faulty plug-in is named at its one fault and nowhere else.
TEST_F(Host, FaultyPluginIsCaughtAtItsField)
{
	struct Case {
		const char *plugin;
		const char *kind;
		std::string what;
		const char *pluginValue;
		const char *expected;
	};
	// The sample's module r/g code is 540: 0x3f0701c0, so one unit more is 0x3f0701c1.
	// Byte 419 on the 32-bit target, after starting_dac.
	const std::string hostByte =
	        "host-owned byte " + std::to_string(offsetof(e_ctrl, host_3) + 1);
	const Case cases[] = {
		{ "wb_slot", "field", "r_over_g[7]", "0.5273705 (0x3f0701c1)",
		  "0.52737045 (0x3f0701c0)" },
		// Map 1 starts at 540 and steps by 3: word 100 is 840 (0x0348).
		{ "pdaf_word", "field", "pdaf_2d_block.pd_map_1[100]", "841 (0x0349)",
		  "840 (0x0348)" },
		{ "host_byte", "host bytes", hostByte, "00", "a5" },
		{ "log_line", "log line extra", "pass log, plug-in line 32",
		  "E velqa_format_wbcdata:AWB otp is out of Limit\\n", "" },
		// The second block holds 255 - i: byte 17 is 0xee.
		{ "file_byte", "file", "data/misc/camera/dualcam_cali.bin",
		  "419 bytes, mode 0644, written; byte 17: 0x5a against 0xee",
		  "419 bytes, mode 0644, written" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.plugin);
		const json r = hostJson({ "--plugin", faulty(c.plugin), VELQA_SAMPLE_DUMP }, 1);
		ASSERT_EQ(r["differences"].size(), 1u) << r["differences"].dump(1);
		const json &d = r["differences"][0];
		EXPECT_EQ(d["kind"], c.kind);
		EXPECT_EQ(d["what"], c.what);
		EXPECT_EQ(d["plugin"], c.pluginValue);
		EXPECT_EQ(d["expected"], c.expected);
		EXPECT_EQ(r["conforms"], false);
	}
}

// A file that does not hold its block is a finding on its own, whoever wrote it.
TEST_F(Host, DualCameraFileNotHoldingItsBlockIsAFinding)
{
	const json r = hostJson({ "--plugin", faulty("file_byte"), VELQA_SAMPLE_DUMP }, 1);
	EXPECT_EQ(r["files"][2]["dump"]["plugin_holds_block"], false);
	EXPECT_EQ(r["files"][0]["dump"]["plugin_holds_block"], true);
	EXPECT_EQ(r["findings"], json::array()) << "the module itself is sound";
	EXPECT_EQ(
	        r["plugin_findings"],
	        json::array({ "dual-camera file data/misc/camera/dualcam_cali.bin: not written as "
	                      "the dump says (419 bytes, mode 0644, written)" }));
}

// The verdict shown as the plug-in's is the one in its log, even where the dump says otherwise.
TEST_F(Host, PluginLimitVerdictComesFromItsLog)
{
	const json r = hostJson({ "--plugin", faulty("log_line"), VELQA_SAMPLE_DUMP }, 1);
	EXPECT_EQ(r["white_balance"]["plugin"]["out_of_limit_logged"], true);
	EXPECT_EQ(r["white_balance"]["dump"]["within_limit"], true);
	// The module is sound by the judge; the plug-in's log line is a difference of its own.
	EXPECT_EQ(r["findings"], json::array());
	EXPECT_EQ(r["sound"], true);
	EXPECT_EQ(r["conforms"], false);
}

TEST_F(Host, ModuleFindingsGiveExitStatus1)
{
	const json sample = json::parse(std::ifstream(VELQA_SAMPLE_DESCRIPTION));
	json outOfLimit = sample;
	outOfLimit["white_balance"]["module"]["rg"] = 700; // 32 % above golden
	outOfLimit["autofocus"] = { { "infinity", 300 }, { "macro", 300 }, { "starting", 1 } };
	json rejected = sample;
	rejected["faults"] = { { "lens_shading", "bad_flag" } };

	const json a = hostJson({ build(outOfLimit, "limit") }, 1);
	EXPECT_EQ(a["differences"], json::array());
	std::vector<std::string> failed;
	for (const json &f : a["findings"])
		failed.push_back(f["check"]);
	EXPECT_EQ(failed, (std::vector<std::string>{ "wb_rg", "af_order", "af_stroke" }));
	EXPECT_EQ(a["white_balance"]["plugin"]["out_of_limit_logged"], true);
	EXPECT_EQ(a["autofocus"]["plugin"]["out_of_limit_logged"], true);
	EXPECT_EQ(a["autofocus"]["dump"]["within_limit"], false);

	const json b = hostJson({ build(rejected, "rejected") }, 1);
	EXPECT_EQ(b["differences"], json::array());
	ASSERT_EQ(b["findings"].size(), 1u);
	EXPECT_EQ(b["findings"][0]["detail"], "lens shading: bad flag 0x00");
	EXPECT_TRUE(b["lens_shading"]["plugin"].is_null());
}

// A dump is read as far as it goes; the image then ends there and the blocks are judged one by
// one, by the plug-in and by the tools alike.
TEST_F(Host, ShortDumpIsAShortImageJudgedBlockByBlock)
{
	const json sample = json::parse(std::ifstream(VELQA_SAMPLE_DESCRIPTION));
	struct Case {
		int size;
		int imageBytes;
		int status;
		const char *finding;
	};
	const Case cases[] = {
		{ 4519, 3761, 0, nullptr },
		{ 4518, 3760, 0, nullptr }, // the spare byte is all that is missing
		{ 4517, 3759, 1, "second dual camera: short: the dump ends before the block does" },
		// The first read region whole, the second not begun; shorter is no dump at all.
		{ 3338, 3338, 1, "second dual camera: short: the dump ends before the block does" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.size);
		json description = sample;
		description["truncate_to"] = c.size;
		const std::string dump = build(description, "short" + std::to_string(c.size));
		const json r = hostJson({ dump }, c.status);
		EXPECT_EQ(r["otp_bytes"], c.imageBytes);
		EXPECT_EQ(r["otp_image_short"], c.size < 4519);
		EXPECT_EQ(r["differences"], json::array());
		if (c.finding)
			EXPECT_EQ(r["findings"][0]["detail"], c.finding) << r["findings"].dump(1);
		else
			EXPECT_EQ(r["findings"], json::array());
		EXPECT_EQ(otp({ "inspect", dump }).status, c.status);
	}
}

// Product-name bytes from the dump and control characters in its name: the JSON carries the
// bytes (as the characters of the same numbers, and as hex beside them); the text, for people,
// shows every control character as \xNN, so that no escape sequence reaches a terminal.
TEST_F(Host, ReportsCarryAnyBytesOfTheDumpAndShowControlsEscaped)
{
	const struct {
		std::uint8_t pname[2];
		const char *name, *hex, *shown, *logged, *shownPath;
	} cases[] = {
		{ { 0xff, 0xfe }, "module", "ff fe", "\\xff\\xfe", "\\xff\\xfe", "module.bin" },
		// The log line in JSON as the plug-in wrote it, the control characters JSON escapes.
		{ { 0x1b, 0x07 },
		  "m\x1b]0;owned\x07",
		  "1b 07",
		  "\\x1b\\x07",
		  "\x1b\x07",
		  "m\\x1b]0;owned\\x07.bin" },
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.hex);
		const std::string path =
		        build(json::parse(std::ifstream(VELQA_SAMPLE_DESCRIPTION)), c.name);
		std::vector<char> dump;
		{
			std::ifstream in(path, std::ios::binary);
			dump.assign(std::istreambuf_iterator<char>(in), {});
		}
		// The module information block lies at the start of the EEPROM's first region.
		const otp::Block &info = otp::block(otp::BlockId::ModuleInfo);
		auto *const bytes = reinterpret_cast<std::uint8_t *>(dump.data());
		std::uint8_t *const data = bytes + info.dataOffset;
		data[otp::moduleinfo::kPname] = c.pname[0];
		data[otp::moduleinfo::kPname + 1] = c.pname[1];
		otp::writeBe16(bytes + info.checksumOffset(),
		               otp::blockChecksum(data, info.length));
		std::ofstream(path, std::ios::binary)
		        .write(dump.data(), std::streamsize(dump.size()));

		const json r = hostJson({ path }, 0);
		EXPECT_EQ(r["module_info"]["dump"]["pname_bytes"], c.hex);
		EXPECT_EQ(r["module_info"]["dump"]["pname"], c.shown);
		EXPECT_NE(r["module_info"]["plugin"]["logged"].get<std::string>().find(
		                  std::string("pname:") + c.logged + ","),
		          std::string::npos);

		const fs::path list = dir / "list";
		std::ofstream(list) << path << "\n";
		const struct {
			Result run;
			std::string shows;
		} texts[] = {
			{ host({ path }), std::string("pname ") + c.shown },
			{ host({ "--files-from", list.string() }), c.shownPath },
		};
		for (const auto &t : texts) {
			EXPECT_EQ(t.run.status, 0) << t.run.err;
			for (const char b : t.run.out)
				ASSERT_FALSE((static_cast<unsigned char>(b) < 0x20 && b != '\n') ||
				             b == 0x7f)
				        << t.run.out;
			EXPECT_NE(t.run.out.find(t.shows), std::string::npos) << t.run.out;
		}
	}
}

TEST_F(Host, LensShadingPictureOfAnInvalidBlockIsNotDrawnButReported)
{
	if (!VELQA_HOST_DRAWS)
		GTEST_SKIP() << "this build of velqa-host draws no figures";
	json description = json::parse(std::ifstream(VELQA_SAMPLE_DESCRIPTION));
	description["faults"] = { { "lens_shading", "bad_checksum" } };
	const fs::path png = dir / "lsc.png";
	const Result r = host({ "--lsc-png", png.string(), build(description) });
	EXPECT_EQ(r.status, 1) << r.err;
	EXPECT_FALSE(fs::exists(png));
	EXPECT_NE(r.out.find("picture: not drawn: the plug-in reported no lens shading"),
	          std::string::npos)
	        << r.out;
	EXPECT_NE(r.out.find("required blocks valid: lens shading: bad checksum"),
	          std::string::npos)
	        << r.out;
	EXPECT_NE(r.out.find("result: the plug-in conforms, the module has findings"),
	          std::string::npos);
}

// A bare name is a file in the working directory, never a library found on the search path.
TEST_F(Host, BarePluginNameIsAFileInTheWorkingDirectory)
{
	const fs::path pluginDir = fs::path(VELQA_PLUGIN_PATH).parent_path();
	const std::string name = fs::path(VELQA_PLUGIN_PATH).filename().string();
	const fs::path previous = fs::current_path();
	setenv("LD_LIBRARY_PATH", pluginDir.c_str(), 1);

	const Result elsewhere = host({ "--plugin", name, VELQA_SAMPLE_DUMP });
	EXPECT_EQ(elsewhere.status, 2);
	EXPECT_NE(elsewhere.err.find("./" + name + ": cannot be opened: No such file or directory"),
	          std::string::npos)
	        << elsewhere.err;

	fs::current_path(pluginDir);
	const Result here = host({ "--plugin", name, VELQA_SAMPLE_DUMP });
	fs::current_path(previous);
	unsetenv("LD_LIBRARY_PATH");
	EXPECT_EQ(here.status, 0) << here.err;
	EXPECT_NE(here.out.find("plug-in:     ./" + name), std::string::npos);
}

// A time limit that is no time and a list that is no list of lines are refused before any
// plug-in runs; either would otherwise hang for ever or judge another dump than the one listed.
TEST_F(Host, TimeLimitAndListThatCannotBeMeantAreRefused)
{
	const fs::path list = dir / "list";
	const std::string sample = VELQA_SAMPLE_DUMP;
	std::ofstream(list, std::ios::binary) << sample << '\0' << sample << '\0';
	const struct {
		std::vector<std::string> args;
		const char *words;
	} cases[] = {
		{ { "--timeout", "nan", sample }, "'nan': must be a number above 0" },
		{ { "--timeout", "inf", sample }, "'inf': must be a number above 0" },
		{ { "--timeout", "0", sample }, "'0': must be a number above 0" },
		{ { "--files-from", list.string() }, "line 1 holds a NUL byte" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args[0] + " " + c.args[1]);
		const Result r = host(c.args);
		EXPECT_EQ(r.status, 2);
		EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
		EXPECT_EQ(r.out, "");
	}
}

TEST_F(Host, TemporaryDeviceRootGoesUnlessKept)
{
	const json removed = hostJson({ VELQA_SAMPLE_DUMP }, 0);
	EXPECT_EQ(removed["root_kept"], false);
	EXPECT_FALSE(fs::exists(removed["root"].get<std::string>()));

	const json kept = hostJson({ "--keep-root", VELQA_SAMPLE_DUMP }, 0);
	const fs::path root = kept["root"].get<std::string>();
	EXPECT_EQ(kept["root_kept"], true);
	EXPECT_TRUE(fs::exists(root / "data/misc/pairvu/dualcam_cali.bin"));
	fs::remove_all(root);

	const json given = hostJson({ "--root", (dir / "given").string(), VELQA_SAMPLE_DUMP }, 0);
	EXPECT_EQ(given["root_kept"], true);
	EXPECT_TRUE(fs::exists(dir / "given/data/misc/camera/dualcam_cali.bin"));
}

// A plug-in that loaded and then misbehaved has failed: exit status 1 with the step and the
// cause, nothing on standard output, no device root left behind. A file that cannot be loaded
// as a plug-in at all is unusable input: exit status 2.
TEST_F(Host, MisbehavingPluginFailsAndTheHostGoesOn)
{
	// Cut inside its program headers' segments, as a copy broken off on the way would be.
	const fs::path cut = dir / "cut.so";
	std::ofstream(cut, std::ios::binary) << slurp(VELQA_PLUGIN_PATH).substr(0, 3000);
	const TemporaryDirectory tmp(dir / "tmp");
	struct Case {
		std::string plugin;
		int status;
		const char *message;
	};
	const Case cases[] = {
		{ hostile("ctor_exit"), 1,
		  "failed in loading (the library's constructors): it ended the process with exit "
		  "status 0" },
		{ hostile("open_exit"), 1,
		  "failed in velqa_eeprom_open_lib: it ended the process with exit status 0" },
		{ hostile("bad_pointer"), 1,
		  "failed in velqa_eeprom_open_lib: it returned 0x10, an address that holds no "
		  "readable descriptor" },
		{ hostile("abort"), 1,
		  "failed in velqa_eeprom_open_lib: it was killed by SIGABRT" },
		{ hostile("crash"), 1,
		  "failed in format_calibration_data (slot 1): it was killed by SIGSEGV" },
		{ hostile("loop"), 1,
		  "failed in format_calibration_data (slot 1): it did not return within the time "
		  "limit of 1 s" },
		{ hostile("stop"), 1,
		  "failed in format_calibration_data (slot 1): it was stopped by SIGSTOP" },
		// Its group is its own: the host lives to say so.
		{ hostile("kill_group"), 1,
		  "failed in format_calibration_data (slot 1): it was killed by SIGKILL" },
		{ hostile("map_steps"), 1,
		  "failed in its descriptor: map 0 map_step_count 81 is more than the 80 steps a "
		  "map "
		  "holds" },
		{ hostile("data_entry"), 2,
		  "not a calibration plug-in: velqa_eeprom_open_lib is data, not a function" },
		{ cut.string(), 2,
		  "cut.so: cannot be loaded: the file is cut short: its segments need " },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.plugin);
		const Result r = host(
		        { "--json", "--timeout", "1", "--plugin", c.plugin, VELQA_SAMPLE_DUMP });
		EXPECT_EQ(r.status, c.status);
		EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
		EXPECT_EQ(r.out, "");
		EXPECT_TRUE(tmp.empty());
	}
}

// Everything a plug-in does differently from the project's, in its descriptor, its record, its
// files and its streams, is a difference of its own, and the only one.
TEST_F(Host, PluginDifferingInOneRespectIsNamedThere)
{
	struct Case {
		const char *plugin;
		const char *kind;
		std::vector<std::string> what;
		const char *pluginValue; // of the first difference
		const char *expected;
	};
	const Case cases[] = {
		{ "no_power_steps",
		  "descriptor",
		  { "power_up_steps[0].step_type", "power_up_steps[0].step_value",
		    "power_up_steps[0].config_value", "power_up_count",
		    "power_down_steps[0].step_type", "power_down_steps[0].step_value",
		    "power_down_count" },
		  "0",
		  "2" },
		{ "i2c_speed_7", "descriptor", { "i2c_speed_code" }, "7", "3" },
		{ "null_util_slots",
		  "descriptor",
		  { "entry slot 2", "entry slot 3", "entry slot 4" },
		  "null",
		  "eeprom_autofocus_calibration in libvistra_eeprom_util.so" },
		{ "power_value", "descriptor", { "power_up_steps[0].step_value" }, "0", "1" },
		{ "power_delay", "descriptor", { "power_up_steps[0].delay" }, "1000", "0" },
		{ "map_delay", "descriptor", { "eeprom_maps[0].map_steps[1].delay" }, "2", "1" },
		{ "map_data_type",
		  "descriptor",
		  { "eeprom_maps[0].map_steps[0].data_type" },
		  "2",
		  "1" },
		{ "slot_5",
		  "descriptor",
		  { "entry slot 5" },
		  "velqa_get_raw_data in the plug-in",
		  "null" },
		// The record's byte fields are the plug-in's to write, so they are fields, not the
		// host's bytes.
		{ "byte_fields",
		  "field",
		  { "lsc_tables[2].host_reserved", "pdaf_2d_block.cleared_0",
		    "pdaf_2d_block.cleared_1" },
		  "a5 5a",
		  "a5 a5" },
		// Both sides wrote the file, with the same bytes: its mode still counts.
		{ "file_mode",
		  "file",
		  { "data/misc/pairvu/dualcam_cali.bin" },
		  "419 bytes, mode 0600, written",
		  "419 bytes, mode 0644, written" },
		{ "fd_left_open",
		  "file",
		  { "file descriptor left open: data/misc/pairvu/dualcam_cali.bin" },
		  "open after the entries returned",
		  "closed" },
		{ "flood",
		  "output",
		  { "standard output in velqa_eeprom_open_lib" },
		  "1048576 bytes: \"xxxxxxxx",
		  "nothing" },
		{ "printf",
		  "output",
		  { "standard output in get_calibration_items (slot 0)" },
		  "24 bytes: \"calibration items ready\n\"",
		  "nothing" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.plugin);
		const json r = hostJson({ "--plugin", hostile(c.plugin), VELQA_SAMPLE_DUMP }, 1);
		std::vector<std::string> what;
		for (const json &d : r["differences"]) {
			EXPECT_EQ(d["kind"], c.kind) << d.dump();
			what.push_back(d["what"]);
		}
		EXPECT_EQ(what, c.what);
		ASSERT_FALSE(r["differences"].empty());
		EXPECT_EQ(r["differences"][0]["plugin"].get<std::string>().rfind(c.pluginValue, 0),
		          0u)
		        << r["differences"][0]["plugin"];
		EXPECT_EQ(r["differences"][0]["expected"], c.expected);
		EXPECT_EQ(r["findings"], json::array());
	}
}

// A grandchild in a session of its own, holding every pipe the host gave the plug-in: the host
// neither waits for it nor leaves it running.
TEST_F(Host, ProcessesThePluginLeavesAreEnded)
{
	const fs::path root = dir / "root";
	const json r = hostJson(
	        { "--root", root.string(), "--plugin", hostile("orphan"), VELQA_SAMPLE_DUMP }, 1);
	EXPECT_EQ(r["differences"], json::parse(R"([{"kind": "process",
	                           "what": "processes left running after the entries returned",
	                           "plugin": "1, ended by the host", "expected": "none"}])"));
	int pid = 0;
	std::ifstream(root / "orphan.pid") >> pid;
	ASSERT_GT(pid, 0);
	// Gone, or ended and waiting for a parent that may never reap it (the host can be no
	// subreaper under qemu-user, and a container's first process may reap nothing).
	const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
	const std::size_t close = stat.rfind(')');
	const char state = close == std::string::npos ? 'X' : stat.at(close + 2);
	EXPECT_TRUE(state == 'Z' || state == 'X') << stat;
}

// A signal that ends the host while a plug-in runs takes the plug-in's process and the temporary
// device root with it.
TEST_F(Host, EndingSignalRemovesTheDeviceRoot)
{
	const TemporaryDirectory tmp(dir / "tmp");
	for (const char *signal : { "INT", "TERM", "HUP", "QUIT", "USR1", "USR2", "ALRM" }) {
		SCOPED_TRACE(signal);
		std::vector<std::string> args = { "-s", signal, "1" };
		if (std::string(VELQA_EMULATOR).size())
			args.push_back(VELQA_EMULATOR);
		args.insert(args.end(), { VELQA_HOST_BIN, "--timeout", "60", "--plugin",
		                          hostile("loop"), VELQA_SAMPLE_DUMP });
		RunOptions native;
		native.native = true;
		const Result r = runTool(dir, "/usr/bin/timeout", args, native);
		EXPECT_EQ(r.status, 124) << r.err;
		EXPECT_TRUE(tmp.empty());
	}
}

// A corpus run makes and removes a device root a dump: a signal at any moment of it, between
// making a root and knowing it, or while removing one, leaves none behind. The signals are
// spread over the time a whole run takes here.
TEST_F(Host, EndingSignalAtAnyMomentOfACorpusRunLeavesNoDeviceRoot)
{
	const TemporaryDirectory tmp(dir / "tmp");
	const fs::path corpus = dir / "corpus";
	fs::create_directories(corpus);
	for (int i = 0; i < 100; ++i)
		fs::copy_file(VELQA_SAMPLE_DUMP, corpus / ("m" + std::to_string(i) + ".bin"));
	RunOptions native;
	native.native = true;
	const auto run = [&](std::vector<std::string> args) {
		if (std::string(VELQA_EMULATOR).size())
			args.push_back(VELQA_EMULATOR);
		args.insert(args.end(), { VELQA_HOST_BIN, "--corpus", corpus.string() });
		return runTool(dir, "/usr/bin/timeout", args, native);
	};
	const auto timed = [&](std::vector<std::string> args, Result &r) {
		const auto begun = std::chrono::steady_clock::now();
		r = run(std::move(args));
		return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun)
		        .count();
	};
	Result first;
	// The shortest whole run seen: a machine busy with other tests makes some runs longer,
	// and a signal timed by a longer one would come after a shorter run had ended.
	double whole = timed({ "60" }, first);
	ASSERT_EQ(first.status, 0);

	const char *const signals[] = { "INT", "TERM", "HUP" };
	int ended = 0;
	for (int i = 0; i < 24; ++i) {
		const std::string after = std::to_string(whole * (i + 1) / 25);
		SCOPED_TRACE(std::string(signals[i % 3]) + " after " + after + " s");
		Result r;
		const double took = timed({ "-s", signals[i % 3], after }, r);
		ended += r.status == 124;
		if (r.status == 0)
			whole = std::min(whole, took);
		std::string left;
		for (const auto &e : fs::directory_iterator(dir / "tmp"))
			left += e.path().filename().string() + " ";
		EXPECT_EQ(left, "");
		fs::remove_all(dir / "tmp");
		fs::create_directories(dir / "tmp");
	}
	// The start of a run takes part of its time, so some signals come before the first root.
	EXPECT_GE(ended, 12) << "most runs ended before the signal came";
}

} // namespace
} // namespace velqa::test
