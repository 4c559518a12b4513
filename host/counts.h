#pragma once
// The host's array sizes and codes, named once. The sizes are read off the declarations in
// descriptor.h and e_ctrl.h, so a number here cannot disagree with the record it counts.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "host/descriptor.h"
#include "host/e_ctrl.h"

namespace velqa::host {

// The descriptor's capacities.
inline constexpr std::size_t kEntrySlots = sizeof(eeprom_entry_slots) / sizeof(void (*)(void));
inline constexpr std::size_t kUnusedSlots = std::extent_v<decltype(eeprom_entry_slots::unused)>;
inline constexpr std::size_t kPowerSteps =
        std::extent_v<decltype(eeprom_lib_descriptor::power_up_steps)>;
inline constexpr std::size_t kMaps = std::extent_v<decltype(eeprom_lib_descriptor::eeprom_maps)>;
inline constexpr std::size_t kMapSteps = std::extent_v<decltype(eeprom_map::map_steps)>;

static_assert(std::extent_v<decltype(eeprom_lib_descriptor::power_down_steps)> == kPowerSteps);
static_assert(kEntrySlots == 8 && kUnusedSlots == 3);

// The host's codes as far as the emulated host follows them: a map step's operation, and its
// address width in bytes.
inline constexpr std::uint32_t kOpRead = 2; // reg_data bytes from reg_addr
inline constexpr std::uint32_t kAddrOneByte = 1;
inline constexpr std::uint32_t kAddrTwoBytes = 2;

// The record's arrays.
inline constexpr std::size_t kWbSlots = std::extent_v<decltype(e_ctrl::r_over_g)>;
inline constexpr std::size_t kLscTables = std::extent_v<decltype(e_ctrl::lsc_tables)>;
inline constexpr std::size_t kLscPlanes = std::extent_v<decltype(lsc_table::channel_gain), 0>;
inline constexpr std::size_t kLscPoints = std::extent_v<decltype(lsc_table::channel_gain), 1>;
inline constexpr std::size_t kPdMapSlots = std::extent_v<decltype(pdaf_2d_record::pd_map_0)>;
inline constexpr std::size_t kPdTableWords = std::extent_v<decltype(pdaf_2d_record::pd_table)>;

static_assert(std::extent_v<decltype(e_ctrl::b_over_g)> == kWbSlots);
static_assert(std::extent_v<decltype(pdaf_2d_record::pd_map_1)> == kPdMapSlots);

} // namespace velqa::host
