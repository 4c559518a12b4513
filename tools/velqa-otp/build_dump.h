#pragma once
// Builds an EEPROM dump from a readable description of a module.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velqa::tools {

// Throws ToolError naming the field when the description cannot be used.
std::vector<std::uint8_t> buildDump(const nlohmann::json &description);

// The JSON description in `text` as a dump, as `velqa-otp build` makes it. Throws ToolError
// beginning with `name` (the description's file) when the text is not JSON or cannot be used.
std::vector<std::uint8_t> buildDumpFromText(std::string_view text, const std::string &name);

} // namespace velqa::tools
