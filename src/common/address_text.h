#pragma once
// The one form in which addresses are shown: upper-case hex, at least 8
// digits, as the 内存地址 column, the listings and the JSON rows show them.
#include <cstdint>
#include <string>

#include "common/hex_digits.h"

namespace varomby {

inline std::string AddressHex(std::uint64_t value) {
  std::string digits = HexNumber(value);
  if (digits.size() < 8) digits.insert(0, 8 - digits.size(), '0');
  return digits;
}

}  // namespace varomby
