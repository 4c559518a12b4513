// The module-information block: identification data that only goes to the log.

#include "otp/block_check.h"
#include "otp/log.h"
#include "otp/sections.h"

namespace velqa::otp {

void velqa_read_moduleinfo(e_ctrl &ctrl, ItemFlags &)
{
	const std::uint8_t *d = fetchBlock(ctrl, BlockId::ModuleInfo);
	if (!d)
		return;

	using namespace moduleinfo;
	const std::uint8_t *addr = d + kAddr;
	const std::uint8_t *id = d + kId;
	const std::uint8_t *flag = d + kFlag;
	VELQA_LOGI("%s:module info: mid:%d, pname:%c%c, ver:0x%x, Y/M/D:(%d/%d/%d), "
	           "addr:0x%x 0x%x 0x%x 0x%x 0x%x 0x%x, "
	           "id:0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x, flag:0x%x 0x%x 0x%x\n",
	           __func__, d[kMid], d[kPname], d[kPname + 1], d[kVersion], d[kDate], d[kDate + 1],
	           d[kDate + 2], addr[0], addr[1], addr[2], addr[3], addr[4], addr[5], id[0], id[1],
	           id[2], id[3], id[4], id[5], id[6], id[7], flag[0], flag[1], flag[2]);
}

} // namespace velqa::otp
