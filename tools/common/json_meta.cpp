#include "tools/common/json_meta.h"

#include <openssl/evp.h>

#include "tools/common/thread_scratch.h"
#include "tools/common/tool_error.h"

namespace velqa::tools {

namespace {

// Given EVP_sha256(), libcrypto looks the algorithm up again, under a lock all threads share,
// for every digest: with a lot's threads hashing a dump each every few microseconds that lock
// costs more than the hashing. The digest is fetched once and every thread keeps a context.
const EVP_MD *sha256()
{
	static EVP_MD *const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
	return md;
}

struct DigestContext {
	EVP_MD_CTX *ctx = EVP_MD_CTX_new();
	DigestContext() = default;
	DigestContext(const DigestContext &) = delete;
	DigestContext &operator=(const DigestContext &) = delete;
	~DigestContext() { EVP_MD_CTX_free(ctx); }
};

} // namespace

void prepareSha256()
{
	if (!sha256())
		throw ToolError("SHA-256: libcrypto failed");
}

std::string sha256Hex(const std::vector<std::uint8_t> &bytes)
{
	std::string out;
	sha256Hex(bytes, out);
	return out;
}

void sha256Hex(const std::vector<std::uint8_t> &bytes, std::string &out)
{
	const DigestContext &context = threadScratch<DigestContext>();
	const EVP_MD *md = sha256();
	unsigned char digest[EVP_MAX_MD_SIZE];
	unsigned int length = 0;
	if (!md || !context.ctx || EVP_DigestInit_ex(context.ctx, md, nullptr) != 1 ||
	    EVP_DigestUpdate(context.ctx, bytes.data(), bytes.size()) != 1 ||
	    EVP_DigestFinal_ex(context.ctx, digest, &length) != 1)
		throw ToolError("SHA-256: libcrypto failed");
	hexText(digest, length, out);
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
