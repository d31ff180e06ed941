#pragma once
// The one form in which addresses are shown: upper-case hex, at least 8
// digits, as the 内存地址 column, the listings and the JSON rows show them.
#include <cstdint>
#include <string>

namespace varomby {

inline std::string AddressHex(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char digits[16];
  std::size_t count = 0;
  do {
    digits[sizeof digits - 1 - count++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  std::string text(count < 8 ? 8 - count : 0, '0');
  text.append(digits + sizeof digits - count, count);
  return text;
}

}  // namespace varomby
