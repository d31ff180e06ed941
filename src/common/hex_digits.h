#pragma once
// Hexadecimal digits both ways: the digit characters that every text is
// written with, and the value of each digit character for every reader.
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varomby {

inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

// Appends `byte` as two upper-case digits.
inline void AppendHexByte(std::uint8_t byte, std::string& out) {
  out += kUpperHexDigits[byte >> 4];
  out += kUpperHexDigits[byte & 15];
}

// The upper-case digits of `value` without padding ("0" for 0).
inline std::string HexNumber(std::uint64_t value) {
  char digits[16];
  char* at = digits + sizeof digits;
  do {
    *--at = kUpperHexDigits[value & 15];
    value >>= 4;
  } while (value != 0);
  return std::string(at, digits + sizeof digits);
}

// A number the way MASM writes it: upper-case digits, an "h" suffix and a
// leading 0 before a letter ("401000h", "0FFFFFFFEh"), written at the end
// of `out`; the text is valid as long as `out` is.
inline std::string_view MasmHex(std::uint64_t value, std::array<char, 20>& out) {
  std::size_t start = out.size();
  out[--start] = 'h';
  do {
    out[--start] = kUpperHexDigits[value & 15];
    value >>= 4;
  } while (value != 0);
  if (out[start] > '9') out[--start] = '0';
  return std::string_view(out.data() + start, out.size() - start);
}

// The value of each character as a hex digit (either case); kNotHexDigit
// for any other character.
inline constexpr std::uint8_t kNotHexDigit = 0xFF;
constexpr std::array<std::uint8_t, 256> MakeHexDigitValues() {
  std::array<std::uint8_t, 256> values{};
  values.fill(kNotHexDigit);
  for (std::size_t i = 0; i < 10; ++i) values['0' + i] = static_cast<std::uint8_t>(i);
  for (std::size_t i = 0; i < 6; ++i) {
    values['A' + i] = static_cast<std::uint8_t>(10 + i);
    values['a' + i] = static_cast<std::uint8_t>(10 + i);
  }
  return values;
}
inline constexpr std::array<std::uint8_t, 256> kHexDigitValues = MakeHexDigitValues();

// The whole of `text` read as a number in `base` (digits only, letters of
// either case, no prefix, no sign); nothing when a character is no digit
// or the value does not fit 64 bits.
inline std::optional<std::uint64_t> ParseUnsignedNumber(std::string_view text, int base) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, base);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// The same in hexadecimal.
inline std::optional<std::uint64_t> ParseHexNumber(std::string_view text) { return ParseUnsignedNumber(text, 16); }

}  // namespace varomby
