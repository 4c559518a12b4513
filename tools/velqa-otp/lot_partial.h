#pragma once
// A lot's statistics as a file (a partial), to be merged with those of other parts of the lot:
// by `lot --partial` on one machine, `report` on another.
//
// The bytes are the same on any architecture and word size: little-endian fixed-width
// integers, doubles as their IEEE-754 bits, text as a 32-bit length and its bytes. In order:
//
//   magic "VELQAPRT", format version (u32),
//   the tool's version, the schemas' versions (lot statistics, lot row: u32 each),
//   the grid ("COLSxROWS") and the limits (the limits file that sets them all, compact JSON),
//   the number of sections (u32), then each section: a four-letter tag, its length (u64) and
//   its content,
//   the SHA-256 of every byte before it (32 bytes).
//
// A file whose digest, magic, versions or any count does not hold is refused whole, before
// anything of it is used; every count is checked against the bytes that remain, so a hostile
// file neither crashes the reader nor makes it allocate more than the file's own size.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/velqa-otp/lot_stats.h"

namespace velqa::tools {

inline constexpr std::uint32_t kPartialFormatVersion = 6;
// The largest partial read: a lot of some 29 million dumps.
inline constexpr std::size_t kMaxPartialBytes = std::size_t{ 1 } << 30;

// The partial's bytes, passed to `write` in order as they are made (a mebibyte or less at a
// time), or all at once.
void writePartial(const LotStats &stats, const std::function<void(std::string_view)> &write);
std::string partialBytes(const LotStats &stats);
// Throws ToolError naming `source` and what does not hold.
LotStats partialFromBytes(std::span<const std::uint8_t> bytes, const std::string &source);

// Writes through a temporary file renamed over `path`; throws ToolError on failure.
void writePartial(const std::string &path, const LotStats &stats);
// Throws ToolError naming the path.
LotStats readPartial(const std::string &path);
// The partials read and merged in the order given (the result does not depend on it); throws
// ToolError naming the file whose settings differ from the first's, and what differs.
LotStats mergePartials(const std::vector<std::string> &paths);

} // namespace velqa::tools
