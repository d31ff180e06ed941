// Lines too long to hold: read as they stream, as the parser reads them,
// and refused as soon as they cannot be a run.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "apply/streamed_line.h"

namespace varomby::apply {
namespace {

constexpr std::uint64_t kMostHexDigits = 32;
// Line bound of 65536 bytes; the refusal quotes this number, so a start of 9 bytes followed by
// 65536 letters goes past it.
constexpr std::uint64_t kMostLineBytes = 1 << 16;

// The line read whole by the parser and fed piece by piece (pieces of
// `pieceSize` bytes) to a streamed reader: its fields or its error.
std::variant<LineFields, std::string> Streamed(const std::string& line, std::size_t pieceSize, StreamedLine& reader) {
  // The last piece may be short, since substr stops at the end: a 10-byte line in pieces of 7 is
  // fed as 7 bytes, then 3.
  for (std::size_t at = 0; at < line.size(); at += pieceSize) {
    // A refusal from Feed ends the line at once, and End is then never called, just as the parser
    // gives one error text for the line.
    if (auto error = reader.Feed(std::string_view(line).substr(at, pieceSize))) return error->text;
  }
  // Only End can refuse what shows at the line's end alone, such as an object left open or a field
  // that never came.
  std::variant<LineFields, LineError> end = reader.End();
  if (auto* error = std::get_if<LineError>(&end)) return error->text;
  return std::get<LineFields>(end);
}

TEST(StreamedLine, ReadsLinesAsTheParserDoes) {
  const std::string run = R"("offset":1,"hex1":"00","hex2":"01")";
  // Each line is checked against the parser whatever its outcome, so accepted lines with escapes,
  // spaces, nested and unknown fields stand beside lines the parser refuses.
  const std::string lines[] = {
      "{" + run + "}",
      R"({"offset":134,"length":3,"position":"00000087","hex1":"07255F","hex2":"5D7F05","text1":"\u0007%_"})",
      " {\"hex2\" : \"01\" ,\"x\":true,\"y\":null,\"z\":false,\"t\":\"\\\"\\n\",\"hex1\":\"00\",\"offset\":0} \r",
      R"({"offs\u0065t":1,"hex1":"0\u0030","hex2":"01"})",
      "{" + run + R"(,"context1":[1,{"a":[[]],"offset":"x"}],"n":-1.5e3})",
      "{" + run + R"(,"length":"2"})",
      R"({"hex1":"00","hex2":"01"})",
      R"({"offset":"1","hex1":"00","hex2":"01"})",
      R"({"offset":-1,"hex1":"00","hex2":"01"})",
      R"({"offset":1.5,"hex1":"00","hex2":"01"})",
      R"({"offset":1,"offset":2,"hex1":"00","hex2":"01"})",
      R"({"offset":1,"hex1":"00"})",
      R"({"offset":1,"hex1":0,"hex2":"01"})",
      R"({"offset":1,"hex1":"00","hex2":[]})",
      "[1,2]",
      "{} {}",
      "{" + run,
      "{" + run + ",}",
      "{\"offset\":1,\"hex1\":\"0\x01\",\"hex2\":\"01\"}",
      "{" + run + R"(,"t":tru})",
  };
  LineParser parser;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const auto parsed = parser.Read(line);
    // One byte at a time splits every token and escape, 7 bytes split them at uneven places, and
    // the whole line goes in a single Feed.
    for (const std::size_t pieceSize : {std::size_t{1}, std::size_t{7}, line.size()}) {
      SCOPED_TRACE(pieceSize);
      // A fresh reader for each pass, as one reader carries the state of a single line.
      StreamedLine reader(kMostHexDigits, kMostLineBytes);
      const std::variant<LineFields, std::string> streamed = Streamed(line, pieceSize, reader);
      // Index 0 holds fields and index 1 an error text in both variants; on a mismatch the
      // streamed error text is printed to show what went wrong.
      ASSERT_EQ(streamed.index(), parsed.index()) << (streamed.index() == 1 ? std::get<std::string>(streamed) : "");
      if (const auto* error = std::get_if<std::string>(&parsed)) {
        EXPECT_EQ(std::get<std::string>(streamed), *error);
      } else {
        EXPECT_TRUE(std::get<LineFields>(streamed) == std::get<LineFields>(parsed));
      }
    }
  }
}

TEST(StreamedLine, RefusesAtOnceWhatCannotBeARun) {
  const struct {
    const char* name;
    std::string start;  // the line's start, which never ends
    std::string text;
  } cases[] = {
      {"hex1 longer than the target", R"({"offset":0,"hex1":")" + std::string(33, '0'), "hex1 is longer than"},
      {"escaped digits longer than the target", R"({"hex2":")" + std::string(32, '0') + "\\u0030",
       "hex2 is longer than"},
      {"not JSON", std::string(100, '\0'), "not valid JSON"},
      {"not an object", "[\"" + std::string(100, 'a'), "not a JSON object"},
      {"a field twice", R"({"hex1":"00","hex1":")", "hex1 is given twice"},
      {"a line longer than its bound", R"({"text":")" + std::string(kMostLineBytes, 'a'),
       "line is too long (over 65536 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamedLine reader(kMostHexDigits, kMostLineBytes);
    std::optional<LineError> error;
    // End is never called, so each refusal must come from Feed while the line is still open;
    // pieces of 1000 bytes are fed until the first refusal.
    for (std::size_t at = 0; at < c.start.size() && !error; at += 1000) {
      error = reader.Feed(std::string_view(c.start).substr(at, 1000));
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->text, c.text);
  }
}

}  // namespace
}  // namespace varomby::apply
