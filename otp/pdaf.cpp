// The 2D PDAF block: headers, two maps, trailers and a table, word by word into the record.

#include <cstring>

#include "otp/block_check.h"
#include "otp/reading.h"
#include "otp/sections.h"

namespace velqa::otp {

void velqa_format_2dpdafdata(e_ctrl &ctrl, ItemFlags &flags)
{
	const std::uint8_t *d = fetchBlock(ctrl, BlockId::Pdaf);
	if (!d)
		return;

	const PdafBlock pd(d);
	pdaf_2d_record &rec = ctrl.pdaf_2d_block;
	std::memset(&rec, 0, sizeof(rec));

	rec.pd_header_0 = pd.header(0);
	rec.pd_header_1 = pd.header(1);
	rec.pd_header_2 = pd.header(2);
	// The trailer stands before the table in the block and after it in the record.
	rec.pd_trailer_0 = pd.trailer(0);
	rec.pd_trailer_1 = pd.trailer(1);
	rec.pd_trailer_2 = pd.trailer(2);
	for (int n = 0; n < pdaf::kMapWords; ++n) {
		rec.pd_map_0[n] = pd.map0(n);
		rec.pd_map_1[n] = pd.map1(n);
	}
	for (int n = 0; n < pdaf::kTableWords; ++n)
		rec.pd_table[n] = pd.table(n);

	setFlag(flags.has_dpc);
}

} // namespace velqa::otp
