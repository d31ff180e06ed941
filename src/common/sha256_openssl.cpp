// SHA-256 through OpenSSL's libcrypto.
#include <openssl/evp.h>

#include <new>

#include "common/sha256.h"

namespace varomby {

// State owns the one libcrypto context, and its destructor frees it, so a constructor that throws
// after EVP_MD_CTX_new still releases the context through state_.
struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  ~State() { EVP_MD_CTX_free(context); }
};

namespace {

// libcrypto fails these only when it has no memory for them.
void Check(int result) {
  if (result != 1) throw std::bad_alloc();
}

}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  if (state_->context == nullptr) throw std::bad_alloc();
  Check(EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr));
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Update(std::span<const std::uint8_t> bytes) {
  // An empty span makes no call at all.
  if (!bytes.empty()) Check(EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()));
}

Sha256Digest Sha256::Finish() {
  Sha256Digest digest{};
  unsigned int size = 0;
  Check(EVP_DigestFinal_ex(state_->context, digest.data(), &size));
  // Re-initialising after the final step lets the same object hash a new stream next; without it
  // the context would be left finalised.
  Check(EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr));
  return digest;
}

}  // namespace varomby
