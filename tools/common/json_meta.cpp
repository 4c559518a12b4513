#include "tools/common/json_meta.h"

#include <openssl/evp.h>

#include "tools/common/tool_error.h"

namespace velqa::tools {

std::string sha256Hex(const std::vector<std::uint8_t> &bytes)
{
	unsigned char digest[EVP_MAX_MD_SIZE];
	unsigned int length = 0;
	if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
		throw ToolError("SHA-256: libcrypto failed");
	return hexText(digest, length);
}

std::string hexText(const unsigned char *bytes, std::size_t n)
{
	static constexpr char kHex[] = "0123456789abcdef";
	std::string out;
	out.reserve(2 * n);
	for (std::size_t i = 0; i < n; ++i) {
		out += kHex[bytes[i] >> 4];
		out += kHex[bytes[i] & 0xF];
	}
	return out;
}

} // namespace velqa::tools
