// --context, --listing and --no-color as the command line takes them, on
// files without an image model (the listings of real images are golden
// files in tests/context).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/compare_command.h"
#include "cli/context_output.h"
#include "context/data_context.h"
#include "context/instruction_context.h"
#include "support/program_output.h"
#include "support/temp_dir.h"

namespace varomby::cli {
namespace {

using varomby::testing::TempDir;

// Runs the compare command on these arguments through the support helper and returns its exit
// status together with what it wrote to standard output and standard error.
varomby::testing::ProgramOutput RunCli(const std::vector<std::string>& args) {
  return varomby::testing::RunCommand(RunCompareCommand, args);
}

TEST(ContextOptions, MisuseExitsTwoWithOneLineAndNoOutput) {
  TempDir dir;
  const std::string a = dir.Write("a", "AB");
  const std::string b = dir.Write("b", "AC");
  // The cases cover: --listing together with --json, --context without --json, --context with no
  // value, 65 (refused), a value that is not a number, --listing with an empty value and a
  // negative one.
  const std::vector<std::vector<std::string>> cases = {
      {"--listing", "--json"},    {"--json", "--listing=2"}, {"--context=3"}, {"--json", "--context"},
      {"--json", "--context=65"}, {"--json", "--context=x"}, {"--listing="},  {"--listing=-1"},
  };
  // Each case is taken by copy, so appending the two paths leaves the table unchanged for the next
  // case.
  for (std::vector<std::string> args : cases) {
    SCOPED_TRACE(args.back());
    args.insert(args.end(), {a, b});
    const auto result = RunCli(args);
    EXPECT_EQ(result.status, kExitTrouble);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("varomby-cli: ")) << result.err;
    // The first newline must be the last character, so the error is exactly one line. An empty
    // message would also pass here, because size() - 1 wraps to npos, so the starts_with check
    // above is what rules that out.
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  }
}

TEST(ContextOptions, FilesWithoutImagesListHexAndGiveEmptyContexts) {
  TempDir dir;
  const std::string a = dir.Write("a", "ABCD");
  const std::string b = dir.Write("b", "AXCY");
  // "ABCD" and "AXCY" differ at offsets 1 and 3, with the equal 'C' between them, so they give two
  // rows at positions 00000002 and 00000004. Each position is the offset plus one.
  const auto listing = RunCli({"--listing", a, b});
  EXPECT_EQ(listing.status, kExitDiffer);
  // Outside code: the string each side's run lies in, then its lines.
  const std::string lines =
      "- \"ABCD\"\n+ \"AXCY\"\n"
      "- 00000000  41 42 43 44                                       |ABCD|\n"
      "+ 00000000  41 58 43 59                                       |AXCY|\n";
  // Both rows lie in the same string and the same 16-byte dump line, so each row repeats the same
  // block under its own header.
  EXPECT_EQ(listing.out, "@@ 00000002 No PE\n" + lines + "@@ 00000004 No PE\n" + lines);
  const auto json = RunCli({"--json", "--context=2", "--no-color", a, b});
  EXPECT_EQ(json.status, kExitDiffer);
  // Outside code: no instructions; the lines around the row and the string it lies in.
  EXPECT_NE(json.out.find(R"("context1":[],"context2":[],)"
                          R"("data1":{"offset":0,"hex":"41424344","string":"ABCD"},)"
                          R"("data2":{"offset":0,"hex":"41584359","string":"AXCY"}})"),
            std::string::npos)
      << json.out;
  // Identical files give no rows, so nothing is printed at all, whatever the listing and colour
  // options.
  EXPECT_EQ(RunCli({"--listing=0", "--no-color", a, a}).out, "");
}

TEST(ContextOptions, EachKeyComesOnceInItsPlaceWhateverTheOptionsOrder) {
  TempDir dir;
  const std::string a = dir.Write("a", "AB");
  const std::string b = dir.Write("b", "AC");
  // "AB" and "AC" differ only at offset 1, so this is the single row expected. Its position
  // 00000002 is that offset plus one.
  const std::string row =
      R"({"offset":1,"length":1,"position":"00000002","address":"No PE","hex1":"42","hex2":"43","text1":"B",)"
      R"("text2":"C","section":"","field":"","symbol":"","asm1":[],"asm2":[],"context1":[],"context2":[],)"
      R"("data1":{"offset":0,"hex":"4142","string":""},"data2":{"offset":0,"hex":"4143","string":""}})"
      "\n";
  // The cases reorder the options, repeat --disasm, and give --context twice. The last case must
  // match the first, so the later --context=0 is the one that counts.
  const std::vector<std::vector<std::string>> cases = {
      {"--json", "--disasm", "--context=0"},
      {"--context=0", "--disasm", "--json"},
      {"--json", "--disasm", "--disasm", "--context=0"},
      {"--json", "--context=3", "--disasm", "--context=0"},
  };
  for (std::vector<std::string> args : cases) {
    SCOPED_TRACE(args.front() + " " + args[1] + " " + args[2]);
    args.insert(args.end(), {a, b});
    const auto result = RunCli(args);
    EXPECT_EQ(result.status, kExitDiffer);
    EXPECT_EQ(result.out, row);
  }
}

TEST(ContextOptions, ALongRunListsOnlyTheStartOfItsBytes) {
  TempDir dir;
  const std::string a = dir.Write("a", std::string(10000, 'A'));
  const std::string b = dir.Write("b", std::string(10000, 'B'));
  // A long-run limit far below the run's 10000 bytes and one far above it must produce the same
  // listing.
  for (const std::size_t longRunBytes : {std::size_t{16}, std::size_t{1} << 20}) {
    SCOPED_TRACE(longRunBytes);
    const auto result = varomby::testing::CaptureOutput([&](std::FILE* out, std::FILE* err) {
      const std::vector<std::string_view> args = {"--listing", a, b};
      return RunCompareCommand(args, out, err, {4096, longRunBytes});
    });
    EXPECT_EQ(result.status, kExitDiffer);
    // The lines of the run's first kMaxContextRowBytes bytes and one after.
    std::string first;
    std::string second;
    // The bound is inclusive, so this builds one dump line more than kMaxContextRowBytes / 16.
    // Every byte of the run differs, which gives one row at position 00000001.
    for (std::uint64_t at = 0; at <= kMaxContextRowBytes; at += 16) {
      first += "- " + DumpLine(at, std::vector<std::uint8_t>(16, 'A')) + "\n";
      second += "+ " + DumpLine(at, std::vector<std::uint8_t>(16, 'B')) + "\n";
    }
    EXPECT_EQ(result.out, "@@ 00000001 No PE\n" + first + second + "  \xE2\x80\xA6\n");
  }
}

TEST(ContextOptions, ColourOnlyOnATerminalWithoutNoColor) {
  // Colour is on only when the first argument is true, the second is false and the third is null.
  // Any non-null third string turns it off, including an empty one.
  EXPECT_TRUE(UseColour(true, false, nullptr));
  EXPECT_FALSE(UseColour(false, false, nullptr));
  EXPECT_FALSE(UseColour(true, true, nullptr));
  EXPECT_FALSE(UseColour(true, false, "1"));
  EXPECT_FALSE(UseColour(true, false, ""));
}

TEST(ContextOptions, HelpNamesTheNewOptions) {
  const auto help = RunCli({"--help"});
  for (const char* option : {"--context=N", "--listing[=N]", "--no-color"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace varomby::cli
