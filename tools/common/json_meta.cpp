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
	static constexpr char kHex[] = "0123456789abcdef";
	std::string out;
	out.reserve(2 * length);
	for (unsigned int i = 0; i < length; ++i) {
		out += kHex[digest[i] >> 4];
		out += kHex[digest[i] & 0xF];
	}
	return out;
}

} // namespace velqa::tools
