// The patch reader, the target check and the patched copy, on bytes in
// memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "apply/patch.h"
#include "apply/patch_1337.h"
#include "apply/patch_builder.h"
#include "apply/patch_line.h"
#include "apply/patch_reader.h"
#include "apply/patch_target.h"

namespace varomby::apply {
namespace {

// The target size ReadText assumes unless told otherwise; the "past the end" case leans on it: 2
// bytes at offset 63 would end at 65, past 64.
constexpr std::uint64_t kTargetSize = 64;

// Puts `text` in a temporary file and hands that stream to ReadPatch, passing `revert` and
// `targetSize` through unchanged; the result is either the read Patch or the first PatchError.
std::variant<Patch, PatchError> ReadText(const std::string& text, bool revert = false,
                                         std::uint64_t targetSize = kTargetSize) {
  std::FILE* in = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), in);
  // The write leaves the position at the end of the text; without the rewind ReadPatch would start
  // at the end and see no lines at all.
  std::rewind(in);
  std::variant<Patch, PatchError> patch = ReadPatch(in, revert, targetSize);
  std::fclose(in);
  return patch;
}

// Fields always come in the order offset, hex1, hex2, with the offset in decimal. The hex strings
// go in exactly as given, so cases can pass odd, empty or non-hex digits to provoke each error.
std::string RunLine(std::uint64_t offset, const std::string& hex1, const std::string& hex2) {
  return R"({"offset":)" + std::to_string(offset) + R"(,"hex1":")" + hex1 + R"(","hex2":")" + hex2 + "\"}";
}

// Both sizes take `size`, and sha256_1 is always 64 '0' digits; only sha256_2 varies, so the
// digest cases can bend that one field alone.
std::string FilesLine(std::uint64_t size, const std::string& digest2) {
  return R"({"kind":"files","size1":)" + std::to_string(size) + R"(,"size2":)" + std::to_string(size) +
         R"(,"sha256_1":")" + std::string(64, '0') + R"(","sha256_2":")" + digest2 + "\"}";
}

