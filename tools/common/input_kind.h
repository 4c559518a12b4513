#pragma once
// What kind of file a tool was given as a dump. Every tool that reads dumps (inspect, check,
// diff, lot, velqa-host) asks this one question, so that a file is "not a dump" in all of them
// or in none: a file shorter than the EEPROM's first read region holds no image the host
// could have read; a longer one is not a dump only on positive evidence of another format,
// since any bytes at all may be what a broken EEPROM returns (all 0xFF or all 0x00 when
// erased), and such a module must fail its blocks and be counted.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "otp/layout.h"
#include "tools/common/file_io.h"
#include "tools/common/tool_error.h"

namespace velqa::tools {

inline constexpr std::size_t kMinDumpBytes = std::size_t(otp::kRegions[0].length);

// Why `bytes` are not a dump, as the words after "not a dump: ", or "" when they may be one.
// The evidence of another format: valid UTF-8 text without NUL bytes or control characters
// other than tab, line breaks and escape; or, at the start, the signature of PNG, PDF, JSON,
// HTML, SVG or a CSV header (the tools' own reports, whatever bytes they carry later).
std::string notADumpReason(std::span<const std::uint8_t> bytes);

// A file that is not a dump, so that a lot can count it apart from one that could not be read.
class NotADump : public ToolError {
public:
	using ToolError::ToolError;
};

// The bytes of the dump at `path` ("-": standard input) into `bytes`, whose capacity it
// reuses. Throws NotADump ("PATH: not a dump: REASON", also for a file beyond the bound that
// begins with another format's signature), or ToolError naming the path when it cannot be
// read (see readInputFile). `opened`: the path opened ahead (see openInputAhead).
void readDumpInto(const std::string &path, std::vector<std::uint8_t> &bytes, int opened = -1);
std::vector<std::uint8_t> readDump(const std::string &path);

// The same judgement of bytes that are already in memory (handed over by a program that read
// them itself), `name` standing for the path in the messages: NotADump as readDumpInto throws
// it, or ToolError for more bytes than a file may hold.
void checkDumpBytes(const std::string &name, std::span<const std::uint8_t> bytes);

} // namespace velqa::tools
