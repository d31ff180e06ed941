// SHA-256 through Windows' own CNG (bcrypt.dll).
#include <bcrypt.h>
#include <windows.h>

#include <limits>
#include <new>

#include "common/sha256.h"

namespace varomby {

// Both handles start null, so the destructor closes only what the constructor got as far as
// opening, and it destroys the hash before the provider it was made from.
struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

namespace {

// CNG fails these only when it has no memory for them.
void Check(NTSTATUS status) {
  if (!BCRYPT_SUCCESS(status)) throw std::bad_alloc();
}

}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) {
  Check(BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0));
  Check(BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0));
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Update(std::span<const std::uint8_t> bytes) {
  // BCryptHashData takes at most 4 GiB - 1 at a time.
  constexpr std::size_t kMostAtOnce = std::numeric_limits<ULONG>::max();
  // Example: 5 GiB arrives as one call of 4 GiB - 1 bytes and a second of 1 GiB + 1; an empty span
  // makes no call.
  while (!bytes.empty()) {
    const std::size_t size = std::min(bytes.size(), kMostAtOnce);
    Check(BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(size), 0));
    bytes = bytes.subspan(size);
  }
}

Sha256Digest Sha256::Finish() {
  Sha256Digest digest{};
  Check(BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
  // The finished hash is replaced by a fresh one from the same provider, so the next Update starts
  // a new stream; hash is nulled first so that, if creation fails, the destructor does not destroy
  // it twice.
  BCryptDestroyHash(state_->hash);
  state_->hash = nullptr;
  Check(BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0));
  return digest;
}

}  // namespace varomby
