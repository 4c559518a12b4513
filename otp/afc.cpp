// The autofocus block: infinity, macro and starting actuator positions.

#include "otp/block_check.h"
#include "otp/decode.h"
#include "otp/log.h"
#include "otp/log_lines.h"
#include "otp/reading.h"
#include "otp/sections.h"

namespace velqa::otp {

void velqa_format_afcdata(e_ctrl &ctrl, ItemFlags &flags)
{
	const std::uint8_t *d = fetchBlock(ctrl, BlockId::Autofocus);
	if (!d)
		return;

	const AutofocusBlock af(d);
	const std::int16_t infinity = af.infinity();
	const std::int16_t macro = af.macro();
	const std::int16_t starting = af.starting();

	VELQA_LOGI("%s:afc macro_dac:%d infinity_dac:%d starting_dac:%d\n", __func__, int{ macro },
	           int{ infinity }, int{ starting });

	// The limit only logs; the clamps below apply to what is stored, not to the test.
	if (afOutOfLimit(macro, infinity))
		VELQA_LOGE(VELQA_AFC_OUT_OF_LIMIT, __func__);

	ctrl.af_aux_0 = 0;
	ctrl.af_aux_1 = 0;
	ctrl.starting_dac = starting;
	ctrl.infinity_dac = storedInfinity(infinity);
	ctrl.macro_dac = storedMacro(macro);

	setFlag(flags.has_afc);
}

} // namespace velqa::otp
