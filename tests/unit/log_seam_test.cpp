// liblog replaces a null tag with its default tag before any logger sees it, so this binary
// defines __android_log_print itself: the plug-in's code binds to this definition at link time
// and the test sees exactly the priority and tag it passes.

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "otp/pass.h"
#include "tests/support/host_record.h"
#include "tests/support/otp_image.h"
#include "tests/support/scratch_dir.h"

namespace {

struct Call {
	int priority;
	const char *tag;
	std::string text;
};

std::vector<Call> calls;

} // namespace

extern "C" int __android_log_print(int priority, const char *tag, const char *fmt, ...)
{
	char text[512];
	va_list args;
	va_start(args, fmt);
	std::vsnprintf(text, sizeof(text), fmt, args);
	va_end(args);
	calls.push_back({ priority, tag, text });
	return 1;
}

namespace velqa::test {
namespace {

TEST(LogSeam, EveryLineHasANullTagAndPriority4Or6)
{
	ScratchDir dir;
	OtpImage image = OtpImage::goodModule();
	image.setStoredChecksum(BlockId::Aec, 0);
	HostRecord record;
	record.attach(image.bytes());
	otp::ItemFlags flags;

	calls.clear();
	otp::formatCalibrationData(nullptr, flags);
	otp::formatCalibrationData(record.get(), flags);

	ASSERT_GT(calls.size(), 20u);
	for (const Call &c : calls) {
		EXPECT_EQ(c.tag, nullptr) << c.text;
		EXPECT_TRUE(c.priority == 4 || c.priority == 6) << c.text;
	}
}

} // namespace
} // namespace velqa::test
