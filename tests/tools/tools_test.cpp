// velqa-otp and velqa-host run as a person runs them: as programs, on files.

#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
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

class Tools : public testing::Test {
protected:
	Result run(const char *tool, const std::vector<std::string> &args)
	{
		return runTool(dir, tool, args);
	}

	Result otp(const std::vector<std::string> &args) { return run(VELQA_OTP_BIN, args); }
	Result host(const std::vector<std::string> &args) { return run(VELQA_HOST_BIN, args); }

	// Writes a description and builds its dump.
	std::string build(const json &description, const std::string &name = "module")
	{
		const fs::path desc = dir / (name + ".json"), dump = dir / (name + ".bin");
		std::ofstream(desc) << description.dump();
		const Result r = otp({ "build", desc.string(), "-o", dump.string() });
		EXPECT_EQ(r.status, 0) << r.err;
		return dump.string();
	}

	json hostJson(const std::string &dump, int status = 0)
	{
		const Result r = host({ "--json", "--root", (dir / "root").string(), dump });
		EXPECT_EQ(r.status, status) << r.err;
		return json::parse(r.out);
	}

	TempDir scratch_;
	const fs::path dir = scratch_.path();
};

// A module whose every value is known by hand.
json knownModule()
{
	return json::parse(R"({
		"module_info": { "mid": 9, "pname": "KM", "version": 3, "date": [26, 1, 2],
				 "addr": [1, 2, 3, 4, 5, 6], "id": [8, 7, 6, 5, 4, 3, 2, 1], "flag": [0, 1, 2] },
		"white_balance": { "module": { "rg": 540, "bg": 436, "gbgr": 1 },
				   "golden": { "rg": 530, "bg": 512, "gbgr": 1000 } },
		"autofocus": { "infinity": -5, "macro": 1500, "starting": 77 },
		"lens_shading": { "vignetting": { "centre": 1000, "corner": 2000, "plane_scale": [1, 1.5, 2, 0.5] } },
		"pdaf": { "headers": [4660, 2, 3], "trailers": [7, 8, 65535] },
		"dual_camera_first": { "start": 0, "step": 1 },
		"dual_camera_second": { "start": 200, "step": 3 }
	})");
}

float f32(const json &j)
{
	return j.get<float>();
}

