// The bounds-checked reader: reads ending exactly at the end succeed, one
// byte further fails, and no offset or size can wrap the check around.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/byte_reader.h"

namespace varomby {
namespace {

// Every byte is distinct, so the byte at the front of a returned span shows which offset was read.
constexpr std::array<std::uint8_t, 8> kBytes = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

struct RangeCase {
  const char* name;
  std::uint64_t offset;
  std::uint64_t count;
  bool fits;
};

// 4+4 equals the size and fits, while 5+4 is 9 and does not. An empty range may start at 8 but not
// at 9. (UINT64_MAX-1)+4 wraps to 2, which a naive "offset+count <= size" check would accept.
const RangeCase kRanges[] = {
    {"whole", 0, 8, true},
    {"ends exactly at the end", 4, 4, true},
    {"one byte past the end", 5, 4, false},
    {"empty at the end", 8, 0, true},
    {"empty past the end", 9, 0, false},
    {"huge offset", UINT64_MAX, 1, false},
    {"huge count", 1, UINT64_MAX, false},
    {"offset and count wrap to a small sum", UINT64_MAX - 1, 4, false},
};

TEST(ByteReaderTest, RangesFitOnlyInsideTheBytes) {
  const ByteReader reader(kBytes);
  for (const RangeCase& c : kRanges) {
    SCOPED_TRACE(c.name);
    // Contains and Bytes must agree on every range, and a fitting Bytes span has exactly count
    // bytes.
    EXPECT_EQ(reader.Contains(c.offset, c.count), c.fits);
    const auto bytes = reader.Bytes(c.offset, c.count);
    ASSERT_EQ(bytes.has_value(), c.fits);
    if (c.fits) {
      EXPECT_EQ(bytes->size(), c.count);
      if (c.count > 0) {
        EXPECT_EQ(bytes->front(), kBytes[c.offset]);
      }
    }
  }
}

TEST(ByteReaderTest, ReadsLittleEndianValuesUpToTheLastByte) {
  const ByteReader reader(kBytes);
  // Bytes 4 to 7 are 55 66 77 88, read low byte first, giving 0x88776655. The read at 7 is the
  // last one that fits.
  EXPECT_EQ(reader.Read<std::uint32_t>(4), 0x88776655u);
  EXPECT_EQ(reader.Read<std::uint64_t>(0), 0x8877665544332211ull);
  EXPECT_EQ(reader.Read<std::uint8_t>(7), 0x88u);
  // A 4-byte read at 5 would need 9 bytes.
  EXPECT_FALSE(reader.Read<std::uint32_t>(5).has_value());
  EXPECT_FALSE(reader.Read<std::uint8_t>(8).has_value());
  EXPECT_FALSE(reader.Read<std::uint16_t>(UINT64_MAX).has_value());
  // A default-constructed reader holds no bytes, so even offset 0 fails.
  EXPECT_FALSE(ByteReader().Read<std::uint8_t>(0).has_value());
}

// The NUL at index 2 is found with a limit of 3 but not with a limit of 2. A string must end
// inside both the bytes and the limit.
TEST(ByteReaderTest, CStringNeedsItsNulInsideTheBytesAndTheLimit) {
  constexpr std::array<std::uint8_t, 7> text = {'a', 'b', 0, 'c', 'd', 'e', 'f'};
  const ByteReader reader(text);
  struct Case {
    std::uint64_t offset;
    std::uint64_t maxLength;
    std::optional<std::string_view> expected;
  };
  const Case cases[] = {
      {0, 16, "ab"},
      {2, 16, ""},
      {0, 3, "ab"},
      {0, 2, std::nullopt},   // the NUL lies beyond the limit
      {3, 16, std::nullopt},  // no NUL before the end of the bytes
      {7, 16, std::nullopt},  // at the end
      {UINT64_MAX, 16, std::nullopt},
  };
  // Text gives the same over the bytes and over a source of them.
  const MemorySource source(text);
  // Text must give the same answers when read through a source as when read from bytes in memory.
  const ByteReader overSource(source, text.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "offset " << c.offset << " limit " << c.maxLength);
    EXPECT_EQ(reader.CString(c.offset, c.maxLength), c.expected);
    const std::optional<std::string> copied = c.expected ? std::optional<std::string>(*c.expected) : std::nullopt;
    EXPECT_EQ(reader.Text(c.offset, c.maxLength), copied);
    EXPECT_EQ(overSource.Text(c.offset, c.maxLength), copied);
  }
}

TEST(ByteReaderTest, AReaderOverASourceKeepsToItsSizeAndNeedsWholeReads) {
  std::vector<std::uint8_t> bytes(200, 'x');
  bytes[150] = 0;
  const MemorySource source(bytes);
  const ByteReader reader(source, 160);
  // The NUL at 150 ends the text, giving 150-10 = 140 characters read from the source.
  EXPECT_EQ(reader.Text(10, 1000), std::string(140, 'x'));  // across several pieces
  EXPECT_EQ(reader.Read<std::uint8_t>(159), 'x');
  EXPECT_FALSE(reader.Read<std::uint8_t>(160).has_value());  // inside the source, outside the reader
  // A reader over a source has no bytes in memory, so Bytes and CString fail even for ranges
  // inside it.
  EXPECT_FALSE(reader.Bytes(0, 1).has_value());              // no bytes in memory to show
  EXPECT_FALSE(reader.CString(0, 16).has_value());
  const ByteReader longerThanTheSource(source, 300);
  std::array<std::uint8_t, 8> out{};
  // 192+8 = 200 ends exactly at the end of the source. 196+8 = 204 passes the reader's 300-byte
  // bound but fails because the source returns fewer bytes.
  EXPECT_TRUE(longerThanTheSource.ReadInto(192, out));
  EXPECT_FALSE(longerThanTheSource.ReadInto(196, out));  // the source answers short
}

TEST(ByteReaderTest, BytesOfViewsARecordOrAnArrayOfThem) {
  std::uint32_t word = 0;
  const std::array<std::uint8_t, 4> bytes = {0x78, 0x56, 0x34, 0x12};
  // Writes through BytesOf's writable view. The expected value holds only where the machine stores
  // integers low byte first.
  std::copy(bytes.begin(), bytes.end(), BytesOf(word).begin());
  EXPECT_EQ(word, 0x12345678u);
  EXPECT_EQ(BytesOf(std::as_const(word)).size(), 4u);
  std::array<std::uint16_t, 3> words{};
  EXPECT_EQ(BytesOf(std::span(words)).size(), 6u);
  EXPECT_EQ(BytesText(TextBytes("ab")), "ab");
}

TEST(ByteReaderTest, CheckedAddRefusesOverflow) {
  EXPECT_EQ(CheckedAdd(1, 2), 3u);
  EXPECT_EQ(CheckedAdd(UINT64_MAX - 1, 1), UINT64_MAX);
  EXPECT_FALSE(CheckedAdd(UINT64_MAX, 1).has_value());
  // 2^63 + 2^63 = 2^64, one past UINT64_MAX, so the sum is refused.
  EXPECT_FALSE(CheckedAdd(1ull << 63, 1ull << 63).has_value());
}

}  // namespace
}  // namespace varomby
