#pragma once
// One JSON document read from a file a person wrote (a description, a limits file), strictly:
// the parser alone takes a NUL byte for the end of the text and keeps the last of two values
// given for one key, so both would pass unseen.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velqa::tools {

// Parses `text`, the contents of the file `name`. Throws ToolError naming the file: not JSON
// (a NUL byte, a syntax error), a number beyond any double, or a key given twice in one
// object, named by its path under `root` ("description.module_info.mid").
nlohmann::json parseJsonDocument(std::string_view text, const std::string &name,
                                 const std::string &root);

} // namespace velqa::tools
