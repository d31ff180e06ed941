#pragma once
// Texts written as a C string literal's content: quotes, backslashes and
// control bytes escaped, so that a text from a file stays one line.
#include <string>
#include <string_view>

#include "common/hex_digits.h"

namespace varomby {

// Appends `text` with `"` and `\` escaped, \n, \r and \t by name and every
// other control byte (and DEL) as \xNN.
inline void AppendCEscaped(std::string_view text, std::string& out) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\x";
          out += kLowerHexDigits[byte >> 4];
          out += kLowerHexDigits[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
}

inline std::string CEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendCEscaped(text, out);
  return out;
}

}  // namespace varomby