TEST(PatchReader, RefusesBadLinesNamingTheLine) {
  const struct {
    const char* name;
    std::string patch;
    std::uint64_t line;
    std::string text;
  } cases[] = {
      {"not JSON", RunLine(1, "00", "01") + "\n{\"offset\":1,\"hex1\":\"00\"", 2, "not valid JSON"},
      {"two values", "{} {}", 1, "not valid JSON"},
      {"not UTF-8", "{\"offset\":1,\"hex1\":\"00\",\"hex2\":\"01\",\"text1\":\"\xFF\"}", 1,
       "not valid JSON (not UTF-8)"},
      {"array", "[1,2]", 1, "not a JSON object"},
      {"no offset", R"({"hex1":"00","hex2":"01"})", 1, "no offset"},
      {"text offset", R"({"offset":"1","hex1":"00","hex2":"01"})", 1, "offset is not a whole number from 0 up"},
      {"negative offset", R"({"offset":-1,"hex1":"00","hex2":"01"})", 1, "offset is not a whole number from 0 up"},
      {"fraction offset", R"({"offset":1.5,"hex1":"00","hex2":"01"})", 1, "offset is not a whole number from 0 up"},
      {"offset past 64 bits", R"({"offset":18446744073709551616,"hex1":"00","hex2":"01"})", 1,
       "not valid JSON (a number is malformed or does not fit 64 bits)"},
      {"offset plus length overflows", RunLine(18446744073709551615u, "0000", "0101"), 1,
       "offset 18446744073709551615 plus 2 bytes overflows"},
      {"offset twice", R"({"offset":1,"offset":2,"hex1":"00","hex2":"01"})", 1, "offset is given twice"},
      {"no hex2", R"({"offset":1,"hex1":"00"})", 1, "no hex2"},
      {"hex1 not a string", R"({"offset":1,"hex1":0,"hex2":"01"})", 1, "hex1 is not a string"},
      {"odd hex", RunLine(1, "000", "011"), 1, "hex1 has an odd number of digits"},
      {"not hex", RunLine(1, "00", "0G"), 1, "hex2 is not hexadecimal text"},
      {"lengths differ", RunLine(1, "00", "0101"), 1, "hex1 and hex2 differ in length (1 byte and 2 bytes)"},
      {"empty run", RunLine(1, "", ""), 1, "hex1 and hex2 are empty"},
      {"wrong length", R"({"offset":1,"length":2,"hex1":"00","hex2":"01"})", 1,
       "length 2 does not match the run's 1 byte"},
      {"past the end", RunLine(63, "0000", "0101"), 1,
       "run of 2 bytes at offset 63 ends past the end of the target (64 bytes)"},
      {"line numbers count blank lines", RunLine(1, "00", "01") + "\n\n" + RunLine(2, "0", "1") + "\n", 3,
       "hex1 has an odd number of digits"},
      {"overlap", RunLine(4, "0000", "0101") + "\n" + RunLine(5, "00", "01"), 2, "overlaps the run of line 1"},
      {"files line, short digest", FilesLine(4, "ab"), 1, "files line: sha256_2 is not 64 hexadecimal digits"},
      {"files line, digest not hex", FilesLine(4, std::string(63, 'a') + "g"), 1,
       "files line: sha256_2 is not 64 hexadecimal digits"},
      {"files line without a size", R"({"kind":"files","size2":1,"sha256_1":"","sha256_2":""})", 1,
       "files line without size1"},
      {"files line, a size twice", R"({"kind":"files","size1":1,"size1":1,"size2":1,"sha256_1":"","sha256_2":""})", 1,
       "size1 is given twice"},
      {"files line, negative size", R"({"kind":"files","size1":-1,"size2":1,"sha256_1":"","sha256_2":""})", 1,
       "files line: size1 is not a whole number from 0 up"},
      {"two files lines",
       FilesLine(4, std::string(64, 'a')) + "\n" + RunLine(1, "00", "01") + "\n" + FilesLine(4, std::string(64, 'a')),
       3, "a second files line (the first is line 1)"},
      {"overlap, later line first",
       RunLine(10, "00", "01") + "\n" + RunLine(1, "00", "01") + "\n" + RunLine(9, "0000", "0101"), 3,
       "overlaps the run of line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = ReadText(c.patch);
    // ASSERT rather than EXPECT, so the std::get calls below never run on a Patch and throw
    // bad_variant_access.
    ASSERT_TRUE(std::holds_alternative<PatchError>(result));
    EXPECT_EQ(std::get<PatchError>(result).line, c.line);
    EXPECT_EQ(std::get<PatchError>(result).text, c.text);
  }
}

// A line too long to hold is one run among the others; digits past twice
// the target's size are refused on a short line as on a long one.
TEST(PatchReader, ReadsALineTooLongToHoldAndBoundsItsDigits) {
  // A run of this many spaces inside text1 makes the second line longer than PatchBuilder holds,
  // while its hex fields stay short.
  const std::string padding(PatchBuilder::kMostHeldLineBytes, ' ');
  const std::string longLine = R"({"offset":4,"text1":")" + padding + R"(","hex1":"0102","hex2":"0304"})";
  // With a 16-byte target the runs at 0, 4..5 and 8 all fit, so any refusal here would come from
  // the long line itself.
  const std::variant<Patch, PatchError> read = ReadText(R"({"offset":0,"hex1":"00","hex2":"01"})"
                                                        "\n" +
                                                            longLine + "\n" + R"({"offset":8,"hex1":"00","hex2":"01"})",
                                                        false, 16);
  ASSERT_TRUE(std::holds_alternative<Patch>(read)) << std::get<PatchError>(read).text;
  const Patch& patch = std::get<Patch>(read);
  ASSERT_EQ(patch.Runs().size(), 3u);
  EXPECT_EQ(patch.Runs()[1].offset, 4u);
  EXPECT_EQ(patch.Runs()[1].line, 2u);
  EXPECT_EQ(patch.New(patch.Runs()[1])[1], 0x04);

  // 34 digits are 17 bytes, more than the 16-byte target holds. hex2 comes first in these lines,
  // so hex1 is refused for its length alone, with the same text on the short line as on the padded
  // one. The text stops at "than" with namesTarget set.
  for (const std::string& hex : {std::string(34, '0'), std::string(34, '0') + padding}) {
    const std::variant<Patch, PatchError> refused =
        ReadText(R"({"offset":0,"hex2":"00","hex1":")" + hex + "\"}", false, 16);
    ASSERT_TRUE(std::holds_alternative<PatchError>(refused));
    EXPECT_EQ(std::get<PatchError>(refused).text, "hex1 is longer than");
    EXPECT_TRUE(std::get<PatchError>(refused).namesTarget);
  }
}

