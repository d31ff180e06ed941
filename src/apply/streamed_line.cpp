/*
 * Parses one patch line as JSON while it arrives in pieces, keeping only the top-level offset,
 * length, hex1 and hex2 values. Feed sends runs of plain string characters through StringPiece in
 * bulk and every other byte through the Step state machine. StartValue, EndString, EndScalar and
 * ValueDone move expect_ from state to state, while open_ tracks nesting. Keep appends key
 * characters and field characters into their Slot. Once the last piece is in, End requires a
 * closed object and turns the slots into LineFields or an error.
 */
#include "apply/streamed_line.h"

#include <algorithm>
#include <cstring>

#include "common/hex_digits.h"

namespace varomby::apply {
namespace {

// A container opened deeper than this is reported as not JSON.
constexpr std::size_t kMostDepth = 1024;   // as deep as the parser nests
// A longer key is only flagged through keyTooLong_, so it never matches a field.
constexpr std::size_t kMostKeyBytes = 16;  // longer than any field's name
// A field's number text stops growing here: 64 characters already exceed the 20 digits of any
// 64-bit value.
constexpr std::size_t kMostNumberBytes = 64;

bool IsBlankByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Bytes that keep a number going; Step keeps them only for offset and length, and End judges that
// text.
bool IsNumberByte(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

const LineError kNotJson("not valid JSON");

// A JSON number as the parser takes it for a whole number: digits only,
// no leading zero, fitting 64 bits. Nothing for anything else.
std::optional<std::uint64_t> WholeNumber(const std::string& text) {
  // "0" passes, while "007" gives nothing before any parsing.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  return ParseUnsignedNumber(text, 10);
}

}  // namespace

StreamedLine::StreamedLine(std::uint64_t mostHexDigits, std::uint64_t mostLineBytes)
    : mostHexDigits_(mostHexDigits), mostLineBytes_(mostLineBytes) {}

// expect_ leaves kObject only at the first byte that is not blank, because Step returns on blanks
// before its switch.
bool StreamedLine::Blank() const { return expect_ == Expect::kObject; }

const char* StreamedLine::NameOf(Field field) {
  switch (field) {
    case Field::kOffset: return "offset";
    case Field::kLength: return "length";
    case Field::kHex1: return "hex1";
    case Field::kHex2: return "hex2";
    case Field::kNone: break;
  }
  return "";
}

StreamedLine::Slot* StreamedLine::SlotOf(Field field) {
  switch (field) {
    case Field::kOffset: return &offset_;
    case Field::kLength: return &length_;
    case Field::kHex1: return &hex1_;
    case Field::kHex2: return &hex2_;
    case Field::kNone: break;
  }
  return nullptr;
}

std::optional<LineError> StreamedLine::Feed(std::string_view piece) {
  // The budget is compared against what is left, and the min keeps the subtraction from wrapping.
  // For example, with a limit of 100 and 90 bytes seen, an 11-byte piece fails because 11 > 10,
  // and seen_ is left unchanged.
  if (piece.size() > mostLineBytes_ - std::min(seen_, mostLineBytes_)) {
    return LineError("line is too long (over " + std::to_string(mostLineBytes_) + " bytes)");
  }
  seen_ += piece.size();
  for (std::size_t at = 0; at < piece.size();) {
    // StringPiece advances `at` by reference, so the loop then re-checks whether the string is
    // still open.
    if (inString_ && escape_ == 0) {
      if (auto error = StringPiece(piece.substr(at), at)) return error;
      continue;
    }
    if (auto error = Step(piece[at])) return error;
    ++at;
  }
  return std::nullopt;
}

std::optional<LineError> StreamedLine::StringPiece(std::string_view piece, std::size_t& used) {
  // The plain characters up to the next quote, backslash or control byte.
  std::size_t plain = 0;
  while (plain < piece.size() && piece[plain] != '"' && piece[plain] != '\\' &&
         static_cast<unsigned char>(piece[plain]) >= 0x20) {
    ++plain;
  }
  for (std::size_t i = 0; i < plain;) {
    // Keep appends one character; strings of no field are skipped whole.
    if (!stringIsKey_ && field_ != Field::kHex1 && field_ != Field::kHex2) break;
    if (!stringIsKey_ && (field_ == Field::kHex1 || field_ == Field::kHex2)) {
      Slot& slot = *SlotOf(field_);
      // The room left before mostHexDigits. For example, with a limit of 8, 6 digits held and 5
      // plain bytes, only 2 are appended, and the 3 left over give the error.
      const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(
          mostHexDigits_ - std::min<std::uint64_t>(slot.text.size(), mostHexDigits_), plain - i));
      slot.text.append(piece.substr(i, room));
      i += room;
      // namesTarget is true, so the caller appends the target's name.
      if (i < plain) return LineError(std::string(NameOf(field_)) + " is longer than", true);
      break;
    }
    if (auto error = Keep(piece[i])) return error;
    ++i;
  }
  used += plain;
  // The piece ended inside the string, and the next Feed goes on from the same state.
  if (plain == piece.size()) return std::nullopt;
  const char c = piece[plain];
  // The closing quote or backslash counts as used too.
  ++used;
  if (c == '"') return EndString();
  if (c == '\\') {
    escape_ = 1;
    return std::nullopt;
  }
  return kNotJson;  // a control byte inside a string
}

std::optional<LineError> StreamedLine::Keep(char c) {
  if (stringIsKey_) {
    if (key_.size() < kMostKeyBytes) {
      key_ += c;
    } else {
      keyTooLong_ = true;
    }
    return std::nullopt;
  }
  // Values outside the four fields, or of the wrong JSON type, are read but not stored.
  if (field_ == Field::kNone) return std::nullopt;
  Slot& slot = *SlotOf(field_);
  if (!slot.rightType) return std::nullopt;
  const bool hex = field_ == Field::kHex1 || field_ == Field::kHex2;
  // Characters from escape sequences arrive here, so they count toward the same limit that
  // StringPiece applies.
  if (hex && slot.text.size() >= mostHexDigits_)
    return LineError(std::string(NameOf(field_)) + " is longer than", true);
  // A number too long for 64 bits is not a whole number either.
  if (!hex && slot.text.size() >= kMostNumberBytes) return std::nullopt;
  slot.text += c;
  return std::nullopt;
}

std::optional<LineError> StreamedLine::Step(char c) {
  if (inString_) {
    // Within an escape sequence.
    if (escape_ == 1) {
      static constexpr std::string_view kSimple = "\"\\/bfnrt";
      static constexpr std::string_view kMeaning = "\"\\/\b\f\n\r\t";
      if (c == 'u') {
        escape_ = 2;
        escapedUnit_ = 0;
        return std::nullopt;
      }
      const std::size_t which = kSimple.find(c);
      if (which == std::string_view::npos) return kNotJson;
      escape_ = 0;
      return Keep(kMeaning[which]);
    }
    const char digit = static_cast<char>(c | 0x20);
    if (!((c >= '0' && c <= '9') || (digit >= 'a' && digit <= 'f'))) return kNotJson;
    escapedUnit_ = escapedUnit_ << 4 | static_cast<unsigned>(c <= '9' ? c - '0' : digit - 'a' + 10);
    if (++escape_ < 6) return std::nullopt;
    escape_ = 0;
    // Only a character below 0x80 can be part of a field's name or digits.
    return Keep(escapedUnit_ < 0x80 ? static_cast<char>(escapedUnit_) : '\x7F');
  }
  if (inScalar_) {
    // The remaining letters of true, false or null must follow exactly.
    if (!literalLeft_.empty()) {
      if (c != literalLeft_.front()) return kNotJson;
      literalLeft_.remove_prefix(1);
      if (literalLeft_.empty()) {
        inScalar_ = false;
        ValueDone();
      }
      return std::nullopt;
    }
    if (IsNumberByte(c)) {
      if (field_ == Field::kOffset || field_ == Field::kLength) return Keep(c);
      return std::nullopt;
    }
    // Any other byte ends the number and is then read as structure. In "12," the comma ends the
    // number and is taken in the kCommaOrClose state.
    if (auto error = EndScalar()) return error;
    // The byte after a number is read as any other.
  }
  if (IsBlankByte(c)) return std::nullopt;
  switch (expect_) {
    case Expect::kObject:
      if (c == '{') {
        open_.push_back('{');
        expect_ = Expect::kKeyOrClose;
        return std::nullopt;
      }
      // These bytes begin some other JSON value, which gets a plainer message than bytes that are
      // not JSON at all.
      if (c == '[' || c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n') {
        return LineError("not a JSON object");
      }
      return kNotJson;
    case Expect::kKeyOrClose:
    case Expect::kKey:
      // Only kKeyOrClose, reached right after '{', accepts '}'. After a comma a key must follow,
      // so a trailing comma is not JSON.
      if (c == '}' && expect_ == Expect::kKeyOrClose) {
        open_.pop_back();
        ValueDone();
        return std::nullopt;
      }
      if (c != '"') return kNotJson;
      inString_ = true;
      stringIsKey_ = true;
      key_.clear();
      keyTooLong_ = false;
      return std::nullopt;
    case Expect::kColon:
      if (c != ':') return kNotJson;
      expect_ = Expect::kValue;
      return std::nullopt;
    case Expect::kValueOrClose:
      if (c == ']') {
        open_.pop_back();
        ValueDone();
        return std::nullopt;
      }
      return StartValue(c);
    case Expect::kValue: return StartValue(c);
    case Expect::kCommaOrClose:
      if (c == ',') {
        // After a comma, an object expects a key and an array expects a value. field_ is cleared
        // so that the next value is not stored as the last field.
        expect_ = open_.back() == '{' ? Expect::kKey : Expect::kValue;
        field_ = Field::kNone;
        return std::nullopt;
      }
      // The closing bracket must match the innermost open one.
      if ((c == '}' && open_.back() == '{') || (c == ']' && open_.back() == '[')) {
        open_.pop_back();
        field_ = Field::kNone;
        ValueDone();
        return std::nullopt;
      }
      return kNotJson;
    case Expect::kNothing: return kNotJson;
  }
  return kNotJson;
}

std::optional<LineError> StreamedLine::StartValue(char c) {
  stringIsKey_ = false;
  Slot* slot = SlotOf(field_);
  const bool number = c == '-' || (c >= '0' && c <= '9');
  if (slot != nullptr) {
    const bool hex = field_ == Field::kHex1 || field_ == Field::kHex2;
    // The type is judged from the value's first byte. A leading '-' counts as a number here, and
    // WholeNumber refuses it later.
    slot->rightType = hex ? c == '"' : number;
  }
  if (c == '{' || c == '[') {
    if (open_.size() >= kMostDepth) return kNotJson;
    open_.push_back(c);
    // A field given an object or array has rightType false, so End reports its type.
    field_ = Field::kNone;  // what lies inside belongs to no field
    expect_ = c == '{' ? Expect::kKeyOrClose : Expect::kValueOrClose;
    return std::nullopt;
  }
  if (c == '"') {
    inString_ = true;
    stringIsKey_ = false;
    return std::nullopt;
  }
  inScalar_ = true;
  // A number's first byte is stored at once; later bytes come through Step.
  if (number) return Keep(c);
  if (c == 't')
    literalLeft_ = "rue";
  else if (c == 'f')
    literalLeft_ = "alse";
  else if (c == 'n')
    literalLeft_ = "ull";
  else
    return kNotJson;
  return std::nullopt;
}

std::optional<LineError> StreamedLine::EndString() {
  inString_ = false;
  if (!stringIsKey_) {
    ValueDone();
    return std::nullopt;
  }
  expect_ = Expect::kColon;
  field_ = Field::kNone;
  // Keys are matched only directly inside the top-level object, so nested keys of the same names
  // are skipped.
  if (open_.size() != 1 || keyTooLong_) return std::nullopt;
  for (const Field field : {Field::kOffset, Field::kLength, Field::kHex1, Field::kHex2}) {
    if (key_ != NameOf(field)) continue;
    Slot& slot = *SlotOf(field);
    // Only the four fields are checked for repeats; repeats of other keys pass.
    if (slot.given) return LineError(key_ + " is given twice");
    slot.given = true;
    field_ = field;
  }
  return std::nullopt;
}

std::optional<LineError> StreamedLine::EndScalar() {
  inScalar_ = false;
  ValueDone();
  return std::nullopt;
}

void StreamedLine::ValueDone() {
  // The top-level object has closed, so any later byte other than a blank is an error.
  if (open_.empty()) {
    expect_ = Expect::kNothing;
    return;
  }
  expect_ = Expect::kCommaOrClose;
}

std::variant<LineFields, LineError> StreamedLine::End() {
  if (inScalar_ && literalLeft_.empty()) EndScalar();
  // The top-level object must have closed, with no string or literal left open.
  if (expect_ != Expect::kNothing || inString_ || inScalar_) return kNotJson;
  LineFields fields;
  if (!offset_.given) return LineError("no offset");
  const std::optional<std::uint64_t> offset = offset_.rightType ? WholeNumber(offset_.text) : std::nullopt;
  if (!offset) return LineError("offset is not a whole number from 0 up");
  fields.offset = *offset;
  if (!hex1_.given) return LineError("no hex1");
  if (!hex2_.given) return LineError("no hex2");
  if (!hex1_.rightType) return LineError("hex1 is not a string");
  if (!hex2_.rightType) return LineError("hex2 is not a string");
  fields.hex1 = hex1_.text;
  fields.hex2 = hex2_.text;
  // A length whose value is not a whole number still sets hasLength, with an empty length, and the
  // caller decides what that means.
  if (length_.given) {
    fields.hasLength = true;
    fields.length = length_.rightType ? WholeNumber(length_.text) : std::nullopt;
  }
  return fields;
}

}  // namespace varomby::apply
