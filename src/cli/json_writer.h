#pragma once
// One JSON object per line, built in a reused text. Texts given as code
// page 936 bytes are decoded to UTF-8 (undecodable bytes become U+FFFD);
// every control character is escaped.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/types.h"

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
  // One piece of a longer text: the pieces of a text, the `last` one
  // marked, give exactly what AppendUtf8 gives for the whole text; a
  // character cut by a piece's end is completed with the next piece.
  void AppendUtf8Piece(std::string_view ansi, bool last, std::string& out);

 private:
  void Convert(std::string_view ansi, bool last, std::string& out);

  void* converter_;  // iconv_t, or (void*)-1 when unavailable
  std::string pending_;  // the start of a character cut by the last piece's end
};

class JsonLineWriter {
 public:
  // Receives the line's text so far once it has grown large, so that a
  // line of any length costs bounded memory.
  using Drain = std::function<void(std::string_view text)>;

  explicit JsonLineWriter(Cp936Decoder& decoder, Drain drain = {}) : decoder_(decoder), drain_(std::move(drain)) {}

  void Begin();
  void Number(std::string_view key, std::uint64_t value);
  // A text given in code page 936.
  void AnsiString(std::string_view key, const AnsiText& value);
  // A text already in UTF-8.
  void Utf8String(std::string_view key, std::string_view value);
  void Utf8StringArray(std::string_view key, std::span<const std::string> values);
  // A string written in pieces: BeginString, any number of pieces in code
  // page 936 (the last one marked) or in UTF-8, then EndString.
  void BeginString(std::string_view key);
  void AnsiStringPiece(std::string_view ansi, bool last);
  void Utf8StringPiece(std::string_view utf8);
  void EndString();
  // An array of UTF-8 strings written one by one.
  void BeginArray(std::string_view key);
  void ArrayString(std::string_view utf8);
  void EndArray();
  // A value already written as JSON text.
  void RawValue(std::string_view key, std::string_view json);
  // Closes the object and ends the line; the line's text not yet drained.
  const std::string& End();

 private:
  static constexpr std::size_t kDrainSize = 1 << 20;

  void Key(std::string_view key);
  void DrainWhenLarge();

  Cp936Decoder& decoder_;
  Drain drain_;
  std::string line_;
  std::string scratch_;
  bool first_ = true;
  bool firstInArray_ = true;
};

// Appends `utf8` as a JSON string literal, quotes included.
void AppendJsonString(std::string_view utf8, std::string& out);
// The same without the quotes.
void AppendJsonEscaped(std::string_view utf8, std::string& out);

}  // namespace varomby::cli
