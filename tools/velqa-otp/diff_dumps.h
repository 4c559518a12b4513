#pragma once
// The comparison of `velqa-otp diff`: every field of two dumps, block by block, as one list of
// changes that is then written as text or as JSON.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/model/decoded_module.h"

namespace velqa::tools {

struct DiffChange {
	std::string block; // the block the field lies in, as the block table names it
	std::string field; // the field's name in the JSON outputs
	std::string label; // its name in the text
	std::string text;  // "from -> to", or what differs
	// {"a": ..., "b": ...}, or the numbers of what differs
	nlohmann::ordered_json values;
};

std::vector<DiffChange> diffModules(const DecodedModule &a, const DecodedModule &b);

// One line a change, or a line that says there is none.
std::string diffText(const std::vector<DiffChange> &changes);

// The changes as the JSON document's "changes" array.
nlohmann::ordered_json diffJson(const std::vector<DiffChange> &changes);

} // namespace velqa::tools
