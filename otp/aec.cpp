// The AEC block is only checked; its data bytes are never read.

#include "otp/block_check.h"
#include "otp/sections.h"

namespace velqa::otp {

void velqa_format_aecdata(e_ctrl &ctrl, ItemFlags &)
{
	fetchBlock(ctrl, BlockId::Aec);
}

} // namespace velqa::otp
