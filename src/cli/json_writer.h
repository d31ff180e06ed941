#pragma once
// One JSON object per line, built in a reused text that may hold several
// finished lines before the caller writes them out. Texts given as code
// page 936 bytes are decoded to UTF-8 (undecodable bytes become U+FFFD);
// every control character is escaped.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "cli/cp936_decoder.h"
#include "common/types.h"

namespace varomby::cli {

class JsonLineWriter {
 public:
  // Receives the text held so far once it has grown large, so that a line
  // of any length costs bounded memory: the first `size` bytes of `text`,
  // which it may take, leaving another text to fill next (of any size and
  // content) in its place.
  using Drain = std::function<void(std::string& text, std::size_t size)>;

  explicit JsonLineWriter(Cp936Decoder& decoder, Drain drain = {}) : decoder_(decoder), drain_(std::move(drain)) {}

  // Starts an object after the lines already held.
  void Begin();
  void Number(std::string_view key, std::uint64_t value);
  // A text given in code page 936.
  void AnsiString(std::string_view key, std::string_view value);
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
  // An object as the next element of the array: BeginArrayObject, its
  // keys, then EndObject.
  void BeginArrayObject();
  // An object as the value of `key`: BeginObject, its keys, then EndObject.
  void BeginObject(std::string_view key);
  void EndObject();
  void EndArray();
  void Bool(std::string_view key, bool value);
  // The fast path for fields written straight in JSON (keys that need no
  // escaping): room for `size` bytes after the text, which the caller
  // writes, then Commit with the end of what it wrote. The object counts as
  // having fields after a Commit.
  char* Reserve(std::size_t size) { return Room(size); }
  void Commit(const char* end);
  Cp936Decoder& Decoder() { return decoder_; }
  // Closes the object and ends the line; every line's text held so far
  // (not yet drained or cleared).
  std::string_view End();
  // The lines held, not yet drained or cleared.
  std::string_view Held() const { return {buffer_.data(), used_}; }
  // Forgets the lines held, once they are written.
  void Clear() { used_ = 0; }
  // Hands the lines held to the drain, then forgets them.
  void DrainHeld();

 private:
  static constexpr std::size_t kDrainSize = 1 << 20;

  void Key(std::string_view key);
  void DrainWhenLarge();
  // At least `size` bytes of room after the text; where it starts.
  char* Room(std::size_t size);
  void Put(std::string_view text);
  void Put(char c);
  void PutJsonString(std::string_view utf8);

  Cp936Decoder& decoder_;
  Drain drain_;
  std::string buffer_;  // the text is its first used_ bytes; the rest is room
  std::size_t used_ = 0;
  std::string scratch_;
  bool first_ = true;
  bool firstInArray_ = true;
};

// Appends `utf8` as a JSON string literal, quotes included.
void AppendJsonString(std::string_view utf8, std::string& out);
// The same without the quotes.
void AppendJsonEscaped(std::string_view utf8, std::string& out);

}  // namespace varomby::cli
