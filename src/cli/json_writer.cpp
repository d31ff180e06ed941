#include "cli/json_writer.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "common/hex_digits.h"

namespace varomby::cli {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

void AppendAsciiOrReplacement(std::string_view ansi, std::string& out) {
  for (const char c : ansi) {
    if (static_cast<unsigned char>(c) < 0x80) {
      out += c;
    } else {
      out += kReplacement;
    }
  }
}

}  // namespace

Cp936Decoder::Cp936Decoder() : converter_(iconv_open("UTF-8", "CP936")) {}

Cp936Decoder::~Cp936Decoder() {
  if (static_cast<iconv_t>(converter_) != kNoConverter) iconv_close(static_cast<iconv_t>(converter_));
}

void Cp936Decoder::AppendUtf8(std::string_view ansi, std::string& out) { Convert(ansi, true, out); }

void Cp936Decoder::AppendUtf8Piece(std::string_view ansi, bool last, std::string& out) {
  if (pending_.empty()) return Convert(ansi, last, out);
  std::string joined = std::move(pending_);
  pending_.clear();
  joined.append(ansi);
  Convert(joined, last, out);
}

void Cp936Decoder::Convert(std::string_view ansi, bool last, std::string& out) {
  const auto converter = static_cast<iconv_t>(converter_);
  if (converter == kNoConverter) return AppendAsciiOrReplacement(ansi, out);
  char buffer[4096];
  char* in = const_cast<char*>(ansi.data());
  std::size_t inLeft = ansi.size();
  while (inLeft > 0) {
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    const std::size_t result = iconv(converter, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
    if (result != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    if (errno == EINVAL && !last) {
      // A character cut by the end of the piece: it completes with the next.
      pending_.assign(in, inLeft);
      break;
    }
    // An invalid or incomplete sequence: replace its first byte, go on after it.
    out += kReplacement;
    ++in;
    --inLeft;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
  }
}

void Cp936Decoder::AppendJsonUtf8(std::string_view ansi, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + kMostJsonBytes * ansi.size());
  out.resize(static_cast<std::size_t>(WriteJsonUtf8(ansi, out.data() + start) - out.data()));
}

const Cp936Decoder::JsonChar* Cp936Decoder::PairAt(const JsonTable& table, std::string_view ansi, std::size_t i) {
  // The end first: short texts, the most common, never reach a pair, and
  // the lead byte's test is a coin toss on arbitrary bytes.
  if (i + 1 >= ansi.size()) return nullptr;
  const auto byte = static_cast<unsigned char>(ansi[i]);
  if (byte < 0x81 || byte > 0xFE) return nullptr;
  const JsonChar& pair =
      table.pairs[static_cast<std::size_t>(byte - 0x81) * 256 + static_cast<unsigned char>(ansi[i + 1])];
  return pair.size != 0 ? &pair : nullptr;
}

char* Cp936Decoder::WriteJsonUtf8(std::string_view ansi, char* out) {
  const JsonTable& table = table_ != nullptr ? *table_ : Table();
  std::size_t i = 0;
  while (i < ansi.size()) {
    const JsonChar* found = PairAt(table, ansi, i);
    if (found != nullptr) {
      i += 2;
    } else {
      found = &table.single[static_cast<unsigned char>(ansi[i])];
      i += 1;
    }
    std::memcpy(out, found->bytes.data(), found->bytes.size());
    out += found->size;
  }
  return out;
}

Cp936Decoder::JsonChar Cp936Decoder::JsonCharOf(std::string_view bytes) {
  std::string utf8;
  Convert(bytes, true, utf8);
  std::string escaped;
  AppendJsonEscaped(utf8, escaped);
  JsonChar result;
  if (escaped.size() > result.bytes.size()) return result;
  result.size = static_cast<std::uint8_t>(escaped.size());
  std::copy(escaped.begin(), escaped.end(), result.bytes.begin());
  return result;
}

const Cp936Decoder::JsonTable& Cp936Decoder::Table() {
  if (table_ != nullptr) return *table_;
  auto table = std::make_unique<JsonTable>();
  for (int byte = 0; byte < 256; ++byte) {
    const char text[1] = {static_cast<char>(byte)};
    table->single[static_cast<std::size_t>(byte)] = JsonCharOf({text, 1});
  }
  // A pair is one character when the converter takes both bytes as one:
  // its text then differs from the two bytes converted on their own.
  const auto converter = static_cast<iconv_t>(converter_);
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0; trail < 256; ++trail) {
      const char text[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      char buffer[16];
      char* in = const_cast<char*>(text);
      std::size_t inLeft = 2;
      char* outPtr = buffer;
      std::size_t outLeft = sizeof buffer;
      if (converter == kNoConverter) continue;
      const std::size_t result = iconv(converter, &in, &inLeft, &outPtr, &outLeft);
      iconv(converter, nullptr, nullptr, nullptr, nullptr);
      if (result == static_cast<std::size_t>(-1) || inLeft != 0) continue;
      table->pairs[static_cast<std::size_t>(lead - 0x81) * 256 + static_cast<std::size_t>(trail)] =
          JsonCharOf({text, 2});
    }
  }
  table_ = std::move(table);
  return *table_;
}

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
  char* digits = Room(20);
  used_ = static_cast<std::size_t>(std::to_chars(digits, digits + 20, value).ptr - buffer_.data());
}

void JsonLineWriter::AnsiString(std::string_view key, std::string_view value) {
  Key(key);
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

void JsonLineWriter::EndArray() { Put(']'); }

void JsonLineWriter::RawValue(std::string_view key, std::string_view json) {
  Key(key);
  Put(json);
  DrainWhenLarge();
}

void JsonLineWriter::DrainWhenLarge() {
  if (used_ >= kDrainSize) DrainHeld();
}

void JsonLineWriter::DrainHeld() {
  if (!drain_ || used_ == 0) return;
  drain_(buffer_, used_);
  used_ = 0;
}

std::string_view JsonLineWriter::End() {
  Put("}\n");
  return Held();
}

}  // namespace varomby::cli
