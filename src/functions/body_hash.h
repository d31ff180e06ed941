#pragma once
// The hashes of normalised bodies, shared by the matching and the listing so
// that both see the same body as the same numbers.
#include <cstdint>
#include <string_view>

namespace varomby::functions {

// Folds `value` into `hash` (a 64-bit mix with good avalanche).
inline std::uint64_t Mix64(std::uint64_t hash, std::uint64_t value) {
  hash ^= value + 0x9E3779B97F4A7C15ull + (hash << 6) + (hash >> 2);
  hash *= 0xBF58476D1CE4E5B9ull;
  return hash ^ (hash >> 31);
}

// FNV-1a of a text.
inline std::uint64_t HashText(std::string_view text) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (const char c : text) hash = (hash ^ static_cast<std::uint8_t>(c)) * 0x100000001B3ull;
  return hash;
}

}  // namespace varomby::functions
