#pragma once
// Text of numbers for the tools' reports: printf-checked formatting into a string, and hex.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

namespace velqa::tools {

// printf into a string of whatever length the text takes.
__attribute__((format(printf, 1, 2))) std::string formatText(const char *format, ...);

// Hex in the tools' outputs is lower case throughout: "0x" and the value, at least `width`
// digits: "0x1a".
std::string hexText(unsigned value, int width = 0);

// Values as hex of `width` digits, space-separated and without "0x": "01 02 a4".
std::string hexList(const std::uint8_t *values, std::size_t n, int width = 2);
std::string hexList(const std::uint16_t *values, std::size_t n, int width = 4);

// formatText for a caller that is itself printf-like.
__attribute__((format(printf, 1, 0))) std::string formatTextV(const char *format, va_list args);

// formatText's text appended to `out`, for a caller that refills the same string: no string
// of its own is made.
__attribute__((format(printf, 2, 3))) void appendText(std::string &out, const char *format, ...);
__attribute__((format(printf, 2, 0))) void appendTextV(std::string &out, const char *format,
                                                       va_list args);

// printf's "%g" of `v` appended to `out`. A thread keeps the texts it made last: the checks'
// limits are the same few numbers for every dump, and are copied rather than made again.
void appendGeneral(std::string &out, double v);

} // namespace velqa::tools
