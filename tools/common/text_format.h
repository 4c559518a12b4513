#pragma once
// Text of numbers for the tools' reports: printf-checked formatting into a string, and hex.

#include <cstdarg>
#include <string>

namespace velqa::tools {

// printf into a string of whatever length the text takes.
__attribute__((format(printf, 1, 2))) std::string formatText(const char *format, ...);

enum class HexDigits { Upper, Lower };

// "0x" and the value in hex, at least `width` digits.
std::string hexText(unsigned value, int width = 0, HexDigits digits = HexDigits::Upper);

// formatText for a caller that is itself printf-like.
__attribute__((format(printf, 1, 0))) std::string formatTextV(const char *format, va_list args);

} // namespace velqa::tools
