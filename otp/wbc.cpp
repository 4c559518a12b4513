// The white-balance block: module and golden ratio codes, the golden-limit test, and the
// module's ratios into the record.

#include "otp/block_check.h"
#include "otp/decode.h"
#include "otp/log.h"
#include "otp/log_lines.h"
#include "otp/reading.h"
#include "otp/sections.h"

namespace velqa::otp {

void velqa_format_wbcdata(e_ctrl &ctrl, ItemFlags &flags)
{
	const std::uint8_t *d = fetchBlock(ctrl, BlockId::WhiteBalance);
	if (!d)
		return;

	const WhiteBalanceBlock wb(d);
	const float rg = wb.ratio(WbCode::ModuleRg);
	const float bg = wb.ratio(WbCode::ModuleBg);
	const float gbgr = wb.ratio(WbCode::ModuleGbGr);
	const float goldenRg = wb.ratio(WbCode::GoldenRg);
	const float goldenBg = wb.ratio(WbCode::GoldenBg);
	const float goldenGbGr = wb.ratio(WbCode::GoldenGbGr);

	VELQA_LOGI("%s:awb r/g:%f b/g:%f gb/gr:%f ; Goldon r/g:%f b/g:%f gb/gr:%f;\n", __func__,
	           double{ rg }, double{ bg }, double{ gbgr }, double{ goldenRg },
	           double{ goldenBg }, double{ goldenGbGr });

	// The limit only logs: the ratios are stored and the item reported either way. The b/g
	// pair is not looked at once r/g has failed.
	if (goldenOutOfLimit(rg, goldenRg) || goldenOutOfLimit(bg, goldenBg))
		VELQA_LOGE(VELQA_AWB_OUT_OF_LIMIT, __func__);

	ctrl.gr_over_gb = 1.0f / gbgr;
	for (int i = 0; i < 16; ++i) {
		ctrl.r_over_g[i] = rg;
		ctrl.b_over_g[i] = bg;
	}

	setFlag(flags.has_wbc);
}

} // namespace velqa::otp
