/*
 * Checks how bytes outside code are shown: `DumpLine` formats one hexdump row, and `DataAround`
 * picks the rows around a differing run on both sides, flags long runs as cut and finds the string
 * each side's run lies in. `QuotedString` renders those strings, and `FormatListing` prints them
 * with the rows. Each test builds two equal-length byte strings that differ only on the run. It
 * wraps them in `MemorySource`s through `Around` and compares the resulting `DataContext` or
 * listing text with expected values.
 */
#include "context/data_context.h"

#include <gtest/gtest.h>

#include <string>

#include "context/listing.h"

namespace varomby {
namespace {

// Views the string's own storage as bytes, so the span is valid only while `text` lives.
std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Both sides are given `first.size()` as the file size, so callers must pass strings of equal
// length.
std::optional<DataContext> Around(const std::string& first, const std::string& second, std::uint64_t offset,
                                  std::uint64_t length) {
  const MemorySource a(Bytes(first));
  const MemorySource b(Bytes(second));
  return DataAround(a, b, first.size(), offset, length);
}

// Interleaves a zero byte after each character, making UTF-16LE text from ASCII; for example,
// "Save" becomes 8 bytes.
std::string Wide(std::string_view text) {
  std::string wide;
  for (const char c : text) wide.append(1, c).append(1, '\0');
  return wide;
}

// An absent string reads as "none", so each expectation table can name the no-string case in the
// same column as a quoted string.
std::string Quoted(const std::optional<DataString>& string) { return string ? QuotedString(*string) : "none"; }

TEST(DataContext, DumpLinesAreHexdumpStyle) {
  // The explicit length 16 keeps the embedded zero bytes, which a plain C-string constructor would
  // stop at.
  const std::string bytes(".text\0\0\0 \0\0\0\x10\x1B\xFF~", 16);
  // The offset takes 8 hex digits, the bytes form two groups of eight, and 1B and FF show as '.'
  // in the text column while '~' stays.
  EXPECT_EQ(DumpLine(0x40, Bytes(bytes)),
            "00000040  2E 74 65 78 74 00 00 00  20 00 00 00 10 1B FF 7E  |.text... ......~|");
  // An offset above 32 bits widens to 9 digits. A three-byte row pads its hex columns, so the text
  // column starts where a full row's would.
  EXPECT_EQ(DumpLine(0x123456780, Bytes("MZ\x90")),
            "123456780  4D 5A 90                                          |MZ.|");
}

struct LinesCase {
  const char* what;
  std::size_t fileSize;
  std::uint64_t offset;
  std::uint64_t length;
  std::uint64_t start;  // of the first line
  std::size_t bytes;    // in the lines
};

TEST(DataContext, TheRunsLinesWithOneBeforeAndOneAfter) {
  const LinesCase cases[] = {
      {"inside a line", 256, 0x45, 2, 0x30, 48},    {"across two lines", 256, 0x4E, 4, 0x30, 64},
      {"in the first line", 256, 0x3, 1, 0x0, 32},  {"in the second line", 256, 0x13, 1, 0x0, 48},
      {"in the last line", 256, 0xF8, 8, 0xE0, 32}, {"in a short last line", 0x105, 0x103, 2, 0xF0, 0x15},
  };
  for (const LinesCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string first(c.fileSize, '\x01');
    std::string second = first;
    // Only the run differs, so every shown line outside it is identical on both sides.
    for (std::uint64_t i = 0; i < c.length; ++i) second[c.offset + i] = '\x02';
    const auto data = Around(first, second, c.offset, c.length);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->start, c.start);
    EXPECT_EQ(data->first.size(), c.bytes);
    EXPECT_EQ(std::string(data->second.begin(), data->second.end()), second.substr(c.start, c.bytes));
    EXPECT_FALSE(data->cut);
  }
}

TEST(DataContext, ALongRunShowsTheLinesOfItsStartOnly) {
  const std::string first(3 * kMaxContextRowBytes, 'a');
  const std::string second(3 * kMaxContextRowBytes, 'b');
  // The run starts at 100h and is twice the row limit. Only `kMaxContextRowBytes` of it are shown,
  // from its start, plus one line on either side, beginning at F0h.
  const auto data = Around(first, second, 0x100, 2 * kMaxContextRowBytes);
  ASSERT_TRUE(data);
  EXPECT_TRUE(data->cut);
  EXPECT_EQ(data->start, 0xF0u);
  EXPECT_EQ(data->first.size(), kMaxContextRowBytes + 2 * kDataLineBytes);
  EXPECT_FALSE(data->string1);  // a cut run is no string's
}

struct StringCase {
  const char* what;
  std::string first;
  std::string second;
  std::uint64_t offset;
  std::uint64_t length;
  const char* string1;
  const char* string2;
};

TEST(DataContext, TheWholeStringEachSidesRunLiesIn) {
  // Zero and high bytes bracket each string, so the string search stops at them on both ends.
  const std::string binary("\x00\x01\x02\x03\x80\x90", 6);
  const std::string longText(300, 'x');
  // A string longer than `kMaxStringCharacters` is cut to that many characters, and the output
  // closes with `"...`.
  const std::string kLongFirst = "\"" + std::string(kMaxStringCharacters, 'x') + "\"...";
  const std::string kLongSecond = "\"y" + std::string(kMaxStringCharacters - 1, 'x') + "\"...";
  // Offsets point into the text after the 6 bracket bytes. For example, 10 is index 4 of
  // "(invalid)", the 'a' that becomes 'A'. In "one side cut by a zero", offset 9 is the 'v' that
  // the second side turns into a zero, so only the first side keeps a string. A three-character
  // text yields no string on either side.
  const StringCase cases[] = {
      {"ASCII", binary + "(invalid)" + binary, binary + "(invAlid)" + binary, 10, 1, "\"(invalid)\"", "\"(invAlid)\""},
      {"UTF-16LE", binary + Wide("Open file") + binary, binary + Wide("Open fiLe") + binary, 6 + 14, 1,
       "L\"Open file\"", "L\"Open fiLe\""},
      {"UTF-16LE at an odd offset", binary + "\x05" + Wide("Save") + binary, binary + "\x05" + Wide("Sav!") + binary,
       7 + 6, 1, "L\"Save\"", "L\"Sav!\""},
      {"quotes and line ends escaped", binary + "say \"hi\"\n" + binary, binary + "say \"ho\"\n" + binary, 12, 1,
       "\"say \\\"hi\\\"\\n\"", "\"say \\\"ho\\\"\\n\""},
      {"too short", binary + "abc" + binary, binary + "abd" + binary, 8, 1, "none", "none"},
      {"binary", binary + binary, binary + std::string("\x00\x01\x7F", 3) + binary.substr(3), 8, 1, "none", "none"},
      {"one side cut by a zero", binary + "(invalid)" + binary, binary + std::string("(in\0alid)", 9) + binary, 9, 1,
       "\"(invalid)\"", "none"},
      {"a long string cut", binary + longText + binary, binary + "y" + longText.substr(1) + binary, 6, 1,
       kLongFirst.c_str(), kLongSecond.c_str()},
  };
  for (const StringCase& c : cases) {
    SCOPED_TRACE(c.what);
    // `Around` gives both sides the first string's size, so unequal lengths would make the case
    // meaningless.
    ASSERT_EQ(c.first.size(), c.second.size());
    const auto data = Around(c.first, c.second, c.offset, c.length);
    ASSERT_TRUE(data);
    EXPECT_EQ(Quoted(data->string1), c.string1);
    EXPECT_EQ(Quoted(data->string2), c.string2);
  }
}

TEST(DataContext, ListingShowsTheStringsThenTheLinesSharedOnesIndented) {
  // 64 zero bytes with "(invalid)" at 12h, changed at 16h. The run lies in the second of four
  // 16-byte lines, with one line shown before and one after.
  std::string first(64, '\0');
  first.replace(0x12, 9, "(invalid)");
  std::string second = first;
  second[0x16] = 'A';
  const auto data = Around(first, second, 0x16, 1);
  ASSERT_TRUE(data);
  OutsideCode outside{std::nullopt, *data};
  // When a data context is present, the hex texts "69" and "41" are not printed. The strings come
  // first, the unchanged lines get a two-space prefix, and the changed line appears as - then +.
  EXPECT_EQ(FormatListing({"00000017", "", "", "", ""}, {}, "69", "41", false, &outside),
            "@@ 00000017\n"
            "- \"(invalid)\"\n"
            "+ \"(invAlid)\"\n"
            "  00000000  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |................|\n"
            "- 00000010  00 00 28 69 6E 76 61 6C  69 64 29 00 00 00 00 00  |..(invalid).....|\n"
            "+ 00000010  00 00 28 69 6E 76 41 6C  69 64 29 00 00 00 00 00  |..(invAlid).....|\n"
            "  00000020  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |................|\n");
}

TEST(DataContext, ListingShowsAFieldsValueOnBothSides) {
  // With field values and no data context, each side prints the field's name and its decoded value
  // instead of the hex texts.
  const OutsideCode outside{FieldValues{"FileHeader.TimeDateStamp", "2023-10-18 18:22:37 UTC (6530226Dh)",
                                        "1993-01-09 15:38:11 UTC (2B4EF163h)"},
                            std::nullopt};
  EXPECT_EQ(FormatListing({"00000089", "00400088", "", "", "FileHeader.TimeDateStamp"}, {}, "6D223065", "63F14E2B",
                          false, &outside),
            "@@ 00000089 00400088 FileHeader.TimeDateStamp\n"
            "- FileHeader.TimeDateStamp 2023-10-18 18:22:37 UTC (6530226Dh)\n"
            "+ FileHeader.TimeDateStamp 1993-01-09 15:38:11 UTC (2B4EF163h)\n");
}

}  // namespace
}  // namespace varomby
