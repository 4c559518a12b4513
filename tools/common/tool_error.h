#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace velqa::tools {

// Exit codes the tools keep to: 0 all well, 1 the module has a problem (an invalid block, a
// failed check, dumps that differ), 2 the input could not be used.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFindings = 1;
inline constexpr int kExitBadInput = 2;

// Bad input: the message names the file and, where there is one, the field. The message holds
// names as they are, bytes and all; what prints it escapes them for its reader (shownText).
class ToolError : public std::runtime_error {
public:
	explicit ToolError(const std::string &message)
	    : std::runtime_error(message), message_(std::make_shared<const std::string>(message))
	{
	}
	explicit ToolError(const char *message) : ToolError(std::string(message)) {}

	// The whole message: what() ends at a NUL that a JSON key can hold.
	const std::string &message() const { return *message_; }

private:
	std::shared_ptr<const std::string> message_; // shared: copying an exception cannot throw
};

} // namespace velqa::tools
