#include "apply/patch_line.h"

#include <simdjson.h>

#include <array>
#include <bit>
#include <cstring>

#include "common/hex_digits.h"

namespace varomby::apply {
namespace {

// What a byte is inside a JSON string.
enum StringByte : std::uint8_t { kPlain, kQuote, kBackslash, kControl };

constexpr std::array<std::uint8_t, 256> MakeStringBytes() {
  std::array<std::uint8_t, 256> kinds{};
  for (int i = 0; i < 0x20; ++i) kinds[i] = kControl;
  kinds['"'] = kQuote;
  kinds['\\'] = kBackslash;
  return kinds;
}
constexpr std::array<std::uint8_t, 256> kStringBytes = MakeStringBytes();

// The quick reader's steps. Each takes the cursor and the line's end and
// gives the cursor after what it read, or nullptr for anything it does not
// take, which sends the line to the parser. The cursor is passed by value
// so that it stays in a register.

const char* SkipSpace(const char* at, const char* end) {
  while (at < end && (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n')) ++at;
  return at;
}

// White space, then `c`.
const char* Take(const char* at, const char* end, char c) {
  at = SkipSpace(at, end);
  return at < end && *at == c ? at + 1 : nullptr;
}

std::uint64_t ByteSwapped(std::uint64_t word) {
  std::uint64_t swapped = 0;
  for (int i = 0; i < 8; ++i, word >>= 8) swapped = swapped << 8 | (word & 0xFF);
  return swapped;
}

// The next quote, backslash or control character of a string, found eight
// bytes at a time, or the end. `high` gathers the bytes passed over (and
// maybe a few beyond), whose high bits tell of bytes past ASCII.
const char* FindSpecialByte(const char* at, const char* end, std::uint64_t& high) {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
  for (; end - at >= 8; at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = ByteSwapped(word);
    high |= word;
    // The high bit of each byte of `x` that is zero, or below 0x20. Only
    // bytes after such a byte can be marked wrongly, so the lowest mark is
    // right.
    const auto zeroIn = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
    const std::uint64_t special =
        zeroIn(word ^ (kOnes * '"')) | zeroIn(word ^ (kOnes * '\\')) | ((word - kOnes * 0x20) & ~word & kHighs);
    if (special != 0) return at + std::countr_zero(special) / 8;
  }
  for (; at < end && kStringBytes[static_cast<unsigned char>(*at)] == kPlain; ++at) {
    high |= static_cast<unsigned char>(*at);
  }
  return at;
}

// An escape sequence at the backslash `at`. Surrogates (halves of a pair)
// are left to the parser.
const char* SkipEscape(const char* at, const char* end) {
  if (end - at < 2) return nullptr;
  switch (at[1]) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't': return at + 2;
    case 'u': break;
    default: return nullptr;
  }
  constexpr std::ptrdiff_t kUnicodeEscape = 6;  // \uXXXX
  if (end - at < kUnicodeEscape) return nullptr;
  unsigned code = 0;
  for (int i = 2; i < kUnicodeEscape; ++i) {
    const std::uint8_t digit = kHexDigitValues[static_cast<unsigned char>(at[i])];
    if (digit > 15) return nullptr;
    code = code << 4 | digit;
  }
  if (code >= 0xD800 && code <= 0xDFFF) return nullptr;
  return at + kUnicodeEscape;
}

// The rest of a string whose opening quote was taken, as it stands in the
// line; `escaped` when it holds an escape sequence.
const char* String(const char* at, const char* end, std::string_view& text, bool& escaped, std::uint64_t& high) {
  const char* start = at;
  for (;;) {
    at = FindSpecialByte(at, end, high);
    if (at == end) return nullptr;
    switch (kStringBytes[static_cast<unsigned char>(*at)]) {
      case kQuote: text = std::string_view(start, static_cast<std::size_t>(at - start)); return at + 1;
      case kBackslash:
        escaped = true;
        at = SkipEscape(at, end);
        if (at == nullptr) return nullptr;
        break;
      default: return nullptr;  // a control character must be escaped
    }
  }
}

// White space, then plain digits that fit 64 bits: no sign, fraction or exponent.
const char* Integer(const char* at, const char* end, std::uint64_t& value) {
  at = SkipSpace(at, end);
  value = 0;
  if (at < end && *at == '0') return at + 1;
  const char* start = at;
  for (; at < end && *at >= '0' && *at <= '9'; ++at) value = value * 10 + static_cast<std::uint64_t>(*at - '0');
  // Up to 19 digits always fit; the parser judges longer numbers.
  constexpr std::ptrdiff_t kMostDigits = 19;
  return at > start && at - start <= kMostDigits ? at : nullptr;
}

// White space, then any value but an array, an object or a number other
// than an integer.
const char* OtherValue(const char* at, const char* end, std::uint64_t& high) {
  at = SkipSpace(at, end);
  if (at == end) return nullptr;
  if (*at == '"') {
    std::string_view text;
    bool escaped = false;
    return String(at + 1, end, text, escaped, high);
  }
  if (*at >= '0' && *at <= '9') {
    std::uint64_t value = 0;
    return Integer(at, end, value);
  }
  for (const std::string_view word : {"true", "false", "null"}) {
    if (static_cast<std::size_t>(end - at) >= word.size() && std::memcmp(at, word.data(), word.size()) == 0) {
      return at + word.size();
    }
  }
  return nullptr;
}

// `count` hexadecimal digits, then the string's closing quote.
const char* HexString(const char* at, const char* end, std::uint64_t count, std::string_view& text) {
  if (static_cast<std::uint64_t>(end - at) <= count) return nullptr;
  std::uint8_t digits = 0;
  for (std::uint64_t i = 0; i < count; ++i) digits |= kHexDigitValues[static_cast<unsigned char>(at[i])];
  if (digits > 15 || at[count] != '"') return nullptr;
  text = std::string_view(at, static_cast<std::size_t>(count));
  return at + count + 1;
}

// The fields that make a run, the kind that may make a line something
// else (left to the parser), and any other.
enum class Field { kOffset, kLength, kHex1, kHex2, kKind, kOther };

// A key whose opening quote was taken, with its closing quote: which field
// it names. The names a comparison writes are matched whole; any other
// key is read as a string, and only one without escape sequences is
// taken.
const char* Key(const char* at, const char* end, Field& field, std::uint64_t& high) {
  // `name` (with the closing quote) at the cursor: the cursor after it. A
  // fixed size lets the compiler compare it in place.
  const auto take = [&]<std::size_t kSize>(const char(&name)[kSize], Field which) -> const char* {
    if (static_cast<std::size_t>(end - at) < kSize - 1 || std::memcmp(at, name, kSize - 1) != 0) return nullptr;
    field = which;
    return at + (kSize - 1);
  };
  if (at < end) {
    switch (*at) {
      case 'o':
        if (const char* next = take("offset\"", Field::kOffset)) return next;
        break;
      case 'l':
        if (const char* next = take("length\"", Field::kLength)) return next;
        break;
      case 'h':
        if (const char* next = take("hex1\"", Field::kHex1)) return next;
        if (const char* next = take("hex2\"", Field::kHex2)) return next;
        break;
      case 'p':
        if (const char* next = take("position\"", Field::kOther)) return next;
        break;
      case 'a':
        if (const char* next = take("address\"", Field::kOther)) return next;
        break;
      case 't':
        if (const char* next = take("text1\"", Field::kOther)) return next;
        if (const char* next = take("text2\"", Field::kOther)) return next;
        break;
      case 's':
        if (const char* next = take("section\"", Field::kOther)) return next;
        if (const char* next = take("symbol\"", Field::kOther)) return next;
        break;
      case 'f':
        if (const char* next = take("field\"", Field::kOther)) return next;
        break;
      default: break;
    }
  }
  std::string_view text;
  bool escaped = false;
  at = String(at, end, text, escaped, high);
  if (escaped) return nullptr;
  field = text == "offset"   ? Field::kOffset
          : text == "length" ? Field::kLength
          : text == "hex1"   ? Field::kHex1
          : text == "hex2"   ? Field::kHex2
          : text == "kind"   ? Field::kKind
                             : Field::kOther;
  return at;
}

}  // namespace

std::optional<LineFields> ReadPlainLine(std::string_view line) {
  // The parser refuses longer documents.
  if (line.size() >= simdjson::SIMDJSON_MAXSIZE_BYTES) return std::nullopt;
  const char* end = line.data() + line.size();
  const char* at = Take(line.data(), end, '{');
  LineFields fields;
  bool hasOffset = false, hasHex1 = false, hasHex2 = false;
  std::uint64_t high = 0;
  while (at != nullptr) {
    Field field = Field::kOther;
    at = Take(at, end, '"');
    if (at != nullptr) at = Key(at, end, field, high);
    if (at != nullptr) at = Take(at, end, ':');
    if (at == nullptr) return std::nullopt;
    switch (field) {
      case Field::kOffset:
        at = hasOffset ? nullptr : Integer(at, end, fields.offset);
        hasOffset = true;
        break;
      case Field::kLength: {
        std::uint64_t length = 0;
        at = fields.hasLength ? nullptr : Integer(at, end, length);
        fields.hasLength = true;
        fields.length = length;
        break;
      }
      case Field::kHex1:
      case Field::kHex2: {
        bool& has = field == Field::kHex1 ? hasHex1 : hasHex2;
        std::string_view& hex = field == Field::kHex1 ? fields.hex1 : fields.hex2;
        at = has ? nullptr : Take(at, end, '"');
        // With the length known and its digits within the line, they are
        // checked without looking for the string's end; a larger length
        // (never doubled past 64 bits) is left to the search.
        const char* digits = at;
        const bool fits = at != nullptr && fields.length && *fields.length <= static_cast<std::uint64_t>(end - at) / 2;
        if (fits) at = HexString(at, end, *fields.length * 2, hex);
        if (digits != nullptr && (at == nullptr || !fits)) {
          bool escaped = false;
          at = String(digits, end, hex, escaped, high);
          if (escaped) at = nullptr;
        }
        has = true;
        break;
      }
      case Field::kKind: return std::nullopt;
      case Field::kOther: at = OtherValue(at, end, high); break;
    }
    if (at == nullptr) return std::nullopt;
    at = SkipSpace(at, end);
    if (at < end && *at == ',') {
      ++at;
      continue;
    }
    at = Take(at, end, '}');
    if (at == nullptr || SkipSpace(at, end) != end || !hasOffset || !hasHex1 || !hasHex2) return std::nullopt;
    // Outside strings every byte taken was ASCII.
    constexpr std::uint64_t kHighs = 0x8080808080808080;
    if ((high & kHighs) != 0 && !simdjson::validate_utf8(line.data(), line.size())) return std::nullopt;
    return fields;
  }
  return std::nullopt;
}

}  // namespace varomby::apply
