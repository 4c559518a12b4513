#pragma once
// From the bytes of a dump to the OTP image the read map takes from them, and back from an
// image offset to the EEPROM address it came from.

#include <cstdint>
#include <string>
#include <vector>

#include "otp/layout.h"

namespace velqa::tools {

// The EEPROM this module carries is addressed from 0 and holds at least this many bytes.
inline constexpr std::uint32_t kDumpSize = otp::kDumpSize;

// The largest dump the tools read: an EEPROM of up to 1 MiB.
inline constexpr std::size_t kMaxDumpBytes = std::size_t{ 1 } << 20;

// The OTP image the read map takes from a dump: the map's regions back to back. A dump that
// ends early gives a shorter image.
std::vector<std::uint8_t> imageFromDump(const std::vector<std::uint8_t> &dump);
// The same into `image`, whose storage is kept.
void imageFromDump(const std::vector<std::uint8_t> &dump, std::vector<std::uint8_t> &image);

// EEPROM address of an image offset.
std::uint32_t eepromAddress(std::int32_t imageOffset);

} // namespace velqa::tools
