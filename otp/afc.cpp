// The autofocus block: infinity, macro and starting actuator positions.

#include "otp/block_check.h"
#include "otp/log.h"
#include "otp/sections.h"

namespace velqa::otp {

namespace {

constexpr std::int16_t kMacroMax = 1023;
constexpr float kStrokeScale = 0.2f;
constexpr float kStrokeLimit = 1023.0f;

bool strokeOutOfLimit(std::int16_t macro, std::int16_t infinity)
{
	if (macro <= infinity)
		return true;

	// The stroke is held in 16 bits, the width of the positions themselves: strokes from
	// 32768 on wrap to negative numbers and so pass the test.
	const std::int32_t stroke = std::int32_t{ macro } - std::int32_t{ infinity };
	const auto truncated = static_cast<std::int16_t>(stroke);
	return static_cast<float>(truncated) * kStrokeScale >= kStrokeLimit;
}

} // namespace

void velqa_format_afcdata(e_ctrl &ctrl, ItemFlags &flags)
{
	const std::uint8_t *d = fetchBlock(ctrl, BlockId::Autofocus);
	if (!d)
		return;

	const std::int16_t infinity = readBe16Signed(d + afc::kInfinity);
	const std::int16_t macro = readBe16Signed(d + afc::kMacro);
	const std::int16_t starting = readBe16Signed(d + afc::kStarting);

	VELQA_LOGI("%s:afc macro_dac:%d infinity_dac:%d starting_dac:%d\n", __func__,
		   int{ macro }, int{ infinity }, int{ starting });

	// The limit only logs; the clamps below apply to what is stored, not to the test.
	if (strokeOutOfLimit(macro, infinity))
		VELQA_LOGE("%s:AFC otp is out of Limit\n", __func__);

	ctrl.af_aux_0 = 0;
	ctrl.af_aux_1 = 0;
	ctrl.starting_dac = starting;
	ctrl.infinity_dac = infinity > 0 ? infinity : std::int16_t{ 0 };
	ctrl.macro_dac = macro < kMacroMax ? macro : kMacroMax;

	setFlag(flags.has_afc);
}

} // namespace velqa::otp
