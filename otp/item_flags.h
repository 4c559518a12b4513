#pragma once
// Which calibration items the passes so far have found valid. Set by the sections, copied out
// by the item report, never cleared.

#include <atomic>
#include <cstdint>

namespace velqa::otp {

// The host may run a report on one thread while a pass runs on another. Plain bytes would make
// that a data race; lock-free atomic bytes cost one ordinary byte store or load on ARMv7 and
// x86 (plus a barrier for release/acquire), need no runtime support, and let a report that
// sees a flag also see the fields its section stored before setting it.
struct ItemFlags {
	std::atomic<std::uint8_t> has_afc{ 0 };
	std::atomic<std::uint8_t> has_wbc{ 0 };
	std::atomic<std::uint8_t> has_lsc{ 0 };
	std::atomic<std::uint8_t> has_dpc{ 0 };
};

static_assert(std::atomic<std::uint8_t>::is_always_lock_free);

inline void setFlag(std::atomic<std::uint8_t> &flag)
{
	flag.store(1, std::memory_order_release);
}

inline std::uint8_t readFlag(const std::atomic<std::uint8_t> &flag)
{
	return flag.load(std::memory_order_acquire);
}

} // namespace velqa::otp
