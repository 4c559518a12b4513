// The plug-in with one deliberate fault, for the host's conformance check: built from the real
// sources, with the real pass renamed (see tests/CMakeLists.txt) and called from here, then
// one thing put wrong, chosen at compile time:
//   VELQA_FAULT_WB_SLOT    r_over_g[7] one unit in the last place too high
//   VELQA_FAULT_PDAF_WORD  pd_map_1[100] with its lowest bit flipped
//   VELQA_FAULT_HOST_BYTE  the host-owned byte 419 (between starting_dac and af_aux_0) written
//   VELQA_FAULT_LOG_LINE   the white-balance limit line logged although within the limit
//   VELQA_FAULT_FILE_BYTE  byte 17 of the second dual-camera file written over

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "host/dual_paths.h"
#include "host/e_ctrl.h"
#include "otp/item_flags.h"
#include "otp/log.h"
#include "otp/log_lines.h"
#include "otp/pass.h"

namespace velqa::otp {

void realFormatCalibrationData(e_ctrl *ctrl, ItemFlags &flags);

void formatCalibrationData(e_ctrl *ctrl, ItemFlags &flags)
{
	realFormatCalibrationData(ctrl, flags);
	if (!ctrl)
		return;
#if defined(VELQA_FAULT_WB_SLOT)
	std::uint32_t bits;
	std::memcpy(&bits, &ctrl->r_over_g[7], sizeof(bits));
	++bits;
	std::memcpy(&ctrl->r_over_g[7], &bits, sizeof(bits));
#elif defined(VELQA_FAULT_PDAF_WORD)
	ctrl->pdaf_2d_block.pd_map_1[100] ^= 1;
#elif defined(VELQA_FAULT_HOST_BYTE)
	ctrl->host_3[1] = 0;
#elif defined(VELQA_FAULT_LOG_LINE)
	VELQA_LOGE(VELQA_AWB_OUT_OF_LIMIT, "velqa_format_wbcdata");
#elif defined(VELQA_FAULT_FILE_BYTE)
	const int fd = open(host::kDualCamPaths.secondData, O_WRONLY | O_CLOEXEC);
	if (fd >= 0) {
		const std::uint8_t wrong = 0x5a;
		(void)!pwrite(fd, &wrong, 1, 17);
		close(fd);
	}
#else
#error "choose a fault"
#endif
}

} // namespace velqa::otp
