// --ignore, --stat and plain rows on a terminal: what each prints and the
// exit status it gives, on real and hand-made image pairs.
#include <gtest/gtest.h>

#if defined(__linux__)
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/compare_command.h"
#include "common/whole_file.h"
#include "pe/pe_image_model.h"
#include "support/golden.h"
#include "support/minimal_elf.h"
#include "support/program_output.h"
#include "support/temp_dir.h"

namespace varomby::cli {
namespace {

using testing::ProgramOutput;
using testing::RunCommand;
using testing::TempDir;

// A final line with no trailing newline is not counted.
std::size_t Lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// `options` go before the two paths, and `message` must be the start of what is written to
// standard error.
struct OptionCase {
  std::vector<std::string> options;
  const char* message;
};

TEST(NoiseOptionsTest, BadClassesAndOptionsThatDisagreeAreTrouble) {
  TempDir dir;
  const std::string a = dir.Write("a", std::string("same"));
  // The cases show that class names must match exactly in case, that an empty name after a comma
  // is refused, and that a control byte in a name is shown escaped in the message.
  const OptionCase cases[] = {
      {{"--ignore=timestamp,foo"}, "varomby-cli: unknown class 'foo' for --ignore"},
      {{"--ignore=timestamp,"}, "varomby-cli: unknown class '' for --ignore"},
      {{"--ignore=Timestamp"}, "varomby-cli: unknown class 'Timestamp' for --ignore"},
      {{"--ignore=\x1b[31m"}, "varomby-cli: unknown class '\\x1B[31m' for --ignore"},
      {{"--ignore="}, "varomby-cli: --ignore needs classes"},
      {{"--ignore"}, "varomby-cli: --ignore needs classes"},
      {{"--ignores=timestamp"}, "varomby-cli: unknown option '--ignores=timestamp'"},
      {{"--stat", "--json"}, "varomby-cli: --stat cannot be combined with --json\n"},
      {{"--listing", "--stat"}, "varomby-cli: --stat cannot be combined with --listing\n"},
  };
  for (const OptionCase& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {a, a});
    const ProgramOutput result = RunCommand(RunCompareCommand, args);
    EXPECT_EQ(result.status, kExitTrouble) << c.message;
    // rfind with position 0 matches only at the start, so this is a prefix test. Messages that end
    // in a newline therefore pin the whole line.
    EXPECT_EQ(result.err.rfind(c.message, 0), 0u) << result.err;
    EXPECT_EQ(Lines(result.err), 1u) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

// Files that are not both images have no places to ignore and count the total alone.
TEST(NoiseOptionsTest, FilesWithoutAnImageCountTheTotalAlone) {
  TempDir dir;
  const std::string a = dir.Write("a", std::string("abcdefgh"));
  // "abcdefgh" and "aXcdeYZh" differ at offset 1 and at offsets 5 and 6, which gives 2 rows
  // covering 3 bytes.
  const std::string b = dir.Write("b", std::string("aXcdeYZh"));
  const ProgramOutput result = RunCommand(RunCompareCommand, {"--stat", "--ignore=timestamp", a, b});
  EXPECT_EQ(result.status, kExitDiffer);
  // The ignored line still appears, with 0 rows, because --ignore was given. The identical pair
  // below runs without --ignore and prints only the total.
  EXPECT_EQ(result.out, "total  2 rows  3 bytes\nignored  0 rows (timestamp)\n");
  const ProgramOutput same = RunCommand(RunCompareCommand, {"--stat", a, a});
  EXPECT_EQ(same.status, kExitIdentical);
  EXPECT_EQ(same.out, "total  0 rows  0 bytes\n");
}

#ifdef VAROMBY_PE_FIXTURE_DIR

// Two builds of a MinGW DLL as a reproducible-build check sees them: the
// second with another link time (in the file header and the export and
// import tables) and checksum, and with or without a changed instruction.
class PeNoiseTest : public ::testing::Test {
 protected:
  // Flips bytes 1 and 2 of four header fields to make rebuilt_. changed_ additionally flips the
  // low bit of the first byte of Add's code.
  void SetUp() override {
    const Result<ByteBuffer, WholeFileProblem> originalRead =
        ReadWholeFile(std::string(VAROMBY_PE_FIXTURE_DIR) + "/meaning64.dll");
    ASSERT_TRUE(originalRead.Ok());
    const ByteBuffer& original = *originalRead;
    const MemorySource source(original);
    const ImageModelParts parts = ReadPeImageModel(source, original.size());
    ByteBuffer rebuilt = original;
    for (const char* field : {"FileHeader.TimeDateStamp", "OptionalHeader.CheckSum", "ExportDirectory.TimeDateStamp",
                              "ImportDescriptor[KERNEL32.dll].TimeDateStamp"}) {
      const auto it = std::find_if(parts.records.begin(), parts.records.end(),
                                   [&](const HeaderRecord& r) { return r.name == field; });
      ASSERT_NE(it, parts.records.end()) << field;
      // The two flipped bytes are adjacent, so each field yields exactly one row. Four fields give
      // the 4 rows of the first case below.
      rebuilt[it->fileOffset + 1] ^= 0x5A;
      rebuilt[it->fileOffset + 2] ^= 0x0D;
    }
    ByteBuffer changed = rebuilt;
    const auto add =
        std::find_if(parts.symbols.begin(), parts.symbols.end(), [](const ImageSymbol& s) { return s.name == "Add"; });
    ASSERT_NE(add, parts.symbols.end());
    changed[*MakeImageModel(parts).FileOffsetOf(add->address)] ^= 0x01;
    original_ = dir_.Write("original.dll", original);
    rebuilt_ = dir_.Write("rebuilt.dll", rebuilt);
    changed_ = dir_.Write("changed.dll", changed);
  }

  // The directory lives as long as the fixture, so the three paths stay valid throughout each
  // test.
  TempDir dir_;
  std::string original_;
  std::string rebuilt_;
  std::string changed_;
};

struct IgnoreCase {
  std::vector<std::string> options;
  // When set, changed_ is compared instead of rebuilt_.
  bool codeChanged;
  int status;
  std::size_t lines;
};

TEST_F(PeNoiseTest, IgnoredPlacesLeaveOnlyTheRealChange) {
  // The code flip adds a fifth row. Ignoring timestamps alone leaves the checksum row, and
  // ignoring only the checksum leaves the three timestamp rows. With -s nothing is printed, but
  // the status still tells the two pairs apart.
  const IgnoreCase cases[] = {
      {{}, false, kExitDiffer, 4},
      {{}, true, kExitDiffer, 5},
      {{"--ignore=timestamp,checksum"}, false, kExitIdentical, 0},
      {{"--ignore=timestamp,checksum"}, true, kExitDiffer, 1},
      {{"--ignore=timestamp", "--ignore=checksum"}, true, kExitDiffer, 1},
      {{"--ignore=timestamp"}, false, kExitDiffer, 1},  // the checksum is left
      {{"--ignore=checksum,build-id,signature"}, false, kExitDiffer, 3},
      {{"--json", "--ignore=timestamp,checksum"}, true, kExitDiffer, 1},
      {{"--listing=0", "--ignore=timestamp,checksum"}, false, kExitIdentical, 0},
      {{"-s", "--ignore=timestamp,checksum"}, false, kExitIdentical, 0},
      {{"-s", "--ignore=timestamp,checksum"}, true, kExitDiffer, 0},
  };
  for (const IgnoreCase& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {original_, c.codeChanged ? changed_ : rebuilt_});
    const ProgramOutput result = RunCommand(RunCompareCommand, args);
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(Lines(result.out), c.lines) << result.out;
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(PeNoiseTest, StatCountsRowsBySectionAndWhatWasIgnored) {
  const ProgramOutput all = RunCommand(RunCompareCommand, {"--stat", original_, changed_});
  EXPECT_EQ(all.status, kExitDiffer);
  const ProgramOutput ignored =
      RunCommand(RunCompareCommand, {"--stat", "--ignore=timestamp,checksum", original_, changed_});
  EXPECT_EQ(ignored.status, kExitDiffer);
  // Both reports go into one golden file, separated by a line naming the options of the second
  // run.
  testing::ExpectMatchesGolden(std::filesystem::path(VAROMBY_CLI_GOLDEN_DIR) / "stat_pe64.txt",
                               all.out + "--ignore=timestamp,checksum\n" + ignored.out);
}

#endif  // VAROMBY_PE_FIXTURE_DIR

// An ELF pair whose build-id note and one instruction differ.
TEST(ElfNoiseTest, TheBuildIdIsIgnoredAndSectionsCounted) {
  // The note header has a name size of 4, a descriptor size of 8 and type 3, followed by the name
  // and an 8-byte descriptor that starts at byte 16.
  std::vector<std::uint8_t> note = {4, 0, 0, 0, 8, 0, 0, 0, 3, 0, 0, 0, 'G', 'N', 'U', 0, 1, 2, 3, 4, 5, 6, 7, 8};
  testing::TestElf elf;
  elf.entry = 0x401000;
  // The segment types follow elf.h: PT_LOAD, then PT_NOTE over the note. The section types are
  // SHT_NOTE and SHT_PROGBITS.
  elf.segments = {{1, 0, 0x400000, 0x2000, 0x2000}, {4, 0x200, 0x400200, note.size(), note.size()}};
  elf.sections = {{".note.gnu.build-id", 7, 2, 0x400200, 0x200, note.size()}, {".text", 1, 6, 0x401000, 0x1000, 0x100}};
  elf.content = {{0x200, note}};
  const std::vector<std::uint8_t> first = elf.Build().bytes;
  // These are the first and last descriptor bytes.
  note[16] = 9;
  note[23] = 9;
  elf.content = {{0x200, note}, {0x1004, {0x90}}};
  const std::vector<std::uint8_t> second = elf.Build().bytes;
  TempDir dir;
  const std::string a = dir.Write("a", first);
  const std::string b = dir.Write("b", second);
  const ProgramOutput plain = RunCommand(RunCompareCommand, {"--ignore=build-id", a, b});
  EXPECT_EQ(plain.status, kExitDiffer);
  EXPECT_EQ(Lines(plain.out), 1u);
  // The only row left is the nop at file offset 0x1004. Its position is 0x1004 + 1, and .text maps
  // file 0x1000 to address 0x401000, which gives address 00401004.
  EXPECT_EQ(plain.out.rfind("00001005\t00401004\t", 0), 0u) << plain.out;
  const ProgramOutput all = RunCommand(RunCompareCommand, {"--stat", a, b});
  const ProgramOutput ignored = RunCommand(RunCompareCommand, {"--stat", "--ignore=build-id", a, b});
  testing::ExpectMatchesGolden(std::filesystem::path(VAROMBY_CLI_GOLDEN_DIR) / "stat_elf64.txt",
                               all.out + "--ignore=build-id\n" + ignored.out);
}

#if defined(__linux__)

// The rows written to a pseudo-terminal (output processing off, so that
// what arrives is what was written), as its other end reads them.
std::string RowsOnATerminal(const std::vector<std::string>& args) {
  int controller = -1;
  int terminal = -1;
  // If no pseudo-terminal can be opened, this text makes the caller's comparison fail instead of
  // aborting the run.
  if (::openpty(&controller, &terminal, nullptr, nullptr, nullptr) != 0) return "no pseudo-terminal";
  termios settings{};
  ::tcgetattr(terminal, &settings);
  ::cfmakeraw(&settings);
  ::tcsetattr(terminal, TCSANOW, &settings);
  // Read as it comes, so that rows longer than the terminal's buffer go through.
  std::string shown;
  std::thread reader([controller, &shown] {
    char buffer[4096];
    // The loop ends when read returns zero or an error, which happens once the terminal side has
    // been closed.
    for (ssize_t n; (n = ::read(controller, buffer, sizeof buffer)) > 0;) {
      shown.append(buffer, static_cast<std::size_t>(n));
    }
  });
  // The stream takes over the terminal descriptor, so closing it below also closes that end.
  std::FILE* out = ::fdopen(terminal, "w");
  // Standard error goes to a temporary file that is thrown away.
  std::FILE* err = std::tmpfile();
  std::vector<std::string_view> views(args.begin(), args.end());
  EXPECT_EQ(RunCompareCommand(views, out, err), kExitDiffer);
  std::fclose(out);  // the reader then reads to the end
  std::fclose(err);
  reader.join();
  ::close(controller);
  return shown;
}

// Character cells with a code page 936 character, control bytes (LF, ESC,
// DEL, TAB), a byte that starts no character and a CR LF, in two rows.
TEST(TerminalRowsTest, ATerminalShowsUtf8AndControlPicturesAPipeTheLog) {
  TempDir dir;
  const std::string a = dir.Write("a", std::string("0123456789ABCDEFGHIJ"));
  // Offsets 2 to 8 differ, the run "9ABC" matches, and offsets 13 and 14 differ again. That gives
  // rows at positions 00000003 and 0000000E.
  const std::string b = dir.Write("b", std::string("01\xD6\xD0\n\x1B\x7F\t\xFF"
                                                   "9ABC\r\nFGHIJ"));
  const ProgramOutput piped = RunCommand(RunCompareCommand, {a, b});
  EXPECT_EQ(piped.status, kExitDiffer);
  EXPECT_EQ(
      piped.out,
      "00000003\tNo PE\t\"32333435363738\"\t\"D6D00A1B7F09FF\"\t\"2345678\"\t\"\xD6\xD0\n\x1B\x7F\t\xFF\"\t\"\"\r\n"
      "0000000E\tNo PE\t\"4445\"\t\"0D0A\"\t\"DE\"\t\"\r\n\"\t\"\"\r\n");
  // With --raw, a terminal receives exactly the bytes of the piped rows.
  EXPECT_EQ(RowsOnATerminal({"--raw", a, b}), piped.out);
  const std::string shown = RowsOnATerminal({a, b});
  // The code page 936 pair is shown as one character, the control bytes as their pictures, and the
  // stray byte as a replacement mark. Rows end with LF only.
  EXPECT_EQ(shown,
            "00000003\tNo PE\t\"32333435363738\"\t\"D6D00A1B7F09FF\"\t\"2345678\"\t\"中␊␛␡␉\xEF\xBF\xBD\"\t\"\"\n"
            "0000000E\tNo PE\t\"4445\"\t\"0D0A\"\t\"DE\"\t\"␍␊\"\t\"\"\n");
  testing::ExpectMatchesGolden(std::filesystem::path(VAROMBY_CLI_GOLDEN_DIR) / "terminal_rows.txt", shown);
}

// A run longer than is held whole is written in pieces: a character cut
// by a piece's end is shown whole, once.
TEST(TerminalRowsTest, ALongRunShowsEveryCharacterOnce) {
  // The bytes after the leading "y" come in pairs starting at byte 1, so one pair starts at 65535
  // = 1 + 2 × 32767.
  constexpr std::size_t kPairs = 40000;  // the pair at bytes 65535 and 65536 spans two pieces
  std::string second = "y";
  std::string shownCell = "y";
  std::string hex2 = "79";
  for (std::size_t i = 0; i < kPairs; ++i) {
    second += "\xD6\xD0";
    shownCell += "中";
    hex2 += "D6D0";
  }
  // Every byte differs from its counterpart, so the whole 80001 bytes form one row at position
  // 00000001.
  const std::string first = "x" + std::string(2 * kPairs, 'a');
  TempDir dir;
  const std::string shown = RowsOnATerminal({dir.Write("a", first), dir.Write("b", second)});
  std::string hex1 = "78";
  for (std::size_t i = 0; i < 2 * kPairs; ++i) hex1 += "61";
  const std::string expected =
      "00000001\tNo PE\t\"" + hex1 + "\"\t\"" + hex2 + "\"\t\"" + first + "\"\t\"" + shownCell + "\"\t\"\"\n";
  // The strings are compared with == so that a failure reports only their sizes rather than
  // printing both in full.
  EXPECT_TRUE(shown == expected) << shown.size() << " bytes shown, " << expected.size() << " expected";
}

#endif  // __linux__

}  // namespace
}  // namespace varomby::cli
