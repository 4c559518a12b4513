#pragma once

#include <stdexcept>
#include <string>

namespace velqa::tools {

// Exit codes the tools keep to: 0 all well, 1 the module has a problem (an invalid block, a
// failed check, dumps that differ), 2 the input could not be used.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFindings = 1;
inline constexpr int kExitBadInput = 2;

// Bad input: the message names the file and, where there is one, the field.
class ToolError : public std::runtime_error {
public:
	using std::runtime_error::runtime_error;
};

} // namespace velqa::tools
