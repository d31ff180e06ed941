#pragma once
// The benchmarks' input generator: xorshift64*, small, fast and the same on
// every machine, so that a seed always gives the same inputs.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace varomby::bench {

struct SeededRandom {
  std::uint64_t state;
  std::uint64_t Next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1Dull;
  }
  // Fills whole 8-byte words of `bytes`; a tail shorter than a word stays.
  void Fill(std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const std::uint64_t word = Next();
      for (std::size_t k = 0; k < 8; ++k) bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
    }
  }
};

}  // namespace varomby::bench
