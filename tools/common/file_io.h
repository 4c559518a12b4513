#pragma once
// How the tools read their inputs and write their outputs. An input is read only when it is a
// regular file (or standard input, named "-"), and never beyond a bound, so a directory, a
// device or an endless stream is refused without being read whole. An output is written to a
// temporary file beside its path and renamed into place only once it is complete and flushed,
// so a failure leaves whatever was there before and no partial file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velqa::tools {

// The largest input any tool accepts: a dump is 4,519 bytes, a description some hundred KiB.
inline constexpr std::size_t kMaxInputBytes = std::size_t{ 1 } << 20;

// The bytes of `path` ("-": standard input). Throws ToolError naming the path when it is not a
// regular file, cannot be read, or holds more than `maxBytes`.
std::vector<std::uint8_t> readInputFile(const std::string &path,
                                        std::size_t maxBytes = kMaxInputBytes);

// Writes `bytes` to `path` through a temporary file in the same directory, flushed to disk and
// renamed over `path`. Throws ToolError naming the path on any failure, after removing the
// temporary file; `path` itself is then as it was.
void writeFileAtomically(const std::string &path, std::string_view bytes);

// True when both paths name one existing file (the same device and inode).
bool sameFile(const std::string &a, const std::string &b);

} // namespace velqa::tools
