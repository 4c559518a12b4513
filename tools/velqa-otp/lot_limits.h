#pragma once
// A limits file: what a factory sets in JSON over the default limits (tools/model/limits.h),
// read with the path of every key for the message, and written back whole.

#include <string>

#include <nlohmann/json.hpp>

#include "tools/model/limits.h"

namespace velqa::tools {

// Reads a limits file; throws ToolError naming the file and the key.
Limits readLimits(const std::string &path);
// The same from a parsed document; `source` names it in messages.
Limits limitsFromJson(const nlohmann::json &j, const std::string &source);
// The limits as a limits file would set them all.
nlohmann::json limitsJson(const Limits &limits);

} // namespace velqa::tools