// The quick reader takes the flat lines a comparison writes and reads them
// as the parser does; it leaves any other shape to the parser.
TEST(PlainLineReader, TakesFlatLinesAndReadsThemAsTheParserDoes) {
  // The three required fields, shared by the cases that add one more field after them.
  const std::string run = R"("offset":1,"hex1":"00","hex2":"01")";
  const struct {
    const char* name;
    std::string line;
    bool taken;
  } cases[] = {
      {"a comparison's line",
       R"({"offset":134,"length":3,"position":"00000087","address":"No PE","hex1":"07255F","hex2":"5D7F05",)"
       R"("text1":"\u0007%_","text2":"]\u0005","section":"","field":"","symbol":""})",
       true},
      {"text past ASCII", "{" + run + ",\"text1\":\"\xE9\x9B\xBE\"}", true},
      {"any order, white space, literals",
       " {\"hex2\" : \"01\" ,\"x\":true,\"y\":null,\"z\":false,\"t\":\"\\\"\\n\",\"hex1\":\"00\",\"offset\":0} \r",
       true},
      {"a length that the digits do not match", R"({"offset":1,"length":2,"hex1":"00","hex2":"01"})", true},
      {"non-hex digits", R"({"offset":1,"length":1,"hex1":"0G","hex2":"01"})", true},
      {"an escaped key", R"({"offs\u0065t":1,"hex1":"00","hex2":"01"})", false},
      {"escaped digits", R"({"offset":1,"hex1":"0\u0030","hex2":"01"})", false},
      {"an array", "{" + run + R"(,"context1":[1]})", false},
      {"a negative number", "{" + run + R"(,"x":-1})", false},
      {"a fraction", "{" + run + R"(,"x":1.5})", false},
      {"a 20-digit offset", R"({"offset":10000000000000000000,"hex1":"00","hex2":"01"})", false},
      {"a field twice", "{" + run + R"(,"hex1":"00"})", false},
      {"a files line's field twice on a run's line", "{" + run + R"(,"size1":"x","size1":1})", true},
      {"a surrogate pair", "{" + run + R"(,"text1":"\ud83d\ude00"})", false},
      {"not UTF-8", "{" + run + ",\"text1\":\"\xE9\x9B\"}", false},
      {"a control character", "{" + run + ",\"text1\":\"\x01\"}", false},
      {"more after the object", "{" + run + "} {}", false},
      {"no hex2", R"({"offset":1,"hex1":"00"})", false},
  };
  // One parser serves every case, so its results must not depend on the lines it read before.
  LineParser parser;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A line that is taken must read the same through both paths. The taken cases include a length
    // that disagrees with the digits and non-hex digits, so the quick reader judges only the
    // line's shape, not its values.
    const std::optional<LineFields> plain = ReadPlainLine(c.line);
    EXPECT_EQ(plain.has_value(), c.taken);
    // Lines the quick reader declines are left to the parser; only taken lines are compared.
    if (!plain) continue;
    const auto parsed = parser.Read(c.line);
    // The parser yields LineFields or an error string; printing that string shows why a line the
    // quick reader took was refused.
    ASSERT_TRUE(std::holds_alternative<LineFields>(parsed)) << std::get<std::string>(parsed);
    EXPECT_TRUE(std::get<LineFields>(parsed) == *plain);
  }
}

// The same text is read as apply and as revert. Offsets 8, 2 and 3 must sort to 2, 3, 8, while
// each run keeps the line it came from.
TEST(PatchReader, SortsRunsAndSwapsSidesOnRevert) {
  // Any order, CR LF line ends, extra fields, a last line without an end,
  // adjacent runs and lower-case hex are all fine.
  const std::string text = R"({"offset":8,"length":2,"hex1":"aabb","hex2":"CCDD","text1":"x"})"
                           "\r\n" +
                           RunLine(2, "01", "02") + "\r\n" + RunLine(3, "03", "04");
  // Only the sides differ between the two passes; the offsets, order and lines must not.
  for (const bool revert : {false, true}) {
    SCOPED_TRACE(revert ? "revert" : "apply");
    const auto result = ReadText(text, revert);
    ASSERT_TRUE(std::holds_alternative<Patch>(result));
    const Patch& patch = std::get<Patch>(result);
    ASSERT_EQ(patch.Runs().size(), 3u);
    const PatchRun& last = patch.Runs()[2];
    EXPECT_EQ(patch.Runs()[0].offset, 2u);
    EXPECT_EQ(patch.Runs()[1].line, 3u);
    EXPECT_EQ(last.offset, 8u);
    const std::vector<std::uint8_t> first{0xAA, 0xBB}, second{0xCC, 0xDD};
    // On revert, Old gives hex2's bytes and New gives hex1's: CC DD and AA BB for the run at
    // offset 8.
    EXPECT_EQ(std::vector<std::uint8_t>(patch.Old(last).begin(), patch.Old(last).end()), revert ? second : first);
    EXPECT_EQ(std::vector<std::uint8_t>(patch.New(last).begin(), patch.New(last).end()), revert ? first : second);
  }
}

