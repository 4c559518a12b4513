#include "tools/common/json_meta.h"

#include "tools/common/sha256.h"

namespace velqa::tools {

std::string sha256Hex(const std::vector<std::uint8_t> &bytes)
{
	std::string out;
	sha256Hex(bytes, out);
	return out;
}

void sha256Hex(const std::vector<std::uint8_t> &bytes, std::string &out)
{
	const Sha256Digest digest = sha256(bytes.data(), bytes.size());
	hexText(digest.data(), digest.size(), out);
}

std::string hexText(const unsigned char *bytes, std::size_t n)
{
	std::string out;
	hexText(bytes, n, out);
	return out;
}

void hexText(const unsigned char *bytes, std::size_t n, std::string &out)
{
	static constexpr char kHex[] = "0123456789abcdef";
	out.resize(2 * n);
	for (std::size_t i = 0; i < n; ++i) {
		out[2 * i] = kHex[bytes[i] >> 4];
		out[2 * i + 1] = kHex[bytes[i] & 0xF];
	}
}

} // namespace velqa::tools