TEST_F(Tools, BuildThenHostReportsTheDescription)
{
	const json r = hostJson(build(knownModule()));
	EXPECT_EQ(r["differences"], json::array());
	EXPECT_EQ(r["findings"], json::array());

	EXPECT_EQ(
	        r["items"]["plugin"],
	        json::parse(
	                R"({"is_insensor":0,"is_afc":1,"is_wbc":1,"is_lsc":1,"is_dpc":1,"is_ois":0,"is_dual":0})"));
	const json &mi = r["module_info"]["dump"];
	EXPECT_EQ(mi["mid"], 9);
	EXPECT_EQ(mi["pname"], "KM");
	EXPECT_EQ(mi["date"], "26/1/2");
	EXPECT_EQ(mi["id"], "08 07 06 05 04 03 02 01");
	EXPECT_NE(r["module_info"]["plugin"]["logged"].get<std::string>().find("mid:9, pname:KM"),
	          std::string::npos);

	// Six distinct codes; every slot holds the module's ratio, written out by hand.
	const json &wb = r["white_balance"]["plugin"];
	ASSERT_EQ(wb["r_over_g"].size(), 16u);
	ASSERT_EQ(wb["b_over_g"].size(), 16u);
	for (int i = 0; i < 16; ++i) {
		SCOPED_TRACE(i);
		EXPECT_EQ(std::bit_cast<std::uint32_t>(f32(wb["r_over_g"][i])),
		          std::bit_cast<std::uint32_t>(0x1.0e038p-1f)); // code 540
		EXPECT_EQ(std::bit_cast<std::uint32_t>(f32(wb["b_over_g"][i])),
		          std::bit_cast<std::uint32_t>(0x1.b3ecfcp-2f)); // code 436
	}
	EXPECT_EQ(f32(wb["gr_over_gb"]), 2046.0f); // 1 / ratio of code 1
	EXPECT_EQ(wb["out_of_limit_logged"], false);
	const json &wbDump = r["white_balance"]["dump"];
	EXPECT_EQ(wbDump["within_limit"], true);
	EXPECT_EQ(wbDump["golden"]["r_over_g"]["code"], 530);
	EXPECT_EQ(wbDump["golden"]["gb_over_gr"]["code"], 1000);
	EXPECT_EQ(wbDump["module"]["gb_over_gr"]["code"], 1);
	EXPECT_EQ(wbDump["module"]["r_over_g"]["bits"], "0x3f0701c0"); // code 540
	EXPECT_EQ(wb["gr_over_gb_bits"], "0x44ffc000");                // 2046

	const json &af = r["autofocus"]["plugin"];
	EXPECT_EQ(af["macro_dac"], 1023);
	EXPECT_EQ(af["infinity_dac"], 0);
	EXPECT_EQ(af["starting_dac"], 77);
	EXPECT_EQ(r["autofocus"]["dump"]["macro"], 1500);
	EXPECT_EQ(r["autofocus"]["dump"]["infinity"], -5);

	const json &ls = r["lens_shading"]["plugin"];
	EXPECT_EQ(ls["mesh_points"], 221);
	EXPECT_EQ(ls["tables_identical"], true);
	const double scale[4] = { 1, 1.5, 2, 0.5 };
	for (int k = 0; k < 4; ++k) {
		EXPECT_EQ(ls["planes"][k]["centre"].get<double>(), 1000 * scale[k]) << k;
		EXPECT_EQ(ls["planes"][k]["corners"][3].get<double>(), 2000 * scale[k]) << k;
		EXPECT_EQ(ls["planes"][k]["min"].get<double>(), 1000 * scale[k]) << k;
	}

	EXPECT_EQ(r["pdaf"]["plugin"]["headers"], json::parse("[4660, 2, 3]"));
	EXPECT_EQ(r["pdaf"]["plugin"]["trailers"], json::parse("[7, 8, 65535]"));

	const fs::path root = dir / "root";
	const std::string first = slurp(root / "data/misc/pairvu/dualcam_cali.bin");
	const std::string second = slurp(root / "data/misc/camera/dualcam_cali.bin");
	ASSERT_EQ(first.size(), 419u);
	ASSERT_EQ(second.size(), 419u);
	for (std::size_t i = 0; i < 419; ++i) {
		ASSERT_EQ(std::uint8_t(first[i]), std::uint8_t(i)) << i;
		ASSERT_EQ(std::uint8_t(second[i]), std::uint8_t(200 + 3 * i)) << i;
	}
	EXPECT_EQ(slurp(root / "data/misc/pairvu/dualcam_flag.bin"), std::string("\x10\x00", 2));
	for (const json &f : r["files"])
		EXPECT_EQ(f["plugin"]["mode"], "0644") << f["path"];
}