// The files line may come before or after the runs; either way it does not count as a run and is
// kept beside them.
TEST(PatchReader, ReadsTheFilesLineBesideTheRuns) {
  // Mixed case on purpose: the digest is expected back from Sha256Text all in lower case.
  const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61F20015AD";
  for (const bool last : {true, false}) {
    SCOPED_TRACE(last ? "last" : "first");
    const std::string runs = RunLine(1, "00", "01") + "\n" + RunLine(9, "0A", "0B") + "\n";
    const std::string files = FilesLine(64, digest) + "\n";
    const auto result = ReadText(last ? runs + files : files + runs);
    ASSERT_TRUE(std::holds_alternative<Patch>(result));
    const Patch& patch = std::get<Patch>(result);
    EXPECT_EQ(patch.Runs().size(), 2u);
    ASSERT_TRUE(patch.Files().has_value());
    EXPECT_EQ(patch.Files()->size1, 64u);
    EXPECT_EQ(patch.Files()->sha256_1, Sha256Digest{});
    EXPECT_EQ(Sha256Text(patch.Files()->sha256_2), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  }
  // A patch with no files line must leave Files() empty rather than filled with zeros.
  const auto plain = ReadText(RunLine(1, "00", "01"));
  ASSERT_TRUE(std::holds_alternative<Patch>(plain));
  EXPECT_FALSE(std::get<Patch>(plain).Files().has_value());
}

// A target of 0x400 bytes: headers up to 0x200, then a section whose raw
// data loads at RVA 0x1000.
ImageModel TargetRvas() {
  ImageModelParts parts;
  parts.mappings = {{0x200, 0x200, 0x1000}, {0, 0x200, 0}};
  return MakeImageModel(std::move(parts));
}

// Reads `text` as a .1337 patch against TargetRvas() and a 0x400-byte target, and also checks that
// Starts1337 recognises the stream exactly when the text begins with '>'.
std::variant<Patch, PatchError> Read1337Text(const std::string& text, bool revert = false) {
  std::FILE* in = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), in);
  std::rewind(in);
  EXPECT_EQ(Starts1337(in), text.starts_with(">"));
  std::variant<Patch, PatchError> patch = Read1337Patch(in, revert, TargetRvas(), 0x400);
  std::fclose(in);
  return patch;
}

TEST(DebuggerPatchReader, JoinsBytesIntoRunsThroughTheTargetsSections) {
  for (const bool revert : {false, true}) {
    SCOPED_TRACE(revert ? "revert" : "apply");
    // Out of order, in either case, with CR LF line ends and a blank line.
    const auto result =
        Read1337Text(">some.dll\r\n1001:7c->75\r\n\r\n1000:85->86\r\n10:00->01\r\n1003:AA->BB\r\n", revert);
    ASSERT_TRUE(std::holds_alternative<Patch>(result));
    const Patch& patch = std::get<Patch>(result);
    const std::span<const PatchRun> runs = patch.Runs();
    ASSERT_EQ(runs.size(), 3u);
    const struct {
      std::uint64_t offset;
      std::vector<std::uint8_t> old, now;
      std::uint64_t line;
    } expected[] = {
        {0x10, {0x00}, {0x01}, 5},
        {0x200, {0x85, 0x7C}, {0x86, 0x75}, 4},
        {0x203, {0xAA}, {0xBB}, 6},
    };
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].offset, expected[i].offset);
      EXPECT_EQ(runs[i].line, expected[i].line);  // the line of the run's first byte
      // On revert the two sides swap for each run, joined bytes included.
      const auto& old = revert ? expected[i].now : expected[i].old;
      const auto& now = revert ? expected[i].old : expected[i].now;
      EXPECT_EQ(std::vector<std::uint8_t>(patch.Old(runs[i]).begin(), patch.Old(runs[i]).end()), old);
      EXPECT_EQ(std::vector<std::uint8_t>(patch.New(runs[i]).begin(), patch.New(runs[i]).end()), now);
    }
  }
}

