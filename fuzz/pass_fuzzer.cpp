// Fuzzes the calibration pass and the item report as the host calls them.
//
// Input: two bytes of buffer_size (little-endian, taken modulo 3762, so every size from 0 to a
// full image), then the image bytes, then bytes that fill the record before the pass. Each run
// checks that no byte at or beyond buffer_size is read (the image ends exactly where its
// allocation does), that no byte of the record outside the plug-in's fields changes, and that
// the same bytes give the same record through a build of the plug-in without sanitizers.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>

#include <android/log.h>
#include <dlfcn.h>

#include "host/descriptor.h"
#include "otp/layout.h"
#include "host/record_ranges.h"

namespace {

struct Plugin {
	eeprom_lib_descriptor *descriptor = nullptr;

	explicit Plugin(const char *path)
	{
		void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
		if (!handle) {
			std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
			std::abort();
		}
		using OpenLib = eeprom_lib_descriptor *(*)();
		descriptor = reinterpret_cast<OpenLib>(dlsym(handle, "velqa_eeprom_open_lib"))();
	}

	void run(e_ctrl *ctrl) const
	{
		descriptor->entry_slots.format_calibration_data(ctrl);
		descriptor->entry_slots.get_calibration_items(ctrl);
	}
};

Plugin *checked = nullptr;
Plugin *plain = nullptr;

// Records reused from run to run; a fresh 76 KB allocation each time would dominate.
e_ctrl *before = nullptr;
e_ctrl *ctrl = nullptr;
e_ctrl *reference = nullptr;

void fillRecord(e_ctrl &record, const std::uint8_t *fill, std::size_t n)
{
	auto *b = reinterpret_cast<std::uint8_t *>(&record);
	if (n == 0) {
		std::memset(b, 0xA5, sizeof(e_ctrl));
		return;
	}
	n = std::min(n, sizeof(e_ctrl));
	std::memcpy(b, fill, n);
	for (std::size_t done = n; done < sizeof(e_ctrl); done *= 2)
		std::memcpy(b + done, b, std::min(done, sizeof(e_ctrl) - done));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	// Nothing is formatted and no file can be opened: the fuzzer runs in a directory without
	// the device's data directories.
	__android_log_set_minimum_priority(ANDROID_LOG_SILENT);
	checked = new Plugin(VELQA_PLUGIN_PATH);
	plain = new Plugin(VELQA_PLAIN_PLUGIN_PATH);
	before = new e_ctrl;
	ctrl = new e_ctrl;
	reference = new e_ctrl;
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	if (size < 2)
		return 0;
	const std::int32_t bufferSize =
	        std::int32_t((data[0] | (data[1] << 8)) % (velqa::otp::kImageSize + 1));
	data += 2;
	size -= 2;

	// The image ends where its allocation ends, so AddressSanitizer sees any read past it.
	std::unique_ptr<std::uint8_t[]> image(new std::uint8_t[std::size_t(bufferSize)]);
	const std::size_t imageBytes = std::min<std::size_t>(size, std::size_t(bufferSize));
	std::memset(image.get(), 0, std::size_t(bufferSize));
	std::memcpy(image.get(), data, imageBytes);
	const std::uint8_t *fill = data + imageBytes;
	const std::size_t fillBytes = size - imageBytes;

	fillRecord(*before, fill, fillBytes);
	before->buffer = image.get();
	before->buffer_size = bufferSize;
	*ctrl = *before;
	*reference = *before;

	checked->run(ctrl);
	plain->run(reference);

	const auto *b0 = reinterpret_cast<const std::uint8_t *>(before);
	const auto *b1 = reinterpret_cast<const std::uint8_t *>(ctrl);
	// The gaps between the plug-in's ranges, compared a gap at a time: a byte loop here would
	// cost more than the pass, with the fuzzer's comparison tracing on every byte.
	std::size_t gap = 0;
	auto hostOwnedUnchanged = [&](std::size_t end) {
		if (std::memcmp(b0 + gap, b1 + gap, end - gap) != 0) {
			std::fprintf(stderr, "host-owned record bytes %zu-%zu changed\n", gap,
			             end - 1);
			std::abort();
		}
	};
	hostOwnedUnchanged(velqa::host::kReportWrites.begin);
	gap = velqa::host::kReportWrites.end;
	for (const velqa::host::RecordRange &r : velqa::host::kPassWrites) {
		hostOwnedUnchanged(r.begin);
		gap = r.end;
	}
	hostOwnedUnchanged(sizeof(e_ctrl));
	// The copies of table 0 carry its host bytes into the other tables, and nothing else.
	for (std::size_t copied : velqa::host::kCopiedHostBytes)
		if (std::memcmp(b1 + copied, b0 + copied, 2) != 0 &&
		    std::memcmp(b1 + copied, ctrl->lsc_tables[0].host_reserved, 2) != 0) {
			std::fprintf(stderr,
			             "record bytes %zu-%zu hold something not from table 0\n",
			             copied, copied + 1);
			std::abort();
		}
	if (std::memcmp(ctrl, reference, sizeof(e_ctrl)) != 0) {
		std::fprintf(stderr, "the record differs from the build without sanitizers\n");
		std::abort();
	}
	return 0;
}
