// Counts every heap allocation in this process: malloc and its relatives are defined here and
// forward to glibc's own, so operator new, liblog and the plug-in's code all pass through them.

#include <dirent.h>
#include <dlfcn.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>

#include <android/log.h>
#include <gtest/gtest.h>

#include "host/descriptor.h"
#include "tests/support/host_record.h"
#include "tests/support/otp_image.h"
#include "tests/support/scratch_dir.h"

extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void *__libc_memalign(std::size_t, std::size_t);
void __libc_free(void *);
}

namespace {
std::atomic<bool> counting{ false };
std::atomic<int> allocations{ 0 };

void count()
{
	if (counting.load(std::memory_order_relaxed))
		allocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

extern "C" {
void *malloc(std::size_t n)
{
	count();
	return __libc_malloc(n);
}
void *calloc(std::size_t n, std::size_t size)
{
	count();
	return __libc_calloc(n, size);
}
void *realloc(void *p, std::size_t n)
{
	count();
	return __libc_realloc(p, n);
}
void *memalign(std::size_t align, std::size_t n)
{
	count();
	return __libc_memalign(align, n);
}
void *aligned_alloc(std::size_t align, std::size_t n)
{
	count();
	return __libc_memalign(align, n);
}
int posix_memalign(void **out, std::size_t align, std::size_t n)
{
	count();
	*out = __libc_memalign(align, n);
	return *out ? 0 : 12;
}
void free(void *p)
{
	__libc_free(p);
}
}

namespace velqa::test {
namespace {

int threadCount()
{
	int n = 0;
	if (DIR *d = opendir("/proc/self/task")) {
		while (dirent *e = readdir(d))
			n += e->d_name[0] != '.';
		closedir(d);
	}
	return n;
}

void quietLogger(const struct __android_logger_data *, const char *)
{
}

TEST(NoAllocation, PassAndReportAllocateNothingAndStartNoThread)
{
	__android_log_set_logger(quietLogger);
	void *handle = dlopen(VELQA_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(handle, nullptr) << dlerror();
	using OpenLib = eeprom_lib_descriptor *(*)();
	auto *descriptor = reinterpret_cast<OpenLib>(dlsym(handle, "velqa_eeprom_open_lib"))();

	ScratchDir dir;
	OtpImage image = OtpImage::goodModule();
	image.setStoredChecksum(BlockId::Aec, 0); // the error path logs too
	HostRecord record;
	record.attach(image.bytes());
	// One pass first, so that anything liblog sets up once is already there.
	descriptor->entry_slots.format_calibration_data(record.get());

	for (int minimum : { ANDROID_LOG_VERBOSE, ANDROID_LOG_SILENT }) {
		SCOPED_TRACE(minimum);
		__android_log_set_minimum_priority(minimum);
		const int threads = threadCount();
		allocations = 0;
		counting = true;
		descriptor->entry_slots.format_calibration_data(record.get());
		descriptor->entry_slots.get_calibration_items(record.get());
		descriptor->entry_slots.format_calibration_data(nullptr);
		counting = false;
		EXPECT_EQ(allocations.load(), 0);
		EXPECT_EQ(threadCount(), threads);
	}
	EXPECT_EQ(record->is_lsc, 1);
	__android_log_set_logger(__android_log_stderr_logger);
	dlclose(handle);
}

// The counter itself works: an allocation is seen.
TEST(NoAllocation, CounterSeesAnAllocation)
{
	allocations = 0;
	counting = true;
	void *volatile p = std::malloc(16);
	counting = false;
	std::free(p);
	EXPECT_EQ(allocations.load(), 1);
}

} // namespace
} // namespace velqa::test
