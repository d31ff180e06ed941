#pragma once
// Reading the fields of one patch line: a quick reader for the flat lines
// that `varomby-cli --json` writes, and a JSON parser for any line.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/sha256.h"

namespace varomby::apply {

// What a run is made of in one line. The texts stay valid until the same
// reader reads the next line.
struct LineFields {
  std::uint64_t offset = 0;
  std::string_view hex1, hex2;
  bool hasLength = false;
  std::optional<std::uint64_t> length;  // nothing when it is given but is not a whole number from 0 up

  bool operator==(const LineFields&) const = default;
};

// The last line of `varomby-cli patch`: the sizes and SHA-256 of the two
// files the patch was made from, {"kind":"files","size1":N,"size2":N,
// "sha256_1":"…","sha256_2":"…"}.
struct FilesLine {
  std::uint64_t size1 = 0, size2 = 0;
  Sha256Digest sha256_1{}, sha256_2{};
};

// The fields of a line that is one flat JSON object of strings, integers,
// true, false and null, with no escape sequence in a key, in hex1 or in
// hex2, with offset, hex1 and hex2 each given once, offset and length
// as plain integers and no key "kind". Nothing for any other line, valid or not: the parser
// then decides. Whatever this takes, LineParser reads alike.
std::optional<LineFields> ReadPlainLine(std::string_view line);

// A JSON parser, reused from line to line.
class LineParser {
 public:
  LineParser();
  ~LineParser();
  LineParser(const LineParser&) = delete;
  LineParser& operator=(const LineParser&) = delete;

  // The fields of `line`, its files line (an object whose kind is
  // "files"), or why it is neither (not JSON, not an object, a field given
  // twice, missing or of the wrong type). `readable` bytes
  // from the line's start may be read; with fewer than the line and
  // kPadding, the line is copied first.
  std::variant<LineFields, std::string, FilesLine> Read(std::string_view line, std::size_t readable = 0);

  // Bytes after a line that the parser may read without copying the line.
  static const std::size_t kPadding;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace varomby::apply
