#include "cli/json_writer.h"

#include <iconv.h>

#include <cerrno>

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
  static constexpr char kHex[] = "0123456789abcdef";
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
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
    }
  }
  out.append(utf8.substr(copied));
}

void JsonLineWriter::Begin() {
  line_.clear();
  line_ += '{';
  first_ = true;
}

void JsonLineWriter::Key(std::string_view key) {
  if (!first_) line_ += ',';
  first_ = false;
  AppendJsonString(key, line_);
  line_ += ':';
}

void JsonLineWriter::Number(std::string_view key, std::uint64_t value) {
  Key(key);
  line_ += std::to_string(value);
}

void JsonLineWriter::AnsiString(std::string_view key, const AnsiText& value) {
  scratch_.clear();
  decoder_.AppendUtf8(value, scratch_);
  Utf8String(key, scratch_);
}

void JsonLineWriter::Utf8String(std::string_view key, std::string_view value) {
  Key(key);
  AppendJsonString(value, line_);
}

void JsonLineWriter::Utf8StringArray(std::string_view key, std::span<const std::string> values) {
  BeginArray(key);
  for (const std::string& value : values) ArrayString(value);
  EndArray();
}

void JsonLineWriter::BeginString(std::string_view key) {
  Key(key);
  line_ += '"';
}

void JsonLineWriter::AnsiStringPiece(std::string_view ansi, bool last) {
  scratch_.clear();
  decoder_.AppendUtf8Piece(ansi, last, scratch_);
  Utf8StringPiece(scratch_);
}

void JsonLineWriter::Utf8StringPiece(std::string_view utf8) {
  AppendJsonEscaped(utf8, line_);
  DrainWhenLarge();
}

void JsonLineWriter::EndString() { line_ += '"'; }

void JsonLineWriter::BeginArray(std::string_view key) {
  Key(key);
  line_ += '[';
  firstInArray_ = true;
}

void JsonLineWriter::ArrayString(std::string_view utf8) {
  if (!firstInArray_) line_ += ',';
  firstInArray_ = false;
  AppendJsonString(utf8, line_);
  DrainWhenLarge();
}

void JsonLineWriter::EndArray() { line_ += ']'; }

void JsonLineWriter::RawValue(std::string_view key, std::string_view json) {
  Key(key);
  line_ += json;
  DrainWhenLarge();
}

void JsonLineWriter::DrainWhenLarge() {
  if (!drain_ || line_.size() < kDrainSize) return;
  drain_(line_);
  line_.clear();
}

const std::string& JsonLineWriter::End() {
  line_ += "}\n";
  return line_;
}

}  // namespace varomby::cli
