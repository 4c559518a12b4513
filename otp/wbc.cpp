// The white-balance block: module and golden ratio codes, the golden-limit test, and the
// module's ratios into the record.

#include "otp/block_check.h"
#include "otp/log.h"
#include "otp/sections.h"

namespace velqa::otp {

namespace {

constexpr float kGoldenLimit = 0.15f;

// The code is exact in single precision; the offset and the division run in double and the
// quotient is rounded once, to nearest.
float ratioFromCode(const std::uint8_t *word)
{
	const float code = static_cast<float>(readBe16(word));
	return static_cast<float>((static_cast<double>(code) - 0.5) / 1023.0);
}

float absf(float x)
{
	return x < 0.0f ? -x : x;
}

// Single precision throughout; a deviation equal to the limit passes.
bool outOfLimit(float module, float golden)
{
	const float deviation = absf(module - golden) / golden;
	return deviation > kGoldenLimit;
}

} // namespace

void velqa_format_wbcdata(e_ctrl &ctrl, ItemFlags &flags)
{
	const std::uint8_t *d = fetchBlock(ctrl, BlockId::WhiteBalance);
	if (!d)
		return;

	const float rg = ratioFromCode(d + wbc::kModuleRg);
	const float bg = ratioFromCode(d + wbc::kModuleBg);
	const float gbgr = ratioFromCode(d + wbc::kModuleGbGr);
	const float goldenRg = ratioFromCode(d + wbc::kGoldenRg);
	const float goldenBg = ratioFromCode(d + wbc::kGoldenBg);
	const float goldenGbGr = ratioFromCode(d + wbc::kGoldenGbGr);

	VELQA_LOGI("%s:awb r/g:%f b/g:%f gb/gr:%f ; Goldon r/g:%f b/g:%f gb/gr:%f;\n", __func__,
		   double{ rg }, double{ bg }, double{ gbgr },
		   double{ goldenRg }, double{ goldenBg }, double{ goldenGbGr });

	// The limit only logs: the ratios are stored and the item reported either way.
	if (outOfLimit(rg, goldenRg) || outOfLimit(bg, goldenBg))
		VELQA_LOGE("%s:AWB otp is out of Limit\n", __func__);

	ctrl.gr_over_gb = 1.0f / gbgr;
	for (int i = 0; i < 16; ++i) {
		ctrl.r_over_g[i] = rg;
		ctrl.b_over_g[i] = bg;
	}

	setFlag(flags.has_wbc);
}

} // namespace velqa::otp
