#include "otp/block_check.h"

#include "otp/log.h"

namespace velqa::otp {

const std::uint8_t *velqa_fetch_calibration_data(const e_ctrl &ctrl, std::int32_t flagOffset,
                                                 std::int32_t dataOffset, std::int32_t length)
{
	const std::uint8_t *image = ctrl.buffer;

	// A short read: no byte at or beyond buffer_size is ever read, so a block that does not
	// lie wholly inside the image is rejected before any of it is looked at. A full image
	// holds every block and never takes this path.
	if (!blockInImage(flagOffset, dataOffset, length, ctrl.buffer_size)) {
		VELQA_LOGE("%s:block at %d lies beyond the %d bytes in OTP buffer\n", __func__,
		           flagOffset, ctrl.buffer_size);
		return nullptr;
	}

	const unsigned int flag = image[flagOffset];
	VELQA_LOGI("%s:flag:0x%x valid_flag:0x%x\n", __func__, flag, unsigned{ valid_flag });
	if (flag != valid_flag)
		return nullptr;

	const std::uint8_t *data = image + dataOffset;
	const std::int32_t dataBytes = length > 0 ? length : 0;
	const unsigned int computed = blockChecksum(data, dataBytes);
	const unsigned int stored = readBe16(data + dataBytes);
	if (computed != stored) {
		VELQA_LOGE("%s:check sum error! 0x%x != 0x%x\n", __func__, computed, stored);
		return nullptr;
	}

	return data;
}

} // namespace velqa::otp
