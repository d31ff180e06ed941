#pragma once
// The value of each hexadecimal digit character.
#include <array>
#include <cstdint>

namespace varomby::apply {

// Value of each hexadecimal digit (either case); 0xFF for any other character.
constexpr std::array<std::uint8_t, 256> MakeHexDigits() {
  std::array<std::uint8_t, 256> digits{};
  digits.fill(0xFF);
  for (int i = 0; i < 10; ++i) digits['0' + i] = static_cast<std::uint8_t>(i);
  for (int i = 0; i < 6; ++i) {
    digits['A' + i] = static_cast<std::uint8_t>(10 + i);
    digits['a' + i] = static_cast<std::uint8_t>(10 + i);
  }
  return digits;
}
inline constexpr std::array<std::uint8_t, 256> kHexDigits = MakeHexDigits();

}  // namespace varomby::apply
