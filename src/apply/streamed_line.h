#pragma once
// Reading one very long patch line as it arrives, piece by piece, without
// holding it: only offset, length, hex1 and hex2 are kept; every other key
// (text, asm, context and whatever else a line carries) is checked as JSON
// and skipped.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "apply/patch_line.h"

namespace varomby::apply {

// Why a line is no run. `namesTarget`: the text ends where the target's
// name belongs ("hex1 is longer than" it).
struct LineError {
  LineError(std::string message, bool endsWithTarget = false)  // NOLINT: a message converts
      : text(std::move(message)), namesTarget(endsWithTarget) {}
  std::string text;
  bool namesTarget = false;
};

class StreamedLine {
 public:
  // hex1 and hex2 may hold up to `mostHexDigits` characters each, the
  // whole line up to `mostLineBytes` bytes.
  StreamedLine(std::uint64_t mostHexDigits, std::uint64_t mostLineBytes);

  // Reads the next piece of the line; an error as soon as the line cannot
  // be a run.
  std::optional<LineError> Feed(std::string_view piece);

  // True while the line holds nothing but blanks.
  bool Blank() const;

  // After the last piece: the line's fields, read as LineParser reads
  // them, or why it is no run. The texts stay valid while this lives.
  std::variant<LineFields, LineError> End();

 private:
  enum class Expect { kObject, kKeyOrClose, kKey, kColon, kValue, kValueOrClose, kCommaOrClose, kNothing };
  enum class Field { kNone, kOffset, kLength, kHex1, kHex2 };
  struct Slot {
    bool given = false;
    bool rightType = false;  // a number (offset, length) or a string (hex1, hex2)
    std::string text;        // the number's characters or the string's
  };

  std::optional<LineError> Step(char c);
  std::optional<LineError> StartValue(char c);
  std::optional<LineError> StringPiece(std::string_view piece, std::size_t& used);
  std::optional<LineError> EndString();
  std::optional<LineError> EndScalar();
  std::optional<LineError> Keep(char c);
  void ValueDone();
  Slot* SlotOf(Field field);
  static const char* NameOf(Field field);

  std::uint64_t mostHexDigits_;
  std::uint64_t mostLineBytes_;
  std::uint64_t seen_ = 0;
  Expect expect_ = Expect::kObject;
  std::vector<char> open_;  // '{' and '[' of the containers the reader is in
  // Inside a string: whether it is a key, and where an escape stands
  // (0 none, 1 after the backslash, 2 to 5 at a digit of \uXXXX).
  bool inString_ = false;
  bool stringIsKey_ = false;
  int escape_ = 0;
  unsigned escapedUnit_ = 0;
  // Inside a number or true, false, null: what it is and what is left of
  // a literal.
  bool inScalar_ = false;
  std::string_view literalLeft_;
  std::string key_;  // the key being read, kept while it could be a field's
  bool keyTooLong_ = false;
  Field field_ = Field::kNone;  // the field whose value is being read
  Slot offset_, length_, hex1_, hex2_;
};

}  // namespace varomby::apply