// Only the case with an RVA outside every section sets namesTarget; errors about the line's own
// text do not. "three digits" shows that each side must be exactly two digits.
TEST(DebuggerPatchReader, RefusesBadLinesNamingTheLine) {
  const struct {
    const char* name;
    std::string patch;
    std::uint64_t line;
    std::string text;
    bool namesTarget;
  } cases[] = {
      {"no arrow", ">a\n1000:74 75\n", 2, "not a line RVA:OLD->NEW of hexadecimal digits", false},
      {"three digits", ">a\n1000:074->75\n", 2, "not a line RVA:OLD->NEW of hexadecimal digits", false},
      {"not hex", ">a\n10G0:74->75\n", 2, "not a line RVA:OLD->NEW of hexadecimal digits", false},
      {"no RVA", ">a\n:74->75\n", 2, "not a line RVA:OLD->NEW of hexadecimal digits", false},
      {"outside every section", ">a\n1000:74->75\n2000:00->01\n", 3,
       "RVA 2000 lies outside every section and the headers of", true},
      {"a byte twice", ">a\n1000:74->75\n1001:00->01\n1000:74->76\n", 4, "overlaps the run of line 2", false},
      {"a line too long", ">a\n" + std::string(5000, '1') + ":00->01\n", 2, "line too long for a .1337 patch", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = Read1337Text(c.patch);
    ASSERT_TRUE(std::holds_alternative<PatchError>(result));
    EXPECT_EQ(std::get<PatchError>(result).line, c.line);
    EXPECT_EQ(std::get<PatchError>(result).text, c.text);
    EXPECT_EQ(std::get<PatchError>(result).namesTarget, c.namesTarget);
  }
}

// The middle run spans offsets 2..700001. With a target of length + 3 bytes, the last run at
// length + 2 ends exactly at the end and is accepted.
TEST(PatchReader, ReadsLinesLongerThanItsReadBuffer) {
  const std::uint64_t length = 700'000;  // 1.4 MB of hex per side: lines cross the reader's chunks
  const std::string patch = RunLine(1, "00", "01") + "\n" +
                            RunLine(2, std::string(length * 2, 'A'), std::string(length * 2, 'B')) + "\n" +
                            RunLine(length + 2, "00", "01") + "\n";
  const auto result = ReadText(patch, false, length + 3);
  ASSERT_TRUE(std::holds_alternative<Patch>(result)) << std::get<PatchError>(result).text;
  const Patch& read = std::get<Patch>(result);
  ASSERT_EQ(read.Runs().size(), 3u);
  // Length is counted in bytes: 1.4 million hex digits per side give 700000.
  EXPECT_EQ(read.Runs()[1].length, length);
  EXPECT_EQ(read.New(read.Runs()[1]).back(), 0xBB);
  EXPECT_EQ(read.Runs()[2].line, 3u);
}

// A target of `size` bytes 0..255 repeating, and a patch whose runs expect
// those bytes and put their complement in place; one run crosses the
// copy's 1 MiB blocks.
struct Fixture {
  std::vector<std::uint8_t> original, patched;
  std::string text;  // the patch's lines
  Patch patch;
};

// The target is 2 MiB + 100 bytes. The runs are 1 byte at 0, 40 at 5, 7 at 1048573, which cross
// the 1 MiB mark at 1048576, and 2 at the very end. Each hex1 lists the original bytes, each hex2
// their complement (byte 5 becomes 0xFA).
Fixture MakeFixture() {
  Fixture f;
  const std::size_t size = (1 << 21) + 100;
  for (std::size_t i = 0; i < size; ++i) f.original.push_back(static_cast<std::uint8_t>(i));
  f.patched = f.original;
  std::string text;
  for (const auto& [offset, length] :
       {std::pair<std::size_t, std::size_t>{0, 1}, {5, 40}, {(1 << 20) - 3, 7}, {size - 2, 2}}) {
    std::string hex1, hex2;
    for (std::size_t i = offset; i < offset + length; ++i) {
      char pair[5];
      // Two upper-case digits per byte; the 5-byte buffer leaves room for the terminator.
      std::snprintf(pair, sizeof pair, "%02X", f.original[i]);
      hex1 += pair;
      f.patched[i] = static_cast<std::uint8_t>(~f.original[i]);
      std::snprintf(pair, sizeof pair, "%02X", f.patched[i]);
      hex2 += pair;
    }
    text += RunLine(offset, hex1, hex2) + "\n";
  }
  f.text = text;
  // std::get throws if the reader refuses the fixture, so any change to these runs must keep them
  // valid for a target of exactly `size` bytes.
  f.patch = std::get<Patch>(ReadText(text, false, size));
  return f;
}

// Collects what is written; fails the write numbered `failAt` (from 1).
class CollectingSink final : public ByteSink {
 public:
  // Writes are numbered from 1, so the default failAt of 0 never matches and no write fails.
  explicit CollectingSink(int failAt = 0) : failAt_(failAt) {}
  bool Write(std::span<const std::uint8_t> bytes) override {
    // Write and WriteAt share one counter, so failAt counts both kinds of write together.
    if (++writes_ == failAt_) return false;
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return true;
  }
  bool WriteAt(std::uint64_t position, std::span<const std::uint8_t> bytes) override {
    if (++writes_ == failAt_) return false;
    // The buffer grows to cover position + size, with zeros over any gap, before the bytes are
    // copied in.
    bytes_.resize(std::max<std::size_t>(bytes_.size(), position + bytes.size()));
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(position));
    return true;
  }
  // Public so that tests can compare everything written with the expected bytes.
  std::vector<std::uint8_t> bytes_;

 private:
  int failAt_;
  int writes_ = 0;
};

