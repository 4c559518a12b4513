#include "tools/common/sha256.h"

// OpenSSL 3 deprecates these functions for its EVP interface, whose first use fetches the
// algorithm: it reads the library's configuration and loads its providers, a millisecond or
// more of every run of a tool that names its inputs' bytes, and state that a run out of memory
// at that moment can leave half made. These take a context on the caller's side and nothing else, and run the
// same code as EVP's SHA-256 once it is fetched.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

namespace velqa::tools {

Sha256Digest sha256(const void *data, std::size_t size)
{
	SHA256_CTX c;
	Sha256Digest digest;
	SHA256_Init(&c);
	SHA256_Update(&c, data, size);
	SHA256_Final(digest.data(), &c);
	return digest;
}

Sha256::Sha256() : state_(std::make_unique<SHA256_CTX>())
{
	SHA256_Init(state_.get());
}

Sha256::~Sha256() = default;

void Sha256::add(std::string_view bytes)
{
	SHA256_Update(state_.get(), bytes.data(), bytes.size());
}

Sha256Digest Sha256::digest() const
{
	SHA256_CTX c = *state_;
	Sha256Digest digest;
	SHA256_Final(digest.data(), &c);
	return digest;
}

} // namespace velqa::tools
