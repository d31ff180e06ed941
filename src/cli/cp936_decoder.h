#pragma once
// Code page 936 text decoded to UTF-8 for the command line's JSON rows and
// terminal: whole, in pieces, or straight into a JSON string's content.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/text_encoding.h"

namespace varomby::cli {

// Decodes code page 936 bytes to UTF-8; U+FFFD for each byte that starts
// no valid character.
class Cp936Decoder {
 public:
  Cp936Decoder();
  ~Cp936Decoder();
  Cp936Decoder(const Cp936Decoder&) = delete;
  Cp936Decoder& operator=(const Cp936Decoder&) = delete;

  void AppendUtf8(std::string_view ansi, std::string& out);
  // The same text as a JSON string's content: what AppendJsonEscaped gives
  // for AppendUtf8's result, through a table built on first need.
  void AppendJsonUtf8(std::string_view ansi, std::string& out);
  // The same written at `out`, which has room for kMostJsonBytes a byte;
  // returns the end of what was written.
  static constexpr std::size_t kMostJsonBytes = 7;
  char* WriteJsonUtf8(std::string_view ansi, char* out);
  // One piece of a longer text: the pieces of a text, the `last` one
  // marked, give exactly what AppendUtf8 gives for the whole text; a
  // character cut by a piece's end is completed with the next piece.
  void AppendUtf8Piece(std::string_view ansi, bool last, std::string& out);

 private:
  // One character's JSON form: up to 7 bytes; size 0 marks a pair of bytes
  // that is no character.
  struct JsonChar {
    std::uint8_t size = 0;
    std::array<char, 7> bytes{};
  };
  struct JsonTable {
    std::array<JsonChar, 256> single;       // a byte on its own
    std::array<JsonChar, 126 * 256> pairs;  // lead byte 0x81..0xFE, then any byte
  };

  void Convert(std::string_view ansi, bool last, std::string& out);
  const JsonTable& Table();
  // The pair's character when the bytes at `i` start one, else null.
  static const JsonChar* PairAt(const JsonTable& table, std::string_view ansi, std::size_t i);

  JsonChar JsonCharOf(std::string_view bytes);

  Cp936ToUtf8 converter_;
  std::string pending_;  // the start of a character cut by the last piece's end
  std::unique_ptr<JsonTable> table_;
};

}  // namespace varomby::cli