// halfApplied has only the 40-byte run at 5 patched. foreign is fully patched except byte 1048577,
// inside the run that crosses blocks: there the original holds 0x01 and the patch 0xFE, so 0x42 is
// neither. In both mismatch cases the run expected in `run` is the first whose bytes are already
// new.
TEST(TargetCheck, TellsAppliesAlreadyAppliedAndTheFirstMismatch) {
  const Fixture f = MakeFixture();
  const std::span<const PatchRun> runs = f.patch.Runs();
  std::vector<std::uint8_t> halfApplied = f.original;
  std::copy_n(f.patched.begin() + 5, 40, halfApplied.begin() + 5);  // the second run only
  std::vector<std::uint8_t> foreign = f.patched;
  foreign[(1 << 20) + 1] = 0x42;  // inside the run that crosses blocks: neither old nor new
  const struct {
    const char* name;
    const std::vector<std::uint8_t>& target;
    TargetState state;
    const PatchRun* run;
  } cases[] = {
      {"original", f.original, TargetState::kApplies, nullptr},
      {"patched", f.patched, TargetState::kAlreadyApplied, nullptr},
      {"half applied", halfApplied, TargetState::kMismatch, &runs[1]},
      {"foreign bytes", foreign, TargetState::kMismatch, &runs[0]},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TargetCheck check = CheckTarget(MemorySource(c.target), f.patch);
    EXPECT_EQ(check.state, c.state);
    EXPECT_EQ(check.run, c.run);
  }
  // A patch with no runs has nothing left to change, so any target counts as already applied.
  EXPECT_EQ(CheckTarget(MemorySource(f.original), Patch()).state, TargetState::kAlreadyApplied);
  const TargetCheck half = CheckTarget(MemorySource(halfApplied), f.patch);
  // `found` holds what the target has where the named run starts: the first kShownBytes bytes of
  // the patched run at 5.
  EXPECT_EQ(half.found, std::vector<std::uint8_t>(f.patched.begin() + 5, f.patched.begin() + 5 + kShownBytes));
  // How far each got: counted over every run, the first old and the first
  // foreign one named.
  EXPECT_EQ(half.runs, runs.size());
  EXPECT_EQ(half.newRuns, 1u);
  EXPECT_EQ(half.neitherRuns, 0u);
  EXPECT_EQ(half.firstOld, &runs[0]);
  // foreign has every run new except the one crossing blocks, runs[2], which is named as the first
  // with neither side's bytes.
  const TargetCheck mixed = CheckTarget(MemorySource(foreign), f.patch);
  EXPECT_EQ(mixed.newRuns, runs.size() - 1);
  EXPECT_EQ(mixed.neitherRuns, 1u);
  EXPECT_EQ(mixed.firstNeither, &runs[2]);
  EXPECT_EQ(mixed.firstOld, nullptr);
}

TEST(PatchedCopy, EqualsThePatchedBytesAcrossBlocks) {
  const Fixture f = MakeFixture();
  CollectingSink sink;
  // The 2 MiB + 100 target spans three 1 MiB blocks, and one run straddles the first boundary, so
  // block joins are checked too.
  EXPECT_EQ(CopyPatched(MemorySource(f.original), f.patch, sink), CopyResult::kCopied);
  EXPECT_EQ(sink.bytes_, f.patched);
}

TEST(PatchedCopy, StopsOnAFailedWriteOrATargetThatChanged) {
  const Fixture f = MakeFixture();
  // The second write fails, so at least one write has already succeeded before the failure.
  CollectingSink failing(2);
  EXPECT_EQ(CopyPatched(MemorySource(f.original), f.patch, failing), CopyResult::kWriteFailed);

  // Changed after the check: a run's bytes differ, or the target now ends
  // before the last run. The copy never puts new bytes over unchecked ones.
  std::vector<std::uint8_t> changed = f.original;
  // Byte 1048578 lies in the run crossing blocks; flipping its low bit turns 0x02 into 0x03,
  // matching neither side.
  changed[(1 << 20) + 2] ^= 1;
  // One byte short: the last run, at size - 2 for 2 bytes, now ends past the target.
  std::vector<std::uint8_t> shorter(f.original.begin(), f.original.end() - 1);
  for (const std::vector<std::uint8_t>* target : {&changed, &shorter}) {
    CollectingSink sink;
    EXPECT_EQ(CopyPatched(MemorySource(*target), f.patch, sink), CopyResult::kTargetChanged);
  }
}

