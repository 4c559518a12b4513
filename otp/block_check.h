#pragma once

#include <cstdint>

#include "host/e_ctrl.h"
#include "otp/layout.h"

namespace velqa::otp {

// Checks one block of the image that `ctrl` names and returns the address of its data inside
// the host's buffer, or null when the flag is not valid, the checksum does not match, or the
// block does not lie wholly inside the bytes the host read. Logs the outcome.
const std::uint8_t *velqa_fetch_calibration_data(const e_ctrl &ctrl, std::int32_t flagOffset,
                                                 std::int32_t dataOffset, std::int32_t length);

inline const std::uint8_t *fetchBlock(const e_ctrl &ctrl, BlockId id)
{
	const Block &b = block(id);
	return velqa_fetch_calibration_data(ctrl, b.flagOffset, b.dataOffset, b.length);
}

} // namespace velqa::otp
