/*
 * Checks HexTextToBytes, which turns each pair of characters into one byte. Parameterized cases
 * cover pairs, an odd trailing digit, lower case and non-digits. A round trip covers all 256 byte
 * values written by AppendHexByte. An optional checkpoint is called during the work, and its false
 * answer leaves no result.
 */
#include "disasm/hex_text.h"

#include <gtest/gtest.h>

#include <string>

#include "common/hex_digits.h"

namespace varomby {
namespace {

struct HexCase {
  std::string text;
  ByteBuffer bytes;
};

// Names the case in test listings by its text instead of dumping its bytes.
void PrintTo(const HexCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class HexTextToBytesTest : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexTextToBytesTest, GivesTheBytesOfEveryStartedPair) {
  EXPECT_EQ(HexTextToBytes(GetParam().text), GetParam().bytes);
}

// Worked: in "G1" the G counts -2, so -2*16+1 = -31, kept as E1h; a lone trailing digit, as in
// "ABC", becomes its own byte 0Ch.
INSTANTIATE_TEST_SUITE_P(Cases, HexTextToBytesTest,
                         ::testing::Values(HexCase{"", {}}, HexCase{"00FF7f", {0x00, 0xFF, 0x7F}},
                                           HexCase{"ABC", {0xAB, 0x0C}}, HexCase{"abcdef", {0xAB, 0xCD, 0xEF}},
                                           // a non-digit counts as -2 in its place, low 8 bits kept
                                           HexCase{"1G", {0x0E}}, HexCase{"G1", {0xE1}}, HexCase{"GG", {0xDE}},
                                           HexCase{"G", {0xFE}}, HexCase{" 1", {0xE1}}, HexCase{"zz", {0xDE}},
                                           // the second byte of a double-byte character is not made upper case
                                           HexCase{"\xB0"
                                                   "a",
                                                   {0xDE}},
                                           HexCase{"Za", {0xEA}}));

TEST(HexTextToBytes, IsTheInverseOfTheUpperCaseByteText) {
  ByteBuffer all(256);
  std::string text;
  for (int i = 0; i < 256; ++i) {
    all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    AppendHexByte(static_cast<std::uint8_t>(i), text);
  }
  EXPECT_EQ(HexTextToBytes(text), all);
}

TEST(HexTextToBytes, CallsTheCheckpointDuringLongTextsButNeverForAnEmptyOne) {
  int calls = 0;
  const WorkCheckpoint count = [&calls] {
    ++calls;
    return true;
  };
  // Empty text makes no call yet still yields a result, while a single character already makes
  // one.
  ASSERT_TRUE(HexTextToBytes("", count));
  EXPECT_EQ(calls, 0);
  ASSERT_TRUE(HexTextToBytes("9", count));
  EXPECT_EQ(calls, 1);
  calls = 0;
  // 400,000 characters give 200,000 bytes, enough for the checkpoint to be called more than once.
  const auto bytes = HexTextToBytes(std::string(400'000, 'A'), count);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 200'000u);
  EXPECT_GT(calls, 1);
}

TEST(HexTextToBytes, StopsWithoutResultWhenTheCheckpointSaysSo) {
  EXPECT_FALSE(HexTextToBytes("0011", [] { return false; }));
}

}  // namespace
}  // namespace varomby
