#include "otp/block_check.h"

#include "otp/log.h"
#include "otp/reading.h"

namespace velqa::otp {

const std::uint8_t *velqa_fetch_calibration_data(const e_ctrl &ctrl, std::int32_t flagOffset,
                                                 std::int32_t dataOffset, std::int32_t length)
{
	const BlockVerdict v =
	        checkBlock(ctrl.buffer, ctrl.buffer_size, flagOffset, dataOffset, length);

	// No byte at or beyond buffer_size is ever read, so a block that does not lie wholly
	// inside the image is rejected before any of it is looked at.
	if (v.status == BlockStatus::Absent) {
		VELQA_LOGE("%s:block at %d lies beyond the %d bytes in OTP buffer\n", __func__,
		           flagOffset, ctrl.buffer_size);
		return nullptr;
	}

	VELQA_LOGI("%s:flag:0x%x valid_flag:0x%x\n", __func__, unsigned{ v.flag },
	           unsigned{ valid_flag });
	if (v.status == BlockStatus::BadChecksum)
		VELQA_LOGE("%s:check sum error! 0x%x != 0x%x\n", __func__, unsigned{ v.computed },
		           unsigned{ v.stored });
	return v.data;
}

} // namespace velqa::otp