TEST_F(Tools, SampleModuleRunsAndDrawsItsFigure)
{
	// The drawing itself is tested in the figure tests; here the program writes it as asked.
	for (const char *name : { "lsc.png", "lsc.svg" }) {
		SCOPED_TRACE(name);
		const fs::path figure = dir / name;
		const Result r = host({ "--root", (dir / "root").string(), "--lsc-png",
		                        figure.string(), VELQA_SAMPLE_DUMP });
		if (!VELQA_FIGURES) {
			EXPECT_EQ(r.status, 2);
			EXPECT_NE(r.err.find("draws no figures"), std::string::npos) << r.err;
			continue;
		}
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_NE(r.out.find("is_afc=1 is_wbc=1 is_lsc=1 is_dpc=1"), std::string::npos)
		        << r.out;
	}
	if (VELQA_FIGURES) {
		EXPECT_EQ(slurp(dir / "lsc.png").substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
		EXPECT_NE(slurp(dir / "lsc.svg").find("<title>Lens shading of velqa_sample.bin"),
		          std::string::npos);
	}
	EXPECT_EQ(otp({ "check", VELQA_SAMPLE_DUMP }).status, 0);
}

TEST_F(Tools, CorruptedBlockIsAbsentAndNamed)
{
	json description = knownModule();
	description["faults"] = { { "white_balance", "bad_checksum" },
		                  { "pdaf", "swapped_checksum" } };
	const std::string dump = build(description);

	const json r = hostJson(dump, 1);
	EXPECT_EQ(r["items"]["plugin"]["is_wbc"], 0);
	EXPECT_EQ(r["items"]["plugin"]["is_dpc"], 0);
	EXPECT_EQ(r["items"]["plugin"]["is_afc"], 1);
	EXPECT_TRUE(r["white_balance"]["plugin"].is_null());
	EXPECT_EQ(r["differences"], json::array());
	ASSERT_EQ(r["findings"].size(), 1u);
	EXPECT_EQ(r["findings"][0]["check"], "blocks");
	const std::string detail = r["findings"][0]["detail"];
	EXPECT_EQ(detail.rfind("white balance: bad checksum: stored 0x", 0), 0u) << detail;
	EXPECT_NE(detail.find("; 2D PDAF: checksum bytes swapped: stored 0x"), std::string::npos)
	        << detail;

	const Result inspect = otp({ "inspect", dump });
	EXPECT_EQ(inspect.status, 1);
	EXPECT_NE(inspect.out.find("white balance"), std::string::npos);
	EXPECT_NE(inspect.out.find("bad checksum"), std::string::npos);
	EXPECT_NE(inspect.out.find("checksum bytes swapped: stored 0x"), std::string::npos);

	const Result js = otp({ "inspect", "--json", dump });
	const json blocks = json::parse(js.out)["dumps"][0]["blocks"];
	EXPECT_EQ(blocks[1]["verdict"], "bad_checksum");
	EXPECT_EQ(blocks[4]["verdict"], "swapped_checksum");
	EXPECT_EQ(blocks[0]["verdict"], "valid");
}

TEST_F(Tools, InspectManyDumpsGivesOneLineEachAndATotal)
{
	const std::string good = build(knownModule(), "good");
	json broken = knownModule();
	broken["faults"] = { { "aec", "bad_flag" } };
	const std::string bad = build(broken, "bad");
	const Result r = otp({ "inspect", good, bad, good });
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.out.find("good.bin: 8/8 blocks valid\n"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("bad.bin: 7/8 blocks valid; invalid: AEC (bad flag)"),
	          std::string::npos)
	        << r.out;
	EXPECT_NE(r.out.find("total: 3 dumps, 2 all valid, 1 with invalid blocks"),
	          std::string::npos)
	        << r.out;
}

TEST_F(Tools, CheckJudgesTheValues)
{
	json description = knownModule();
	description["white_balance"]["module"]["rg"] = 600; // 17.2 % off golden
	description["white_balance"]["golden"]["rg"] = 512;
	description["autofocus"] = { { "infinity", 300 }, { "macro", 300 } };
	// Gains highest at the centre: the planes were stored upside down in value.
	description["lens_shading"] = { { "vignetting",
		                          { { "centre", 3000 }, { "corner", 1000 } } } };
	const Result r = otp({ "check", "--json", build(description) });
	EXPECT_EQ(r.status, 1);
	std::map<std::string, std::string> results;
	const json report = json::parse(r.out);
	for (const json &c : report["dumps"][0]["checks"])
		results[c["check"].get<std::string>()] = c["result"].get<std::string>();
	EXPECT_EQ(results["wb_rg"], "fail");
	EXPECT_EQ(results["wb_bg"], "warn"); // 14.9 %, close to the limit
	EXPECT_EQ(results["af_order"], "fail");
	EXPECT_EQ(results["lsc_centre_below_corners"], "fail");
	EXPECT_EQ(results["lsc_proportion"], "pass");
	EXPECT_EQ(report["dumps"][0]["verdict"], "fail");
}

TEST_F(Tools, CheckSeesATransposedGrid)
{
	// A 13 x 17 profile stored as if it were 17 x 13.
	json description = knownModule();
	description["lens_shading"] = {
		{ "vignetting", { { "centre", 1000 }, { "corner", 3000 }, { "grid", { 13, 17 } } } }
	};
	const Result r = otp({ "check", build(description) });
	EXPECT_NE(r.out.find("warn  lens-shading grid not transposed"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("plane 0 reads better as 13 x 17"), std::string::npos) << r.out;
}

TEST_F(Tools, DiffNamesWhatChanged)
{
	const std::string a = build(knownModule(), "a");
	json changed = knownModule();
	changed["autofocus"]["macro"] = 900;
	const std::string b = build(changed, "b");

	const Result same = otp({ "diff", a, a });
	EXPECT_EQ(same.status, 0);
	EXPECT_EQ(same.out, "no difference in any field\n");
	const Result r = otp({ "diff", a, b });
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.out.find("autofocus macro"), std::string::npos);
	EXPECT_NE(r.out.find("1500 -> 900"), std::string::npos);
	EXPECT_EQ(r.out.find("white balance"), std::string::npos) << r.out;
}

TEST_F(Tools, BadInputGivesAMessageAndExitCode2)
{
	const fs::path root = dir / "root";
	const std::string good = build(knownModule(), "good");
	std::ofstream(dir / "bad.json") << R"({"autofocus": {"macro": "far"}})";
	std::ofstream(dir / "unknown.json") << R"({"lens_shading": {"planes": [[1, 2]]}})";
	std::ofstream(dir / "notjson.json") << "{ nope";
	fs::create_directories(dir / "alone");
	fs::copy_file(VELQA_PLUGIN_PATH, dir / "alone/libvistra_velqa_eeprom.so");
	// Inputs that the run must not overwrite: the dump named as the figure, and a dump that
	// lies where the plug-in writes its first dual-camera file.
	const std::string figureDump = (dir / "dump.png").string();
	fs::copy_file(good, figureDump);
	const fs::path inRoot = dir / "dual_root/data/misc/pairvu/dualcam_cali.bin";
	fs::create_directories(inRoot.parent_path());
	fs::copy_file(good, inRoot);
	// A device root whose data/misc is a link to a directory outside it.
	fs::create_directories(dir / "linked_root/data");
	fs::create_directories(dir / "elsewhere");
	fs::create_directory_symlink(dir / "elsewhere", dir / "linked_root/data/misc");
	ASSERT_EQ(mkfifo((dir / "fifo.so").c_str(), 0600), 0);

	struct Case {
		const char *name;
		bool isHost;
		std::vector<std::string> args;
		std::string message;
	};
	const Case cases[] = {
		{ "missing dump",
		  true,
		  { (dir / "nothing.bin").string() },
		  "nothing.bin: cannot be opened" },
		{ "not a plug-in",
		  true,
		  { "--plugin", VELQA_UTIL_PATH, good },
		  "not a calibration plug-in: no velqa_eeprom_open_lib" },
		{ "not a shared library",
		  true,
		  { "--plugin", (dir / "bad.json").string(), good },
		  "cannot be loaded: " },
		{ "utility library missing",
		  true,
		  { "--plugin", (dir / "alone/libvistra_velqa_eeprom.so").string(), good },
		  "libvistra_eeprom_util.so" },
		{ "plug-in that is a FIFO",
		  true,
		  { "--plugin", (dir / "fifo.so").string(), good },
		  "fifo.so: is not a regular file, not a plug-in" },
		{ "plug-in that is a directory",
		  true,
		  { "--plugin", (dir / "alone").string(), good },
		  "alone: is a directory, not a plug-in" },
		{ "figure over the dump",
		  true,
		  { "--lsc-png", figureDump, figureDump },
		  "dump.png: is an input of this run" },
		{ "dump where the plug-in writes",
		  true,
		  { "--root", (dir / "dual_root").string(), inRoot.string() },
		  "dualcam_cali.bin: is the plug-in's file data/misc/pairvu/dualcam_cali.bin" },
		{ "link inside the device root",
		  true,
		  { "--root", (dir / "linked_root").string(), good },
		  "linked_root/data/misc: is a symbolic link; the plug-in's files would be written "
		  "where it points" },
		{ "unwritable figure",
		  true,
		  { "--root", root.string(), "--lsc-png", (dir / "no/such/dir.png").string(),
		    good },
		  VELQA_FIGURES ? "dir.png: cannot create a temporary file" : "draws no figures" },
		{ "figure of an unknown kind",
		  true,
		  { "--lsc-png", (dir / "lsc.jpg").string(), good },
		  "lsc.jpg: a figure is written as .png, .svg or .pdf" },
		{ "unknown figure scale",
		  true,
		  { "--lsc-png", (dir / "lsc.png").string(), "--lsc-scale", "log", good },
		  "--lsc-scale: 'log': must be shared, plane or falloff" },
		{ "three plane names",
		  true,
		  { "--lsc-png", (dir / "lsc.png").string(), "--plane-names", "R,G,B", good },
		  "--plane-names R,G,B: must be four names" },
		// Empty names would be taken for the option left out, and ignored.
		{ "empty figure name",
		  true,
		  { "--lsc-png", "", good },
		  "an empty name names no file" },
		{ "empty plane names",
		  true,
		  { "--lsc-png", (dir / "lsc.png").string(), "--plane-names", "", good },
		  "--plane-names: an empty name names no plane" },
		{ "empty device root",
		  true,
		  { "--root", "", good },
		  "--root: an empty name names no directory" },
		{ "empty dump name", true, { "" }, "dump: an empty name names no file" },
		{ "empty list name", true, { "--files-from", "" }, "an empty name names no file" },
		{ "plane names counted in bytes",
		  true,
		  { "--lsc-png", (dir / "lsc.png").string(), "--plane-names",
		    "R,Gr,Gb," + std::string(23, 'x') + "\xc3\xa9", good },
		  "must be four names of 1 to 24 bytes" },
		{ "bad grid",
		  true,
		  { "--grid", "10x10", good },
		  "must be COLSxROWS with 221 points" },
		{ "malformed field",
		  false,
		  { "build", (dir / "bad.json").string(), "-o", (dir / "x.bin").string() },
		  "description.autofocus.macro: must be a whole number" },
		{ "wrong count",
		  false,
		  { "build", (dir / "unknown.json").string(), "-o", (dir / "x.bin").string() },
		  "description.lens_shading.planes: must hold 4 planes" },
		{ "not JSON",
		  false,
		  { "build", (dir / "notjson.json").string(), "-o", (dir / "x.bin").string() },
		  "not JSON" },
		{ "unreadable dump",
		  false,
		  { "inspect", (dir / "nothing.bin").string() },
		  "nothing.bin: cannot be opened" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		const Result r = c.isHost ? host(c.args) : otp(c.args);
		EXPECT_EQ(r.status, 2);
		EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
		EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
	}
	EXPECT_EQ(slurp(figureDump), slurp(good));
	EXPECT_EQ(slurp(inRoot), slurp(good));
	EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));

	// No temporary directory to make the device root in: its name and what to do.
	const char *tmpdir = std::getenv("TMPDIR");
	const std::string saved = tmpdir ? tmpdir : "";
	setenv("TMPDIR", (dir / "no-such-tmp").c_str(), 1);
	const Result noTmp = host({ good });
	tmpdir ? setenv("TMPDIR", saved.c_str(), 1) : unsetenv("TMPDIR");
	EXPECT_EQ(noTmp.status, 2);
	EXPECT_NE(noTmp.err.find("no-such-tmp: No such file or directory; name a device root "
	                         "with --root"),
	          std::string::npos)
	        << noTmp.err;
}

TEST_F(Tools, ReportThatCannotBeWrittenIsAFailure)
{
	if (!fs::exists("/dev/full"))
		GTEST_SKIP() << "no /dev/full on this machine";
	const std::string good = build(knownModule(), "good");
	RunOptions full;
	full.output = "/dev/full";
	const struct {
		const char *tool;
		std::vector<std::string> args;
	} cases[] = {
		{ VELQA_HOST_BIN, { good } },         { VELQA_HOST_BIN, { "--json", good } },
		{ VELQA_OTP_BIN, { "check", good } }, { VELQA_OTP_BIN, { "diff", good, good } },
		{ VELQA_OTP_BIN, { "lot", good } },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args.front());
		const Result r = runTool(dir, c.tool, c.args, full);
		EXPECT_EQ(r.status, 2);
		EXPECT_NE(r.err.find("standard output: write failed"), std::string::npos) << r.err;
	}
}

} // namespace
} // namespace velqa::test
