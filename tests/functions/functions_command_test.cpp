// `varomby-cli functions` over two builds of one small program in each
// format, with symbols and stripped; its messages for pairs it refuses; and
// the comparison's message for files of different lengths.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/compare_command.h"
#include "cli/functions_command.h"
#include "support/minimal_elf.h"
#include "support/program_output.h"
#include "support/temp_dir.h"

namespace varomby::cli {
namespace {

using varomby::testing::RunCommand;
using varomby::testing::TempDir;

// The fixture directory is supplied to the build as a macro; every fixture path below is built
// from it.
const std::string kFixtures = VAROMBY_FUNCTIONS_FIXTURE_DIR;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  // Only text that ends in a newline becomes a line, so "a\nb" gives just "a", and empty output
  // gives no lines at all.
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// The string value of `key` in a JSON line (no escapes expected), or "".
std::string Field(const std::string& line, const std::string& key) {
  // The closing quote after the key means that searching for "name1" does not match
  // "name1_demangled".
  const std::string start = "\"" + key + "\":\"";
  const std::size_t at = line.find(start);
  if (at == std::string::npos) return "";
  const std::size_t from = at + start.size();
  // If no closing quote follows, find returns npos and substr takes the rest of the line.
  return line.substr(from, line.find('"', from) - from);
}

// The fixture pairs that the build made: ELF 64 and 32-bit, PE32+ and PE32.
std::vector<std::string> FixtureKinds() {
  std::vector<std::string> kinds;
  for (const char* kind : {"elf64", "elf32", "pe-x86_64", "pe-i686"}) {
    const std::string suffix = std::string(kind).starts_with("pe") ? ".dll" : ".so";
    // A kind is kept only when its first build exists, so the tests cover whichever formats the
    // build produced.
    if (std::filesystem::exists(kFixtures + "/" + kind + "-first" + suffix)) kinds.push_back(kind);
  }
  return kinds;
}

std::string FixturePath(const std::string& kind, const std::string& build, bool stripped) {
  const std::string suffix = kind.starts_with("pe") ? ".dll" : ".so";
  // For example, kind "elf64", build "second", stripped gives kFixtures +
  // "/elf64-second.so.stripped".
  return kFixtures + "/" + kind + "-" + build + suffix + (stripped ? ".stripped" : "");
}

TEST(FunctionsCommandTest, BuildsWithSymbolsPairTheirFunctionsByWhatChanged) {
  const auto kinds = FixtureKinds();
  // If no fixtures were built, this assertion fails instead of letting the loop pass without
  // checking anything.
  ASSERT_FALSE(kinds.empty());
  for (const std::string& kind : kinds) {
    SCOPED_TRACE(kind);
    const auto result = RunCommand(RunFunctionsCommand,
                                   {"--json", FixturePath(kind, "first", false), FixturePath(kind, "second", false)});
    EXPECT_EQ(result.status, kExitDiffer) << result.err;
    std::map<std::string, std::string> statusOf;  // by name
    std::vector<std::string> strings;
    for (const std::string& line : Lines(result.out)) {
      if (line.find("\"kind\":\"function\"") != std::string::npos) {
        // An added function has no first-side name, so its name is taken from the second side.
        const std::string name = Field(line, "name1").empty() ? Field(line, "name2") : Field(line, "name1");
        statusOf[name] = Field(line, "status");
      } else if (line.find("\"kind\":\"string\"") != std::string::npos) {
        // The side marker is prefixed to the text, giving strings such as "-invalid length in the
        // first build" to match the checks below.
        strings.push_back(Field(line, "side") + Field(line, "text"));
      }
    }
    const std::map<std::string, std::string> expected = {
        {"checksum", "identical"},     {"classify", "identical"},     {"mix_values", "identical"},
        {"walk_table", "identical"},   {"fixture_main", "identical"}, {"parse_header", "changed"},
        {"retired_helper", "removed"}, {"fresh_helper", "added"},
    };
    for (const auto& [name, status] : expected) {
      // PE32's COFF names carry the C decoration's underscore.
      const std::string decorated = statusOf.contains(name) ? name : "_" + name;
      // If neither spelling was seen, operator[] inserts an empty status and the comparison fails.
      EXPECT_EQ(statusOf[decorated], status) << name;
    }
    EXPECT_NE(std::find(strings.begin(), strings.end(), "-invalid length in the first build"), strings.end());
    EXPECT_NE(std::find(strings.begin(), strings.end(), "+invalid length in the second build"), strings.end());
    EXPECT_TRUE(Lines(result.out).back().starts_with("{\"kind\":\"summary\",")) << result.out;
  }
}

// The summary line of the plain output.
std::string Summary(const std::string& first, const std::string& second) {
  const auto result = RunCommand(RunFunctionsCommand, {first, second});
  const auto lines = Lines(result.out);
  // The last line of the plain output is the summary; if there is no output at all, this returns
  // "".
  return lines.empty() ? "" : lines.back();
}

TEST(FunctionsCommandTest, StrippedBuildsFindAndPairTheSameFunctions) {
  for (const std::string& kind : FixtureKinds()) {
    SCOPED_TRACE(kind);
    const std::string withSymbols = Summary(FixturePath(kind, "first", false), FixturePath(kind, "second", false));
    const std::string stripped = Summary(FixturePath(kind, "first", true), FixturePath(kind, "second", true));
    // One function changed; at least one added and one removed (i386 builds
    // also differ in the PC thunks they hold).
    EXPECT_NE(withSymbols.find(" identical, 1 changed, "), std::string::npos) << withSymbols;
    // Stripped builds must find and pair the same functions by their own means, so their summary
    // must equal the one from builds with symbols, word for word.
    EXPECT_EQ(stripped, withSymbols);
  }
}

TEST(FunctionsCommandTest, ABuildAgainstItselfIsIdentical) {
  for (const std::string& kind : FixtureKinds()) {
    SCOPED_TRACE(kind);
    const std::string path = FixturePath(kind, "first", true);
    const auto plain = RunCommand(RunFunctionsCommand, {path, path});
    EXPECT_EQ(plain.status, kExitIdentical) << plain.err;
    const auto lines = Lines(plain.out);
    // When nothing differs, the plain output holds no function lines.
    ASSERT_EQ(lines.size(), 1u) << plain.out;  // the summary alone
    EXPECT_TRUE(lines[0].ends_with(" identical, 0 changed, 0 added, 0 removed")) << lines[0];
    const auto all = RunCommand(RunFunctionsCommand, {"--all", path, path});
    // With --all, identical functions are listed too, each with a similarity of 1.00.
    EXPECT_GT(Lines(all.out).size(), 5u);
    EXPECT_TRUE(Lines(all.out).front().starts_with("identical  1.00  ")) << all.out;
    const auto quiet = RunCommand(RunFunctionsCommand, {"-s", path, path});
    EXPECT_EQ(quiet.status, kExitIdentical);
    // With -s, the result is reported only through the exit status.
    EXPECT_EQ(quiet.out, "");
  }
}

TEST(FunctionsCommandTest, PairsItCannotCompareAreTroubleWithOneLine) {
  TempDir dir;
  const std::string text = dir.Write("notes.txt", std::string("just some text, no image at all\n"));
  const auto [armFirst, armSecond] = varomby::testing::ElfCodePair(40);
  const std::string arm = dir.Write("arm.elf", armFirst);
  // This path is only named, never written, so opening it fails.
  const std::string missing = (dir.path() / "missing").string();
  const auto kinds = FixtureKinds();
  // Two different kinds are needed to test a pair of images built for different machines.
  ASSERT_GE(kinds.size(), 2u);
  const std::string one = FixturePath(kinds[0], "first", false);
  const std::string other = FixturePath(kinds[1], "first", false);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Each refused pair gives one exact line on stderr, the trouble status and nothing on stdout.
  // The option errors refuse even though the files themselves are valid.
  const Case cases[] = {
      {{text, one}, "varomby-cli functions: " + text + ": not a PE or ELF image\n"},
      {{one, text}, "varomby-cli functions: " + text + ": not a PE or ELF image\n"},
      {{arm, arm}, "varomby-cli functions: " + arm + ": machine not supported (EM_ARM)\n"},
      {{one, other}, "varomby-cli functions: " + one + " and " + other + " are images of different machines\n"},
      {{missing, one}, "varomby-cli functions: cannot open file: " + missing + "\n"},
      {{"--json", "--listing", one, one}, "varomby-cli functions: --listing cannot be combined with --json\n"},
      {{"--listing=65", one, one}, "varomby-cli functions: --listing needs a count from 0 to 64 (try --help)\n"},
      {{"--frobnicate", one, one}, "varomby-cli functions: unknown option '--frobnicate' (try --help)\n"},
      {{one}, "varomby-cli functions: expected two files to compare (try --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const auto result = RunCommand(RunFunctionsCommand, c.args);
    EXPECT_EQ(result.status, kExitTrouble);
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(result.out, "");
  }
}

TEST(FunctionsCommandTest, FilesOfDifferentLengthsNameBothAndPointToTheCommandForTwoBuilds) {
  TempDir dir;
  const std::string shortFile = dir.Write("short", std::string("abcd"));
  const std::string longFile = dir.Write("long", std::string("abcdef"));
  const auto size = [](const std::string& path) { return std::to_string(std::filesystem::file_size(path)); };
  // Two builds of one format whose lengths differ.
  std::string first;
  std::string second;
  for (const std::string& kind : FixtureKinds()) {
    for (const bool stripped : {false, true}) {
      // Because of the empty() check, the first pair with differing lengths wins: kinds are tried
      // in FixtureKinds order, and for each kind the build with symbols before the stripped one.
      if (first.empty() && size(FixturePath(kind, "first", stripped)) != size(FixturePath(kind, "second", stripped))) {
        first = FixturePath(kind, "first", stripped);
        second = FixturePath(kind, "second", stripped);
      }
    }
  }
  ASSERT_FALSE(first.empty());
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Only when both files are builds of one format does the message add the hint to run functions.
  // A fixture paired with a plain file gets just the lengths.
  const Case cases[] = {
      {{shortFile, longFile}, "varomby-cli: the files differ in length (4 and 6 bytes)\n"},
      {{longFile, shortFile}, "varomby-cli: the files differ in length (6 and 4 bytes)\n"},
      {{first, longFile}, "varomby-cli: the files differ in length (" + size(first) + " and 6 bytes)\n"},
      {{first, second},
       "varomby-cli: the files differ in length (" + size(first) + " and " + size(second) +
           " bytes); varomby-cli functions " + first + " " + second + " compares two builds\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // These messages come from the byte comparison command, not from functions.
    const auto result = RunCommand(RunCompareCommand, c.args);
    EXPECT_EQ(result.status, kExitTrouble);
    EXPECT_EQ(result.err, c.message);
  }
}

}  // namespace
}  // namespace varomby::cli

namespace varomby::cli {
namespace {

TEST(FunctionsCommandTest, ListingShowsEachChangedFunctionsInstructionsAsAUnifiedDiff) {
  for (const std::string& kind : FixtureKinds()) {
    SCOPED_TRACE(kind);
    const auto result = RunCommand(
        RunFunctionsCommand, {"--listing=1", FixturePath(kind, "first", false), FixturePath(kind, "second", false)});
    EXPECT_EQ(result.status, kExitDiffer) << result.err;
    const auto lines = Lines(result.out);
    std::size_t headers = 0;
    std::size_t removed = 0;
    std::size_t added = 0;
    for (const std::string& line : lines) {
      // Counts headers that begin with "@@ " but not "@@ -", and expects exactly one, naming
      // parse_header.
      if (line.starts_with("@@ ") && !line.starts_with("@@ -")) {
        ++headers;
        EXPECT_NE(line.find("parse_header "), std::string::npos) << line;  // the one changed function
      }
      removed += line.starts_with("- ") ? 1 : 0;
      added += line.starts_with("+ ") ? 1 : 0;
      // The output is captured rather than sent to a terminal, so no escape byte may appear.
      EXPECT_EQ(line.find('\x1B'), std::string::npos) << "no colour outside a terminal";
    }
    EXPECT_EQ(headers, 1u) << result.out;
    EXPECT_GT(removed, 0u);
    EXPECT_GT(added, 0u);
    // Either summary form is accepted because i386 builds also differ in their PC thunks, so their
    // added and removed counts can be higher than one.
    EXPECT_TRUE(lines.back().ends_with(" identical, 1 changed, 1 added, 1 removed") ||
                lines.back().find(" identical, 1 changed, ") != std::string::npos)
        << lines.back();
  }
}

// The listing's lines name what they refer to as the comparison's listing
// does: the changed function ends in a call of (or a jump to) a named
// function, and takes the address of a string, except in i386
// position-independent code, which reaches its strings through the GOT
// register. Shared lines show the first build's text.
TEST(FunctionsCommandTest, ListingNamesTheAddressesItsLinesReferTo) {
  for (const std::string& kind : FixtureKinds()) {
    SCOPED_TRACE(kind);
    const auto result = RunCommand(
        RunFunctionsCommand, {"--listing=64", FixturePath(kind, "first", false), FixturePath(kind, "second", false)});
    EXPECT_EQ(result.status, kExitDiffer) << result.err;
    SCOPED_TRACE(result.out);
    const auto lines = Lines(result.out);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      // Matches a call or jmp whose target is printed as a hex address ending in "h", followed by
      // a name in angle brackets.
      return (line.find("  jmp ") != std::string::npos || line.find("  call ") != std::string::npos) &&
             line.ends_with(">") && line.find("h <") != std::string::npos;
    }));
    // elf32 is the i386 position-independent fixture, which reaches its strings through the GOT
    // register, so no string is named there.
    if (kind != "elf32") {
      EXPECT_NE(result.out.find(" <\"invalid length in the first build\">\n"), std::string::npos);
    }
  }
}

TEST(FunctionsCommandTest, DemangledNamesAreAddedBesideTheFilesOwnInJson) {
  const auto kinds = FixtureKinds();
  ASSERT_FALSE(kinds.empty());
  const std::string path = FixturePath(kinds[0], "first", false);
  // The file is compared with itself, so the status is identical, and -C asks for demangled names.
  const auto result = RunCommand(RunFunctionsCommand, {"-C", "--json", path, path});
  EXPECT_EQ(result.status, kExitIdentical) << result.err;
  const auto lines = Lines(result.out);
  ASSERT_GT(lines.size(), 1u);
  EXPECT_NE(lines[0].find(",\"name1_demangled\":\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(",\"name2_demangled\":\""), std::string::npos) << lines[0];
  const auto plain = RunCommand(RunFunctionsCommand, {"--json", path, path});
  // Without -C, no demangled field appears in the output.
  EXPECT_EQ(Lines(plain.out)[0].find("_demangled"), std::string::npos);
}

}  // namespace
}  // namespace varomby::cli
