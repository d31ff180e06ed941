/*
 * Escapes text as JSON strings and builds JSON lines. JsonLineWriter appends one object per line
 * to buffer_, whose first used_ bytes are the text and the rest is spare room. Every write gets
 * space through Room, and Key puts a comma before a key unless first_ says the object has no field
 * yet. Code page 936 text is decoded straight into reserved room, while UTF-8 text is escaped
 * through scratch_. Calls that check the size hand the held text to the drain once used_ reaches
 * kDrainSize.
 */
#include "cli/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "common/hex_digits.h"

namespace varomby::cli {

void AppendJsonString(std::string_view utf8, std::string& out) {
  out += '"';
  AppendJsonEscaped(utf8, out);
  out += '"';
}

namespace {

// Whether a byte is written as an escape sequence.
constexpr bool NeedsEscape(unsigned char byte) { return byte < 0x20 || byte == '"' || byte == '\\'; }

}  // namespace

void AppendJsonEscaped(std::string_view utf8, std::string& out) {
  std::size_t copied = 0;  // the bytes before this are in `out`
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (!NeedsEscape(byte)) continue;
    // Stretches that need no escape are appended whole, not byte by byte.
    out.append(utf8.substr(copied, i - copied));  // the run that needs no escape, at once
    copied = i + 1;
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out += kLowerHexDigits[byte >> 4];
        out += kLowerHexDigits[byte & 15];
    }
  }
  out.append(utf8.substr(copied));
}

char* JsonLineWriter::Room(std::size_t size) {
  // Buffer 100, used 90, need 30: it grows to max(200, 120) = 200. Doubling keeps appends cheap on
  // average. The resize may move the text, so a pointer from an earlier Room or Reserve is invalid
  // after any later write.
  if (buffer_.size() - used_ < size) buffer_.resize(std::max(2 * buffer_.size(), used_ + size));
  return buffer_.data() + used_;
}

void JsonLineWriter::Put(std::string_view text) {
  std::memcpy(Room(text.size()), text.data(), text.size());
  used_ += text.size();
}

void JsonLineWriter::Put(char c) {
  *Room(1) = c;
  ++used_;
}

void JsonLineWriter::PutJsonString(std::string_view utf8) {
  // At most 6 bytes of JSON a byte, and the quotes.
  scratch_.clear();
  AppendJsonString(utf8, scratch_);
  Put(scratch_);
}

void JsonLineWriter::Commit(const char* end) {
  // The end must lie within the room given by the latest Reserve.
  used_ = static_cast<std::size_t>(end - buffer_.data());
  first_ = false;
  DrainWhenLarge();
}

void JsonLineWriter::Begin() {
  Put('{');
  first_ = true;
}

void JsonLineWriter::Key(std::string_view key) {
  // Keys are the program's own words: they rarely need escaping.
  const bool plain = std::all_of(key.begin(), key.end(),
                                 [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\'; });
  if (!plain) {
    if (!first_) Put(',');
    first_ = false;
    PutJsonString(key);
    Put(':');
    return;
  }
  // Four bytes besides the key: comma, two quotes and colon.
  char* next = Room(key.size() + 4);
  if (!first_) *next++ = ',';
  first_ = false;
  *next++ = '"';
  std::memcpy(next, key.data(), key.size());
  next += key.size();
  *next++ = '"';
  *next++ = ':';
  used_ = static_cast<std::size_t>(next - buffer_.data());
}

void JsonLineWriter::Number(std::string_view key, std::uint64_t value) {
  Key(key);
  // Twenty digits hold any uint64_t.
  char* digits = Room(20);
  used_ = static_cast<std::size_t>(std::to_chars(digits, digits + 20, value).ptr - buffer_.data());
}

void JsonLineWriter::AnsiString(std::string_view key, std::string_view value) {
  Key(key);
  // The worst case: kMostJsonBytes for each input byte, plus the two quotes.
  char* next = Room(Cp936Decoder::kMostJsonBytes * value.size() + 2);
  *next++ = '"';
  next = decoder_.WriteJsonUtf8(value, next);
  *next++ = '"';
  used_ = static_cast<std::size_t>(next - buffer_.data());
  DrainWhenLarge();
}

void JsonLineWriter::Utf8String(std::string_view key, std::string_view value) {
  Key(key);
  PutJsonString(value);
}

void JsonLineWriter::Utf8StringArray(std::string_view key, std::span<const std::string> values) {
  BeginArray(key);
  for (const std::string& value : values) ArrayString(value);
  EndArray();
}

void JsonLineWriter::BeginString(std::string_view key) {
  Key(key);
  Put('"');
}

void JsonLineWriter::AnsiStringPiece(std::string_view ansi, bool last) {
  std::string utf8;
  decoder_.AppendUtf8Piece(ansi, last, utf8);
  Utf8StringPiece(utf8);
}

void JsonLineWriter::Utf8StringPiece(std::string_view utf8) {
  scratch_.clear();
  AppendJsonEscaped(utf8, scratch_);
  Put(scratch_);
  DrainWhenLarge();
}

void JsonLineWriter::EndString() { Put('"'); }

void JsonLineWriter::BeginArray(std::string_view key) {
  Key(key);
  Put('[');
  firstInArray_ = true;
}

void JsonLineWriter::ArrayString(std::string_view utf8) {
  if (!firstInArray_) Put(',');
  firstInArray_ = false;
  PutJsonString(utf8);
  DrainWhenLarge();
}

void JsonLineWriter::BeginArrayObject() {
  if (!firstInArray_) Put(',');
  firstInArray_ = false;
  Put('{');
  first_ = true;
}

void JsonLineWriter::BeginObject(std::string_view key) {
  Key(key);
  Put('{');
  first_ = true;
}

void JsonLineWriter::EndObject() {
  Put('}');
  first_ = false;  // the object holding this one has a field now
  DrainWhenLarge();
}

void JsonLineWriter::EndArray() {
  Put(']');
  // Unlike EndObject, this does not check the size for draining.
  first_ = false;
}

void JsonLineWriter::Bool(std::string_view key, bool value) {
  Key(key);
  Put(value ? std::string_view("true") : std::string_view("false"));
}

void JsonLineWriter::DrainWhenLarge() {
  if (used_ >= kDrainSize) DrainHeld();
}

void JsonLineWriter::DrainHeld() {
  // With no drain, the text grows until the caller clears it.
  if (!drain_ || used_ == 0) return;
  drain_(buffer_, used_);
  // The drain may have swapped in a buffer of any size; Room copes, since it looks only at
  // buffer_.size() and used_.
  used_ = 0;
}

std::string_view JsonLineWriter::End() {
  // first_ is left as it is; the next Begin resets it.
  Put("}\n");
  return Held();
}

}  // namespace varomby::cli
