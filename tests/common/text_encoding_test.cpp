#include "common/text_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace varomby {
namespace {

TEST(TextEncodingTest, Cp936DecodesToUtf8AndBackWithReplacements) {
  const struct {
    std::string ansi;
    bool last;
    std::string utf8;
    std::size_t cut;  // bytes of a character cut by the end, left for the next piece
  } cases[] = {
      {"plain", true, "plain", 0},
      {"\xC4\xE3\xBA\xC3", true, "\xE4\xBD\xA0\xE5\xA5\xBD", 0},  // 你好
      {"a\xFF"
       "b",
       true,
       "a\xEF\xBF\xBD"
       "b",
       0},                                  // no character: U+FFFD
      {"a\xC4", true, "a\xEF\xBF\xBD", 0},  // cut at the very end
      {"a\xC4", false, "a", 1},             // cut by a piece's end
  };
  Cp936ToUtf8 decoder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    std::string out;
    EXPECT_EQ(decoder.AppendUtf8(c.ansi, c.last, out), c.cut);
    EXPECT_EQ(out, c.utf8);
  }
  EXPECT_TRUE(decoder.DecodesWhole("\xC4\xE3"));
  EXPECT_TRUE(decoder.DecodesWhole("ab"));
  EXPECT_FALSE(decoder.DecodesWhole("\xC4\x7F"));  // a lead byte and no trail byte of it
  EXPECT_FALSE(decoder.DecodesWhole("\xC4"));
  EXPECT_EQ(Utf8ToCp936("\xE4\xBD\xA0 ok"), "\xC4\xE3 ok");
  EXPECT_EQ(Utf8ToCp936("\xF0\x9F\x98\x80|\xFF|"), "?|?|");  // no form there, no UTF-8
}

}  // namespace
}  // namespace varomby
