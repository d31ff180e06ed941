#pragma once
// SHA-256 of a byte stream, fed in pieces. The platform's own well-kept
// implementation does the work (libcrypto on Linux, which uses the CPU's
// SHA instructions; CNG on Windows): this is only its small interface.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/hex_digits.h"

namespace varomby {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Throws std::bad_alloc when the platform cannot set up a hash.
  // Adds the next bytes of the stream.
  void Update(std::span<const std::uint8_t> bytes);
  // The digest of everything added; the hash then starts again empty.
  Sha256Digest Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digest as 64 lower-case hexadecimal digits.
inline std::string Sha256Text(const Sha256Digest& digest) {
  std::string text;
  text.reserve(digest.size() * 2);
  for (const std::uint8_t byte : digest) {
    text += kLowerHexDigits[byte >> 4];
    text += kLowerHexDigits[byte & 15];
  }
  return text;
}

}  // namespace varomby
