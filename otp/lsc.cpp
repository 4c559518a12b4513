// The lens-shading block: four planes of 221 gains into table 0, then table 0 into the others.

#include <cstring>

#include "otp/block_check.h"
#include "otp/reading.h"
#include "otp/sections.h"

namespace velqa::otp {

void velqa_format_lscdata(e_ctrl &ctrl, ItemFlags &flags)
{
	const std::uint8_t *d = fetchBlock(ctrl, BlockId::LensShading);
	if (!d)
		return;

	const LensShadingBlock ls(d);
	lsc_table &first = ctrl.lsc_tables[0];
	first.mesh_points = lsc::kPoints;

	for (int k = 0; k < lsc::kPlanes; ++k) {
		float *gain = first.channel_gain[k];
		for (int i = 0; i < lsc::kPoints; ++i)
			gain[i] = ls.gain(k, i);
	}

	// The copies take table 0 whole, so the two host bytes after mesh_points travel with it.
	for (int t = 1; t < 4; ++t)
		std::memcpy(&ctrl.lsc_tables[t], &first, sizeof(lsc_table));

	setFlag(flags.has_lsc);
}

} // namespace velqa::otp
