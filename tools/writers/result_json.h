#pragma once
// The typed result of a dump in JSON, in the same words for every program's document.

#include <nlohmann/json.hpp>

#include "tools/model/module_result.h"

namespace velqa::tools {

// {"check", "title", "result", "value", "limit", "detail"}; value and limit null where the
// check has none.
nlohmann::ordered_json findingJson(const Finding &f);

// Every finding of the result, or only those of one outcome.
enum class FindingSet { All, Warn, Fail };
nlohmann::ordered_json findingsJson(const ModuleResult &r, FindingSet which);

} // namespace velqa::tools
