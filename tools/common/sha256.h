#pragma once
// SHA-256, libcrypto's, made with no set-up: nothing to fetch, no state of the library's own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

struct SHA256state_st; // libcrypto's SHA256_CTX

namespace velqa::tools {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The SHA-256 of the `size` bytes at `data`.
Sha256Digest sha256(const void *data, std::size_t size);

// A SHA-256 of bytes given a piece at a time.
class Sha256 {
public:
	Sha256();
	~Sha256();
	Sha256(const Sha256 &) = delete;
	Sha256 &operator=(const Sha256 &) = delete;

	void add(std::string_view bytes);
	// The digest of every byte added so far; more may be added after.
	Sha256Digest digest() const;

private:
	std::unique_ptr<SHA256state_st> state_;
};

} // namespace velqa::tools
