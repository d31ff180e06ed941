/*
 * Compares the compare command with the window: the command's output for two files must equal,
 * byte for byte, the log the window exports through a fake UI. Exit statuses and one-line error
 * messages are checked case by case, and JSON lines are checked field by field. The CP936
 * decoder's plain and JSON paths are checked against each other over every one- and two-byte input
 * and pseudo-random mixes. StagedOutput must keep a file's earlier content and reach a pipe only
 * on commit. The version printed must match the project version and the CPack settings.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/compare_command.h"
#include "cli/json_writer.h"
#include "cli/staged_output.h"
#include "image/comparison_state.h"
#include "support/fake_ui.h"
#include "support/program_output.h"
#include "support/project_version.h"
#include "support/temp_dir.h"
#include "window/log_handlers.h"
#include "window/run_comparison.h"

namespace varomby::cli {
namespace {

using varomby::testing::DrainStream;
using varomby::testing::TempDir;
using CommandResult = varomby::testing::ProgramOutput;

CommandResult RunCli(const std::vector<std::string>& args) {
  return varomby::testing::RunCommand(RunCompareCommand, args);
}

// What the window's log export writes after comparing the two files.
std::string WindowLog(const std::string& first, const std::string& second, const TempDir& dir) {
  // Both paths go into the fake UI's path boxes and the comparison runs into a fresh
  // ComparisonState. The dialog answer is set before ExportLog, which is what asks for a path. The
  // file read back is what the export wrote there.
  varomby::testing::FakeUi ui;
  ComparisonState peState;
  ui.SetText(Control::kPathBox1, first);
  ui.SetText(Control::kPathBox2, second);
  RunComparison(ui, peState);
  const std::string log = (dir.path() / "window.log").string();
  ui.AnswerDialogWith(log);
  ExportLog(ui);
  return varomby::testing::ReadWholeFile(log);
}

TEST(CliTest, PrintsExactlyTheWindowsLogBytes) {
  TempDir dir;
  // The 32-bit value at offset 60 of a PE image gives where the "PE\0\0" signature sits. Here it
  // is 64, and the signature is placed there, with every other byte zero.
  std::string pe(300, '\0');
  pe[60] = 64;
  pe.replace(64, 4, std::string("PE\0\0", 4));
  std::string changedPe = pe;
  // The changed image holds a quote, tab, CR and LF at offset 100 and a high byte at its last
  // offset. The rows must carry bytes the log quotes or copies as they are.
  changedPe.replace(100, 5, "a\"\t\r\n");
  changedPe[299] = '\xC4';
  const struct {
    const char* name;
    std::string first;
    std::string second;
  } cases[] = {
      {"text", "ABCD", "AXCY"},
      {"control bytes and CP936", std::string("\x01\0\xC4\xE3 x\"y", 8), std::string("\x02\x03\xBA\xC3 z\ty", 8)},
      {"pe", pe, changedPe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string first = dir.Write("first", c.first);
    const std::string second = dir.Write("second", c.second);
    const CommandResult result = RunCli({first, second});
    EXPECT_EQ(result.status, kExitDiffer) << c.name;
    EXPECT_EQ(result.out, WindowLog(first, second, dir)) << c.name;
    // Without this check, two empty outputs would compare equal and pass.
    EXPECT_FALSE(result.out.empty()) << c.name;
    EXPECT_EQ(result.err, "") << c.name;
  }
}

TEST(CliTest, ExitStatusAndMessages) {
  TempDir dir;
  const std::string abcd = dir.Write("abcd", "ABCD");
  const std::string axcy = dir.Write("axcy", "AXCY");
  const std::string longer = dir.Write("longer", "ABCDE");
  const std::string missing = (dir.path() / "missing").string();
  const struct {
    std::vector<std::string> args;
    int status;
    bool anyOutput;
    std::string errStart;
  } cases[] = {
      {{abcd, abcd}, kExitIdentical, false, ""},
      {{abcd, axcy}, kExitDiffer, true, ""},
      {{"-s", abcd, axcy}, kExitDiffer, false, ""},
      {{"--quiet", abcd, abcd}, kExitIdentical, false, ""},
      {{abcd, longer}, kExitTrouble, false, "varomby-cli: the files differ in length"},
      {{longer, abcd}, kExitTrouble, false, "varomby-cli: the files differ in length"},
      {{missing, abcd}, kExitTrouble, false, "varomby-cli: cannot open file: " + missing},
      {{abcd, missing}, kExitTrouble, false, "varomby-cli: cannot open file: " + missing},
      {{"-s", abcd, missing}, kExitTrouble, false, "varomby-cli: cannot open file: " + missing},
      {{abcd}, kExitTrouble, false, "varomby-cli: expected two files"},
      {{"--nope", abcd, axcy}, kExitTrouble, false, "varomby-cli: unknown option"},
      {{"--", "-s", abcd}, kExitTrouble, false, "varomby-cli: cannot open file: -s"},
      {{"--help"}, kExitIdentical, true, ""},
      {{"--version"}, kExitIdentical, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    const CommandResult result = RunCli(c.args);
    const std::string name = c.args.front() + " " + c.args.back();
    EXPECT_EQ(result.status, c.status) << name;
    EXPECT_EQ(!result.out.empty(), c.anyOutput) << name;
    // rfind(errStart, 0) == 0 is a prefix test. The unknown-option case is checked only by its
    // start.
    EXPECT_EQ(result.err.rfind(c.errStart, 0), 0u) << name << ": " << result.err;
    if (!c.errStart.empty()) {
      // Every message is one line: its only newline is its last byte.
      EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << name;
    }
  }
}

// The files share "==" at offsets 0–1 and 7–8. Bytes 2–6 therefore form one run of length 5, and
// byte 9 forms a run of length 1. The position is the one-based offset in eight uppercase hex
// digits, so offset 2 gives "00000003". Without a PE header the address is "No PE" and section,
// field and symbol are empty. Both texts at byte 9 become U+FFFD, the replacement character, as
// the decoder test below also shows.
TEST(CliTest, JsonLinesCarryNumbersCellsAndDecodedText) {
  TempDir dir;
  const std::string first = dir.Write("first", std::string("==\xC4\xE3\x01\"\\==\x81", 10));
  const std::string second = dir.Write("second", std::string("==\xBA\xC3\n\tA==\xFF", 10));
  const CommandResult result = RunCli({"--json", first, second});
  EXPECT_EQ(result.status, kExitDiffer);
  EXPECT_EQ(result.out,
            "{\"offset\":2,\"length\":5,\"position\":\"00000003\",\"address\":\"No PE\","
            "\"hex1\":\"C4E301225C\",\"hex2\":\"BAC30A0941\","
            "\"text1\":\"\xE4\xBD\xA0\\u0001\\\"\\\\\",\"text2\":\"\xE5\xA5\xBD\\n\\tA\","
            "\"section\":\"\",\"field\":\"\",\"symbol\":\"\"}\n"
            "{\"offset\":9,\"length\":1,\"position\":\"0000000A\",\"address\":\"No PE\","
            "\"hex1\":\"81\",\"hex2\":\"FF\",\"text1\":\"\xEF\xBF\xBD\",\"text2\":\"\xEF\xBF\xBD\","
            "\"section\":\"\",\"field\":\"\",\"symbol\":\"\"}\n");
}

TEST(Cp936DecoderTest, ReplacesEachUndecodableByte) {
  Cp936Decoder decoder;
  const struct {
    std::string ansi;
    std::string utf8;
  } cases[] = {
      {"plain", "plain"},
      {"\xC4\xE3\xBA\xC3", "\xE4\xBD\xA0\xE5\xA5\xBD"},  // 你好
      {"\xC4", "\xEF\xBF\xBD"},                          // a lead byte at the end
      {"\xFF"
       "A",
       "\xEF\xBF\xBD"
       "A"},  // never a lead byte
      {"\xC4\xE3\xC4", "\xE4\xBD\xA0\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    // &c - cases gives the case's index, since the cases carry no names.
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    std::string out;
    decoder.AppendUtf8(c.ansi, out);
    EXPECT_EQ(out, c.utf8);
  }
}

// The table behind the JSON output must give exactly what the converter
// gives, escaped: every byte and pair of bytes, and longer mixed texts in
// which pairs and lone bytes follow each other.
TEST(Cp936DecoderTest, JsonTableAgreesWithTheConverter) {
  Cp936Decoder decoder;
  // check decodes to UTF-8, JSON-escapes the result, and compares that with AppendJsonUtf8's
  // direct output for the same bytes.
  const auto check = [&decoder](const std::string& ansi) {
    std::string utf8;
    decoder.AppendUtf8(ansi, utf8);
    std::string expected;
    AppendJsonEscaped(utf8, expected);
    std::string got;
    decoder.AppendJsonUtf8(ansi, got);
    return got == expected;
  };
  int mismatches = 0;
  for (int lead = 0; lead < 256; ++lead) {
    mismatches += check(std::string(1, static_cast<char>(lead))) ? 0 : 1;
    for (int trail = 0; trail < 256; ++trail) {
      const std::string text = {static_cast<char>(lead), static_cast<char>(trail)};
      // Every mismatch is counted, but only the first four are reported, so the report stays
      // short. Single bytes are counted without a report.
      if (!check(text) && ++mismatches < 5) ADD_FAILURE() << "bytes " << lead << " " << trail;
    }
  }
  // A fixed seed makes each run test the same texts. The state advances by multiply-add and a pick
  // comes from its upper 16 bits. About one pick in three is ASCII and the rest fall in 0x80–0xFF,
  // so pairs, lone high bytes and ASCII follow one another in 12-byte texts.
  std::uint32_t state = 12345;
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    for (int i = 0; i < 12; ++i) {
      state = state * 1103515245u + 12345u;
      const int pick = static_cast<int>(state >> 16);
      text += static_cast<char>(pick % 3 == 0 ? pick % 0x80 : 0x80 + pick % 0x80);
    }
    if (!check(text) && ++mismatches < 5) ADD_FAILURE() << "text of round " << round;
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(CliProgramTest, TroubleLeavesStandardOutputEmpty) {
  TempDir dir;
  const std::string a = dir.Write("a", "ABCD");
  const std::string b = dir.Write("b", "ABC");
  const std::string out = (dir.path() / "out").string();
  // The files are 4 and 3 bytes, a length mismatch, so the program ends in trouble. The > file
  // must stay empty: no rows or partial text reach standard output first. Standard error is
  // discarded.
  const std::string command =
      std::string("'") + VAROMBY_CLI_PATH + "' '" + a + "' '" + b + "' >'" + out + "' 2>/dev/null";
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), kExitTrouble);
  EXPECT_EQ(varomby::testing::ReadWholeFile(out), "");
}

// The pieces joined equal kRows. They are written one by one, so the staged output must join
// separate writes in order.
constexpr const char* kRowPieces[] = {"00000001\t", "No PE\t", "\"41\"\r\n"};
constexpr const char* kRows = "00000001\tNo PE\t\"41\"\r\n";

void WriteRows(StagedOutput& staged) {
  for (const char* piece : kRowPieces) staged.Write(piece, std::string(piece).size());
}

TEST(StagedOutputTest, IntoAFileRowsAreCutBackWhenDiscarded) {
  // Writing "earlier\n" leaves the position at its end, as >> would. Discarded rows are cut back
  // to there, and the committed rows follow.
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  std::fputs("earlier\n", out);  // as with >>: what was there stays
  {
    StagedOutput failed(out);
    WriteRows(failed);
  }  // not committed
  StagedOutput succeeded(out);
  WriteRows(succeeded);
  ASSERT_TRUE(succeeded.Commit());
  EXPECT_EQ(DrainStream(out), std::string("earlier\n") + kRows);
}

TEST(StagedOutputTest, IntoAPipeRowsArriveOnlyOnCommitWhetherHeldInMemoryOrSpilled) {
  // A pipe cannot be cut back, so nothing may reach it before Commit. A 1 MiB limit keeps the 21
  // bytes of rows in memory, and a 4-byte limit is passed, so they spill. Closing the write end
  // lets the drain of the read end see end of file.
  for (const std::size_t limit : {std::size_t{1} << 20, std::size_t{4}}) {
    SCOPED_TRACE(limit);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::FILE* out = ::fdopen(ends[1], "w");
    {
      StagedOutput failed(out, limit);
      WriteRows(failed);
    }
    StagedOutput succeeded(out, limit);
    WriteRows(succeeded);
    ASSERT_TRUE(succeeded.Commit());
    std::fclose(out);
    EXPECT_EQ(DrainStream(::fdopen(ends[0], "r")), kRows);
  }
}

// The CPack setting `name` of the build's CPackConfig.cmake; "" when unset.
std::string CpackSetting(const std::string& name) {
  // Takes the text from `set(NAME "` to the next quote, at the first match only. So
  // set(CPACK_PACKAGE_VERSION "x.y.z") gives x.y.z. Because a space and a quote must follow the
  // name, a longer setting such as CPACK_PACKAGE_VERSION_MAJOR never matches.
  const std::string config = varomby::testing::ReadWholeFile(VAROMBY_BINARY_DIR "/CPackConfig.cmake");
  const std::string prefix = "set(" + name + " \"";
  const std::size_t start = config.find(prefix);
  if (start == std::string::npos) return "";
  const std::size_t from = start + prefix.size();
  return config.substr(from, config.find('"', from) - from);
}

// The version printed, by the command and by the built program, and the
// Debian package's version are the one that project(VERSION) sets in the
// top CMakeLists.txt, read here from the file itself.
TEST(CliTest, VersionIsTheProjectVersion) {
  const std::string version = varomby::testing::ProjectVersion(VAROMBY_SOURCE_DIR);
  // An empty version would match CpackSetting's "" for an unset setting, so the test stops here
  // rather than pass vacuously.
  ASSERT_FALSE(version.empty()) << "no project(Varomby VERSION x.y.z) in the top CMakeLists.txt";
  const CommandResult result = RunCli({"--version"});
  EXPECT_EQ(result.status, kExitIdentical);
  EXPECT_EQ(result.out, "varomby-cli " + version + "\n");
  // The built program, run through the shell, must print the same line as the command function.
  const CommandResult program = varomby::testing::RunShellCommand(VAROMBY_CLI_PATH " --version");
  EXPECT_EQ(program.status, 0);
  EXPECT_EQ(program.out, "varomby-cli " + version + "\n");
  // CPack's DEB generator takes CPACK_PACKAGE_VERSION unless
  // CPACK_DEBIAN_PACKAGE_VERSION is set.
  EXPECT_EQ(CpackSetting("CPACK_PACKAGE_VERSION"), version);
  const std::string debian = CpackSetting("CPACK_DEBIAN_PACKAGE_VERSION");
  // An unset Debian version ("") leaves the DEB generator on CPACK_PACKAGE_VERSION, checked just
  // above.
  EXPECT_TRUE(debian.empty() || debian == version) << debian;
}

}  // namespace
}  // namespace varomby::cli
