/*
 * Builds the escaped copy byte by byte; the reserve assumes most bytes pass through unchanged.
 */
#include "cli/message_text.h"

#include "common/hex_digits.h"

namespace varomby::cli {

std::string EscapeMessageText(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      escaped += "\\\\";
    } else if (byte < 0x20 || byte == 0x7F) {
      escaped += "\\x";
      AppendHexByte(byte, escaped);
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace varomby::cli
