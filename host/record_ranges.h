#pragma once
// Which bytes of the host's record a plug-in's entries may write; every other byte is the
// host's, and a plug-in leaves it as the host put it. It belongs to the host's contract, beside
// the record's declaration.

#ifndef __cplusplus
#error "host/record_ranges.h is C++ only; a C host takes e_ctrl.h and descriptor.h"
#endif

#include <cstddef>

#include "host/e_ctrl.h"

namespace velqa::host {

struct RecordRange {
	std::size_t begin, end; // [begin, end)
};

// A pass over an image whose every block is valid: white balance and autofocus, the four
// lens-shading tables less table 0's host bytes, and the PDAF record; in record order.
inline constexpr RecordRange kPassWrites[] = {
	{ offsetof(e_ctrl, r_over_g), offsetof(e_ctrl, host_3) },
	{ offsetof(e_ctrl, af_aux_0), offsetof(e_ctrl, lsc_tables[0].host_reserved) },
	{ offsetof(e_ctrl, lsc_tables[0].channel_gain), offsetof(e_ctrl, host_4) },
	{ offsetof(e_ctrl, pdaf_2d_block),
	  offsetof(e_ctrl, pdaf_2d_block) + sizeof(pdaf_2d_record) },
};

// The item report: calibration_items, which lie before all of kPassWrites.
inline constexpr RecordRange kReportWrites = { offsetof(e_ctrl, is_insensor),
	                                       offsetof(e_ctrl, host_2) };

// Where tables 1 to 3 receive table 0's host bytes, inside kPassWrites.
inline constexpr std::size_t kCopiedHostBytes[] = {
	offsetof(e_ctrl, lsc_tables[1].host_reserved),
	offsetof(e_ctrl, lsc_tables[2].host_reserved),
	offsetof(e_ctrl, lsc_tables[3].host_reserved),
};

static_assert(kReportWrites.end <= kPassWrites[0].begin);

inline bool pluginMayWrite(std::size_t offset)
{
	if (offset >= kReportWrites.begin && offset < kReportWrites.end)
		return true;
	for (const RecordRange &r : kPassWrites)
		if (offset >= r.begin && offset < r.end)
			return true;
	return false;
}

} // namespace velqa::host
