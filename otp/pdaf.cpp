// The 2D PDAF block: headers, two maps, trailers and a table, word by word into the record.

#include <cstring>

#include "otp/block_check.h"
#include "otp/sections.h"

namespace velqa::otp {

namespace {

void copyWords(std::uint16_t *dst, const std::uint8_t *src, int words)
{
	for (int n = 0; n < words; ++n)
		dst[n] = readBe16(src + 2 * n);
}

} // namespace

void velqa_format_2dpdafdata(e_ctrl &ctrl, ItemFlags &flags)
{
	const std::uint8_t *d = fetchBlock(ctrl, BlockId::Pdaf);
	if (!d)
		return;

	pdaf_2d_record &rec = ctrl.pdaf_2d_block;
	std::memset(&rec, 0, sizeof(rec));

	rec.pd_header_0 = readBe16(d + pdaf::kHeader0);
	rec.pd_header_1 = readBe16(d + pdaf::kHeader1);
	rec.pd_header_2 = readBe16(d + pdaf::kHeader2);
	// The trailer stands before the table in the block and after it in the record.
	rec.pd_trailer_0 = readBe16(d + pdaf::kTrailer0);
	rec.pd_trailer_1 = readBe16(d + pdaf::kTrailer1);
	rec.pd_trailer_2 = readBe16(d + pdaf::kTrailer2);
	copyWords(rec.pd_map_0, d + pdaf::kMap0, pdaf::kMapWords);
	copyWords(rec.pd_map_1, d + pdaf::kMap1, pdaf::kMapWords);
	copyWords(rec.pd_table, d + pdaf::kTable, pdaf::kTableWords);

	setFlag(flags.has_dpc);
}

} // namespace velqa::otp
