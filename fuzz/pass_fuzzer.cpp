// Fuzzes the calibration pass and the item report as the host calls them.
//
// Input: two bytes of buffer_size (little-endian, taken modulo 3762, so every size from 0 to a
// full image), then the image bytes, then bytes that fill the record before the pass. Each run
// checks that no byte at or beyond buffer_size is read (the image ends exactly where its
// allocation does), that no byte of the record outside the plug-in's fields changes, that every
// field holds what otp/'s log-free reading of the same bytes says it must (or what the host put
// there, for a rejected block), and that the same bytes give the same record through a build of
// the plug-in without sanitizers.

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
#include "otp/reading.h"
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

[[noreturn]] void wrong(const char *what)
{
	std::fprintf(stderr, "the record's %s is not what the image holds\n", what);
	std::abort();
}

bool sameBits(float a, float b)
{
	return std::memcmp(&a, &b, sizeof(float)) == 0;
}

template <typename Field> bool unchanged(const Field &now, const Field &was)
{
	return std::memcmp(&now, &was, sizeof(Field)) == 0;
}

// An independent look at the same bytes: the values the reading's accessors give for each valid
// block, in every slot the section fills; a rejected block leaves its fields as they were.
void expectWhatTheReadingGives(const e_ctrl &was, const e_ctrl &now, const std::uint8_t *image,
                               std::int32_t size)
{
	using namespace velqa::otp;
	if (const BlockVerdict v = checkBlock(image, size, BlockId::WhiteBalance); v.valid()) {
		const WhiteBalanceBlock wb(v.data);
		const float rg = wb.ratio(WbCode::ModuleRg), bg = wb.ratio(WbCode::ModuleBg);
		for (int i = 0; i < 16; ++i)
			if (!sameBits(now.r_over_g[i], rg) || !sameBits(now.b_over_g[i], bg))
				wrong("white balance");
		if (!sameBits(now.gr_over_gb, 1.0f / wb.ratio(WbCode::ModuleGbGr)))
			wrong("gr_over_gb");
	} else if (!unchanged(now.r_over_g, was.r_over_g) ||
	           !unchanged(now.b_over_g, was.b_over_g) ||
	           !unchanged(now.gr_over_gb, was.gr_over_gb)) {
		wrong("white balance, from a rejected block,");
	}

	if (const BlockVerdict v = checkBlock(image, size, BlockId::Autofocus); v.valid()) {
		const AutofocusBlock af(v.data);
		if (now.macro_dac != storedMacro(af.macro()) ||
		    now.infinity_dac != storedInfinity(af.infinity()) ||
		    now.starting_dac != af.starting() || now.af_aux_0 != 0 || now.af_aux_1 != 0)
			wrong("autofocus");
	} else if (now.macro_dac != was.macro_dac || now.infinity_dac != was.infinity_dac ||
	           now.starting_dac != was.starting_dac || now.af_aux_0 != was.af_aux_0 ||
	           now.af_aux_1 != was.af_aux_1) {
		wrong("autofocus, from a rejected block,");
	}

	if (const BlockVerdict v = checkBlock(image, size, BlockId::LensShading); v.valid()) {
		const LensShadingBlock ls(v.data);
		for (const lsc_table &t : now.lsc_tables) {
			if (t.mesh_points != lsc::kPoints ||
			    !unchanged(t.host_reserved, was.lsc_tables[0].host_reserved))
				wrong("lens-shading table head");
			for (int k = 0; k < lsc::kPlanes; ++k)
				for (int i = 0; i < lsc::kPoints; ++i)
					if (!sameBits(t.channel_gain[k][i], ls.gain(k, i)))
						wrong("lens-shading gain");
		}
	} else if (!unchanged(now.lsc_tables, was.lsc_tables)) {
		wrong("lens shading, from a rejected block,");
	}

	const pdaf_2d_record &p = now.pdaf_2d_block;
	if (const BlockVerdict v = checkBlock(image, size, BlockId::Pdaf); v.valid()) {
		const PdafBlock pd(v.data);
		if (p.pd_header_0 != pd.header(0) || p.pd_header_1 != pd.header(1) ||
		    p.pd_header_2 != pd.header(2) || p.pd_trailer_0 != pd.trailer(0) ||
		    p.pd_trailer_1 != pd.trailer(1) || p.pd_trailer_2 != pd.trailer(2))
			wrong("PDAF headers or trailers");
		for (int n = 0; n < 475; ++n)
			if (p.pd_map_0[n] != (n < pdaf::kMapWords ? pd.map0(n) : 0) ||
			    p.pd_map_1[n] != (n < pdaf::kMapWords ? pd.map1(n) : 0))
				wrong("PDAF maps");
		for (int n = 0; n < pdaf::kTableWords; ++n)
			if (p.pd_table[n] != pd.table(n))
				wrong("PDAF table");
		const pdaf_2d_record zero{};
		if (!unchanged(p.cleared_0, zero.cleared_0) ||
		    !unchanged(p.cleared_1, zero.cleared_1))
			wrong("PDAF gaps");
	} else if (!unchanged(p, was.pdaf_2d_block)) {
		wrong("PDAF record, from a rejected block,");
	}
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
	expectWhatTheReadingGives(*before, *ctrl, image.get(), bufferSize);
	if (std::memcmp(ctrl, reference, sizeof(e_ctrl)) != 0) {
		std::fprintf(stderr, "the record differs from the build without sanitizers\n");
		std::abort();
	}
	return 0;
}
