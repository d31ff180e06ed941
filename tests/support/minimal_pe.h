#pragma once
// The smallest bytes that pass the PE test.
#include <cstddef>
#include <string>

namespace varomby::testing {

// `length` bytes (at least 68): "MZ", then "PE\0\0" at the offset stored at 60.
inline std::string MinimalPe(std::size_t length) {
  std::string bytes(length, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  bytes[60] = 64;
  bytes.replace(64, 4, std::string("PE\0\0", 4));
  return bytes;
}

}  // namespace varomby::testing
