// The module-information block: identification data that only goes to the log.

#include "otp/block_check.h"
#include "otp/log.h"
#include "otp/reading.h"
#include "otp/sections.h"

namespace velqa::otp {

// The flags parameter stays unnamed because nothing is stored for this block. A rejected block
// logs no module line here.
void velqa_read_moduleinfo(e_ctrl &ctrl, ItemFlags &)
{
	const std::uint8_t *d = fetchBlock(ctrl, BlockId::ModuleInfo);
	if (!d)
		return;

	const ModuleInfoBlock m(d);
	// Each accessor returns an unsigned byte that widens to int in the call, so values print as 0
	// to 255: a year byte of 23 shows as 23.
	VELQA_LOGI("%s:module info: mid:%d, pname:%c%c, ver:0x%x, Y/M/D:(%d/%d/%d), "
	           "addr:0x%x 0x%x 0x%x 0x%x 0x%x 0x%x, "
	           "id:0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x, flag:0x%x 0x%x 0x%x\n",
	           __func__, m.mid(), m.pname(0), m.pname(1), m.version(), m.date(0), m.date(1),
	           m.date(2), m.addr(0), m.addr(1), m.addr(2), m.addr(3), m.addr(4), m.addr(5),
	           m.id(0), m.id(1), m.id(2), m.id(3), m.id(4), m.id(5), m.id(6), m.id(7),
	           m.flag(0), m.flag(1), m.flag(2));
}

} // namespace velqa::otp
