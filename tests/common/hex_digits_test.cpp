/*
 * Tests the hex helpers. HexNumber writes uppercase digits without leading zeros, and MasmHex adds
 * an h suffix plus a leading 0 when the first digit is a letter. ParseHexNumber accepts only bare
 * hex digits, in either case, whose value fits in 64 bits.
 */
#include "common/hex_digits.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace varomby {
namespace {

TEST(HexDigitsTest, NumbersWrittenAndRead) {
  const struct {
    std::uint64_t value;
    std::string plain;
    std::string masm;
  } written[] = {
      {0, "0", "0h"},
      {0x401000, "401000", "401000h"},
      {0xFFFFFFFE, "FFFFFFFE", "0FFFFFFFEh"},
      {UINT64_MAX, "FFFFFFFFFFFFFFFF", "0FFFFFFFFFFFFFFFFh"},
  };
  for (const auto& c : written) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(HexNumber(c.value), c.plain);
    std::array<char, 20> buffer;
    // FFFFFFFE starts with a letter, so MasmHex prefixes 0, while 401000 needs no prefix.
    EXPECT_EQ(MasmHex(c.value, buffer), c.masm);
    EXPECT_EQ(ParseHexNumber(c.plain), c.value);
  }
  const struct {
    std::string text;
    std::optional<std::uint64_t> value;
  } read[] = {
      {"00401000", 0x401000}, {"abcdef", 0xABCDEF}, {"", std::nullopt},
      {"0x10", std::nullopt}, {"-1", std::nullopt}, {"+1", std::nullopt},
      {"12 ", std::nullopt},  {"G", std::nullopt},  {"10000000000000000", std::nullopt},  // past 64 bits
  };
  for (const auto& c : read) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseHexNumber(c.text), c.value);
  }
  std::string byte;
  AppendHexByte(0xA7, byte);
  EXPECT_EQ(byte, "A7");
  EXPECT_EQ(kHexDigitValues['f'], 15);
  // Characters that are not hex digits map to kNotHexDigit rather than to a digit value.
  EXPECT_EQ(kHexDigitValues['g'], kNotHexDigit);
}

}  // namespace
}  // namespace varomby
