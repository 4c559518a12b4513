#pragma once
// Builds an EEPROM dump from a readable description of a module.

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

namespace velqa::tools {

// Throws ToolError naming the field when the description cannot be used.
std::vector<std::uint8_t> buildDump(const nlohmann::json &description);

} // namespace velqa::tools