// The copy made on another thread while the patch is read: the patched
// bytes for runs in order; it gives up on runs out of order or a refused
// patch (so that nothing is kept), and stops at a changed run as before.
TEST(PatchedCopy, MadeWhileThePatchIsRead) {
  const Fixture f = MakeFixture();
  // The offset just past the first line, so the first run can be moved to the end.
  const std::size_t cut = f.text.find('\n') + 1;
  std::vector<std::uint8_t> changed = f.original;
  changed[(1 << 20) + 2] ^= 1;
  // "out of order" still reads as a valid patch, since the reader sorts it, but the live copy
  // gives up. "refused" ends with an object lacking every field, so the whole read fails.
  const struct {
    const char* name;
    std::string text;
    const std::vector<std::uint8_t>& target;
    CopyResult result;
  } cases[] = {
      {"in order", f.text, f.original, CopyResult::kCopied},
      {"out of order", f.text.substr(cut) + f.text.substr(0, cut), f.original, CopyResult::kGaveUp},
      {"refused", f.text + "{}\n", f.original, CopyResult::kGaveUp},
      {"target changed", f.text, changed, CopyResult::kTargetChanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::FILE* in = std::tmpfile();
    std::fwrite(c.text.data(), 1, c.text.size(), in);
    std::rewind(in);
    LiveRuns live;
    CollectingSink sink;
    const MemorySource target(c.target);
    CopyResult result = CopyResult::kCopied;
    // The copier starts before ReadPatch so that it takes runs from `live` as the reader passes
    // them along. `result` is overwritten before the join, so its initial value is never what gets
    // checked.
    std::thread copier([&] { result = CopyPatchedWhileRead(target, live, sink); });
    const std::variant<Patch, PatchError> patch = ReadPatch(in, false, f.original.size(), &live);
    copier.join();
    std::fclose(in);
    EXPECT_EQ(result, c.result);
    // Only the "refused" text fails to read; in "out of order" the copy gives up even though the
    // patch itself is fine.
    EXPECT_EQ(std::holds_alternative<Patch>(patch), c.name != std::string("refused"));
    if (result == CopyResult::kCopied) {
      EXPECT_EQ(sink.bytes_, f.patched);
    }
  }
}

// A patch file of several MiB is read in two halves at once; it must read
// as one: line numbers count on across the halves, the first bad line in
// the file is the one named, overlaps are found across the halves, and a
// copy made meanwhile gets every run.
TEST(PatchReader, ReadsALargePatchAsOne) {
  // 30000 runs of 2 bytes, one every 8 bytes; each line about 170 bytes with its filler, which
  // puts the file well past the size that is read in halves.
  constexpr std::uint64_t kLines = 30'000, kStep = 8;  // some 5 MiB of lines
  const std::string filler = R"(,"text1":")" + std::string(120, 'x') + "\"}";
  std::vector<std::string> lines;
  for (std::uint64_t i = 0; i < kLines; ++i) lines.push_back(RunLine(i * kStep, "AAAA", "BBBB"));
  // Swaps the closing brace for a 120-character text1 field plus the brace, padding every line.
  for (std::string& line : lines) line.replace(line.size() - 1, 1, filler);
  const auto joined = [&](std::vector<std::string> changed) {
    std::string text;
    for (const std::string& line : changed) text += line + "\n";
    return text;
  };
  // 240000 bytes of 0xAA; the patch turns bytes i*8 and i*8+1 into 0xBB.
  const std::vector<std::uint8_t> original(kLines * kStep, 0xAA);
  std::vector<std::uint8_t> patched = original;
  for (std::uint64_t i = 0; i < kLines; ++i) patched[i * kStep] = patched[i * kStep + 1] = 0xBB;

  // Read while one copy, or two (one for the part before the later half's
  // first run, one for the rest), are made meanwhile.
  struct Copied {
    std::variant<Patch, PatchError> read;
    CopyResult result = CopyResult::kGaveUp, laterResult = CopyResult::kGaveUp;
    CollectingSink sink, laterSink;
  };
  // Reads `text` while one copier, or two, consume runs from `live` and `laterLive`. Both threads
  // are joined before the function returns, so the sinks in `copied` are complete when the caller
  // looks at them.
  const auto readCopying = [&](const std::string& text, bool twoCopies) {
    auto copied = std::make_unique<Copied>();
    std::FILE* in = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), in);
    std::rewind(in);
    LiveRuns live, laterLive;
    const MemorySource target(original);
    std::thread copier([&] { copied->result = CopyPatchedWhileRead(target, live, copied->sink); });
    // Left empty, and not joinable, unless twoCopies is set; hence the guarded join.
    std::thread laterCopier;
    if (twoCopies) {
      laterCopier =
          std::thread([&] { copied->laterResult = CopyLaterPartWhileRead(target, laterLive, copied->laterSink); });
    }
    // The later half's run feed is passed only when a second copier is waiting on it.
    copied->read = ReadPatch(in, false, original.size(), &live, twoCopies ? &laterLive : nullptr);
    copier.join();
    if (twoCopies) laterCopier.join();
    std::fclose(in);
    return copied;
  };
  for (const bool twoCopies : {false, true}) {
    SCOPED_TRACE(twoCopies ? "two copies" : "one copy");
    const std::unique_ptr<Copied> copied = readCopying(joined(lines), twoCopies);
    ASSERT_TRUE(std::holds_alternative<Patch>(copied->read));
    const Patch& patch = std::get<Patch>(copied->read);
    ASSERT_EQ(patch.Runs().size(), kLines);
    EXPECT_EQ(patch.Runs().back().line, kLines);
    EXPECT_EQ(patch.New(patch.Runs().back())[1], 0xBB);
    EXPECT_EQ(copied->result, CopyResult::kCopied);
    if (!twoCopies) {
      EXPECT_EQ(copied->sink.bytes_, patched);
      continue;
    }
    EXPECT_EQ(copied->laterResult, CopyResult::kCopied);
    // The first copy ends where the later half's first run starts.
    std::vector<std::uint8_t>& whole = copied->laterSink.bytes_;
    const std::vector<std::uint8_t>& before = copied->sink.bytes_;
    ASSERT_GT(before.size(), 0u);
    ASSERT_LT(before.size(), patched.size());
    // A multiple of 8: the first copy stops on a run start, one step after the last run before the
    // later half.
    EXPECT_EQ(before.size() % kStep, 0u);
    ASSERT_EQ(whole.size(), patched.size());
    std::copy(before.begin(), before.end(), whole.begin());
    EXPECT_EQ(whole, patched);
  }
  // A refused patch, or runs out of order across the halves: no copy is kept.
  std::vector<std::string> moved = lines;
  // The first run moves to the end, so the runs still read but fall out of order across the
  // halves.
  std::rotate(moved.begin(), moved.begin() + 1, moved.end());
  std::vector<std::string> refused = lines;
  refused[kLines - 3] = "{";
  for (const std::vector<std::string>* changed : {&moved, &refused}) {
    const std::unique_ptr<Copied> copied = readCopying(joined(*changed), true);
    EXPECT_EQ(std::holds_alternative<Patch>(copied->read), changed == &moved);
    // The patch may still read in the moved case, but at least one of the two copies must not
    // report kCopied, so no complete copy is kept.
    EXPECT_FALSE(copied->result == CopyResult::kCopied && copied->laterResult == CopyResult::kCopied);
  }

  std::vector<std::string> lateError = lines, bothErrors = lines, overlap = lines;
  // Index kLines - 10 is line kLines - 9, counting from 1.
  lateError[kLines - 10] = "{";
  bothErrors[kLines - 10] = "{";
  bothErrors[100] = RunLine(0, "A", "B");
  overlap[kLines - 1] = RunLine(5 * kStep + 1, "AAAA", "BBBB");
  // Runs in order that overlap the one before: in the earlier half, where
  // the halves meet (the later half starts after the first line end past
  // the middle), and in the later half.
  const std::string whole = joined(lines);
  // The halves split just after the first line end at or past the middle of the text, so
  // laterFirst counts the earlier half's lines. It is also the 0-based index of the later half's
  // first line.
  const std::size_t middle = whole.find('\n', whole.size() / 2) + 1;
  const auto laterFirst = static_cast<std::uint64_t>(std::count(whole.begin(), whole.begin() + middle, '\n'));
  std::vector<std::string> earlierOverlap = lines, meetingOverlap = lines, laterOverlap = lines;
  // (Lines as long as the others, so that the halves stay where they were.)
  const auto filled = [&](std::string line) { return line.replace(line.size() - 1, 1, filler); };
  earlierOverlap[2] = filled(RunLine(kStep + 1, "AAAA", "BBBB"));
  // The later half's first line starts one byte into the last run of the earlier half, so the
  // overlap straddles the split.
  meetingOverlap[laterFirst] = filled(RunLine((laterFirst - 1) * kStep + 1, "AAAA", "BBBB"));
  // The last line starts one byte into the run of line kLines - 1, both inside the later half.
  laterOverlap[kLines - 1] = filled(RunLine((kLines - 2) * kStep + 1, "AAAA", "BBBB"));
  const struct {
    const char* name;
    std::string text;
    std::uint64_t line;
    std::string error;
  } cases[] = {
      {"bad line in the later half", joined(lateError), kLines - 9, "not valid JSON"},
      {"bad lines in both halves", joined(bothErrors), 101, "hex1 has an odd number of digits"},
      {"overlap across the halves", joined(overlap), kLines, "overlaps the run of line 6"},
      {"overlap in the earlier half", joined(earlierOverlap), 3, "overlaps the run of line 2"},
      {"overlap where the halves meet", joined(meetingOverlap), laterFirst + 1,
       "overlaps the run of line " + std::to_string(laterFirst)},
      {"overlap in the later half", joined(laterOverlap), kLines,
       "overlaps the run of line " + std::to_string(kLines - 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = ReadText(c.text, false, original.size());
    ASSERT_TRUE(std::holds_alternative<PatchError>(result));
    EXPECT_EQ(std::get<PatchError>(result).line, c.line);
    EXPECT_EQ(std::get<PatchError>(result).text, c.error);
    // The same while copies are made, whose runs are checked part by part.
    const std::unique_ptr<Copied> copied = readCopying(c.text, true);
    ASSERT_TRUE(std::holds_alternative<PatchError>(copied->read));
    EXPECT_EQ(std::get<PatchError>(copied->read).line, c.line);
    EXPECT_EQ(std::get<PatchError>(copied->read).text, c.error);
  }
}

}  // namespace
}  // namespace varomby::apply
