// A partial written by the 32-bit ARM build of velqa-otp, under qemu-arm, read by this machine's:
// the same bytes as this machine's own partial of the same dumps, and one shard from each
// machine merged into what one run gives. Runs once the arm32 build exists (scripts/test.sh
// builds it before running these); until then it is skipped and says why.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/scratch_dir.h"
#include "tests/tools/tool_runner.h"

namespace velqa::test {
namespace {

namespace fs = std::filesystem;

fs::path arm32Otp()
{
	const char *dir = std::getenv("VELQA_ARM32_BUILD");
	return (dir ? fs::path(dir) : fs::path(VELQA_ARM_BUILD)) / "bin" / "velqa-otp";
}

class CrossPartial : public testing::Test {
protected:
	void SetUp() override
	{
		if (fs::exists(arm32Otp()) && std::string(VELQA_QEMU_ARM).size())
			return;
		if (std::getenv("VELQA_REQUIRE_ARM32"))
			FAIL() << "no arm32 velqa-otp at " << arm32Otp() << " or no qemu-arm";
		GTEST_SKIP() << "no arm32 velqa-otp at " << arm32Otp()
		             << " (cmake --preset arm32 && cmake --build --preset arm32) or no "
		                "qemu-arm";
	}

	Result host(const std::vector<std::string> &args)
	{
		return runTool(dir, VELQA_OTP_BIN, args);
	}
	Result arm(std::vector<std::string> args)
	{
		args.insert(args.begin(), arm32Otp().string());
		RunOptions options;
		options.native = true;
		return runTool(dir, VELQA_QEMU_ARM, args, options);
	}

	TempDir scratch_;
	const fs::path dir = scratch_.path();
};

// The corpus: every block state and every limit edge, the lot's statistics in all their parts;
// whole and as a shard. The ARM build's partial is this machine's byte for byte, and report
// reads it into what lot printed and wrote here.
TEST_F(CrossPartial, ArmPartialIsTheHostsByteForByte)
{
	const std::string corpus = VELQA_CORPUS_DIR;
	for (const std::vector<std::string> &shard :
	     { std::vector<std::string>{}, std::vector<std::string>{ "--shard", "1/2" } }) {
		// One thread on each side: the moments of several threads' aggregates merge within a
		// bound, not to the bit, and which thread takes which batch is the scheduler's.
		std::vector<std::string> args = { "lot",     corpus, "--jobs", "1", "--stats",
			                          (dir / "stats.json").string(), "--partial" };
		std::vector<std::string> armArgs = args, hostArgs = args;
		armArgs.push_back((dir / "arm").string());
		hostArgs.push_back((dir / "host").string());
		armArgs.insert(armArgs.end(), shard.begin(), shard.end());
		hostArgs.insert(hostArgs.end(), shard.begin(), shard.end());
		const Result a = arm(armArgs);
		const Result h = host(hostArgs);
		ASSERT_LE(h.status, 2) << h.err;
		EXPECT_EQ(a.status, h.status) << a.err;
		ASSERT_TRUE(fs::exists(dir / "arm")) << a.err;
		EXPECT_EQ(slurp(dir / "arm"), slurp(dir / "host"));

		const Result r = host({ "report", (dir / "arm").string(), "--stats",
		                        (dir / "report.json").string() });
		EXPECT_EQ(r.status, h.status) << r.err;
		EXPECT_EQ(r.out, h.out);
		EXPECT_EQ(slurp(dir / "report.json"), slurp(dir / "stats.json"));
	}
}

} // namespace
} // namespace velqa::test
