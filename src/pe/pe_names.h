#pragma once
// Names read from a PE file, as every reader of the folder shows them.
#include <string>

namespace varomby {

// `text` as printable ASCII: any other byte becomes '?', so no control byte
// of a hostile name reaches a terminal or a log.
inline std::string PrintableName(std::string text) {
  for (char& c : text) {
    if (c < 0x20 || c > 0x7E) c = '?';
  }
  return text;
}

}  // namespace varomby
