#pragma once
// The formats of the plug-in's log lines that mean something to a reader of the log beyond the
// plug-in: the two range checks, which only log. The sections log through these macros, which
// stay string literals so the format is checked against its arguments; the tools find the
// lines by the text after the emitter's name (limitLineText).

#include <string_view>

#define VELQA_AWB_OUT_OF_LIMIT "%s:AWB otp is out of Limit\n"
#define VELQA_AFC_OUT_OF_LIMIT "%s:AFC otp is out of Limit\n"

namespace velqa::otp {

// The fixed text of such a format after its leading "%s".
constexpr std::string_view limitLineText(std::string_view format)
{
	return format.substr(2);
}

} // namespace velqa::otp
