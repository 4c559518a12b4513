// The plug-in with one deliberate fault, for the host's conformance check: the real plug-in's
// objects, linked with --wrap on the calibration pass (see tests/CMakeLists.txt), so that the
// entry calls the pass through here; the real pass runs, then one thing is put wrong, chosen
// at compile time:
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

using velqa::otp::ItemFlags;

// VELQA_PASS_SYMBOL is the linker name of velqa::otp::formatCalibrationData(e_ctrl *,
// ItemFlags &), the one the build wraps. Under --wrap the plug-in's call to it reaches the
// __wrap_ symbol, and __real_ is the pass itself. A change of the pass's signature changes its
// linker name, leaves __real_ undefined, and fails the link.

void realPass(e_ctrl *ctrl, ItemFlags &flags) __asm__("__real_" VELQA_PASS_SYMBOL);
void faultyPass(e_ctrl *ctrl, ItemFlags &flags) __asm__("__wrap_" VELQA_PASS_SYMBOL);

void faultyPass(e_ctrl *ctrl, ItemFlags &flags)
{
	realPass(ctrl, flags);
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
	const int fd = open(velqa::host::kDualCamPaths.secondData, O_WRONLY | O_CLOEXEC);
	if (fd >= 0) {
		const std::uint8_t wrong = 0x5a;
		(void)!pwrite(fd, &wrong, 1, 17);
		close(fd);
	}
#else
#error "choose a fault"
#endif
}
