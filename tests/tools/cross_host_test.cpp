// The workstation's velqa-host judging the 32-bit ARM build of the plug-in, the one that ships:
// its process is the armhf velqa-host-child under qemu-arm, its record converted from the ARM
// layout, and the reference run natively. Runs once the arm32 build exists (scripts/test.sh
// builds it before running these); until then each test is skipped and says why.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/scratch_dir.h"
#include "tests/tools/tool_runner.h"

namespace velqa::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The arm32 preset's build tree; VELQA_ARM32_BUILD points elsewhere.
fs::path arm32Build()
{
	const char *dir = std::getenv("VELQA_ARM32_BUILD");
	return dir ? fs::path(dir) : fs::path(VELQA_ARM_BUILD);
}

class CrossHost : public testing::Test {
protected:
	void SetUp() override
	{
		if (fs::exists(helper()) && fs::exists(plugin("vistra_velqa_eeprom")))
			return;
		// scripts/test.sh sets this once the arm32 build is there: a missing piece then
		// is a failure, not a skip.
		if (std::getenv("VELQA_REQUIRE_ARM32"))
			FAIL() << "no arm32 build at " << arm32Build();
		GTEST_SKIP() << "no arm32 build at " << arm32Build()
		             << " (cmake --preset arm32 && cmake --build --preset arm32)";
	}

	fs::path helper() const { return arm32Build() / "bin" / "velqa-host-child"; }
	std::string plugin(const std::string &name) const
	{
		return (arm32Build() / "lib" / ("lib" + name + ".so")).string();
	}
	Result host(const std::string &plugin, std::vector<std::string> args)
	{
		const std::vector<std::string> head = { "--plugin", plugin, "--arm-helper",
			                                helper().string() };
		args.insert(args.begin(), head.begin(), head.end());
		return runTool(scratch_.path(), VELQA_HOST_BIN, args);
	}

	TempDir scratch_;
};

// The shipped build conforms bit for bit on the sample, and the report says where it ran.
TEST_F(CrossHost, ArmPluginConformsOnTheSample)
{
	const Result r = host(plugin("vistra_velqa_eeprom"), { "--json", VELQA_SAMPLE_DUMP });
	ASSERT_EQ(r.status, 0) << r.err << r.out.substr(0, 2000);
	const json report = json::parse(r.out);
	EXPECT_EQ(report["differences"], json::array());
	EXPECT_EQ(report["conforms"], true);
	EXPECT_NE(report.dump().find("32-bit ARM, under "), std::string::npos);
}

// A fault of the ARM build is found where it is, in the ARM layout's numbering; a crash in the
// emulated process is the plug-in's failure.
TEST_F(CrossHost, ArmFaultsAreFoundAtTheirPlace)
{
	struct Case {
		const char *plugin;
		int status;
		const char *stream; // "out" or "err"
		const char *text;
	};
	const Case cases[] = {
		{ "velqa_faulty_wb_slot", 1, "out", "field: r_over_g[7]\n    plug-in:  0.5273705" },
		// Byte 419 on the 32-bit target (423 on a 64-bit host's own record).
		{ "velqa_faulty_host_byte", 1, "out", "host bytes: host-owned byte 419\n" },
		{ "velqa_hostile_crash", 1, "err",
		  "failed in format_calibration_data (slot 1): it was killed by SIGSEGV" },
		{ "velqa_hostile_ctor_exit", 1, "err", "failed in loading" },
	};
	for (const Case &c : cases) {
		const Result r = host(plugin(c.plugin), { VELQA_SAMPLE_DUMP });
		EXPECT_EQ(r.status, c.status) << c.plugin << "\n" << r.err;
		const std::string &text = std::string(c.stream) == "out" ? r.out : r.err;
		EXPECT_NE(text.find(c.text), std::string::npos) << c.plugin << "\n" << text;
	}
}

// Every test plug-in of the arm32 build is judged as its native build is: the same status and
// the same differences, or the same failure up to what qemu itself writes. (The host byte's
// number is the ARM layout's, checked above.)
TEST_F(CrossHost, EveryTestPluginIsJudgedAsItsNativeBuild)
{
	int compared = 0;
	for (const fs::directory_entry &e : fs::directory_iterator(arm32Build() / "lib")) {
		const std::string name = e.path().filename().string();
		if ((name.rfind("libvelqa_hostile_", 0) != 0 &&
		     name.rfind("libvelqa_faulty_", 0) != 0) ||
		    name == "libvelqa_faulty_host_byte.so")
			continue;
		const std::vector<std::string> args = { "--json", "--timeout", "2",
			                                VELQA_SAMPLE_DUMP };
		const Result cross = host(e.path().string(), args);
		std::vector<std::string> nativeArgs = {
			"--plugin", (fs::path(VELQA_NATIVE_LIB_DIR) / name).string()
		};
		nativeArgs.insert(nativeArgs.end(), args.begin(), args.end());
		const Result native = runTool(scratch_.path(), VELQA_HOST_BIN, nativeArgs);
		EXPECT_EQ(cross.status, native.status) << name << "\n" << cross.err;
		if (!native.out.empty() && !cross.out.empty()) {
			EXPECT_EQ(json::parse(cross.out)["differences"],
			          json::parse(native.out)["differences"])
			        << name;
		} else {
			// "PATH: the plug-in failed in STEP: CAUSE; it wrote to standard error: ..."
			const auto words = [](const std::string &err) {
				const std::size_t from = err.find(".so: "),
				                  to = std::min(err.find("; it wrote"),
				                                err.find('\n'));
				return from == std::string::npos ? err
				                                 : err.substr(from, to - from);
			};
			EXPECT_EQ(words(cross.err), words(native.err)) << name;
		}
		++compared;
	}
	EXPECT_GT(compared, 20);
}

// Without qemu-arm or the helper the run cannot start: the input is unusable, and the message
// names the option that points at the missing piece.
TEST_F(CrossHost, MissingQemuOrHelperNamesItsOption)
{
	const std::string shipped = plugin("vistra_velqa_eeprom");
	const Result noQemu = runTool(scratch_.path(), VELQA_HOST_BIN,
	                              { "--plugin", shipped, "--arm-helper", helper().string(),
	                                "--qemu", "no-such-qemu-arm", VELQA_SAMPLE_DUMP });
	EXPECT_EQ(noQemu.status, 2);
	EXPECT_NE(noQemu.err.find("no-such-qemu-arm: not found"), std::string::npos) << noQemu.err;
	EXPECT_NE(noQemu.err.find("--qemu"), std::string::npos) << noQemu.err;

	// A helper that is missing, of this machine, or an ARM program that never speaks.
	const std::pair<std::string, const char *> helpers[] = {
		{ (scratch_.path() / "missing-child").string(), "--arm-helper" },
		{ VELQA_HOST_BIN, "is no 32-bit ARM program; --arm-helper" },
		{ (arm32Build() / "bin" / "velqa-otp").string(),
		  "the plug-in's process did not start" },
	};
	for (const auto &[notHelper, message] : helpers) {
		const Result r = runTool(
		        scratch_.path(), VELQA_HOST_BIN,
		        { "--plugin", shipped, "--arm-helper", notHelper, VELQA_SAMPLE_DUMP });
		EXPECT_EQ(r.status, 2) << notHelper << "\n" << r.err;
		EXPECT_NE(r.err.find(message), std::string::npos) << notHelper << "\n" << r.err;
	}
}

} // namespace
} // namespace velqa::test
