// The command line against odd inputs and outputs: files that hold no
// fixed run of bytes, an output that is an input, outputs that fail or are
// appended to, and texts with control bytes in messages.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/apply_command.h"
#include "cli/call_command.h"
#include "cli/compare_command.h"
#include "cli/functions_command.h"
#include "cli/json_writer.h"
#include "cli/message_text.h"
#include "cli/staged_output.h"
#include "common/whole_file.h"
#include "support/program_output.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace varomby::cli {
namespace {

using varomby::testing::ReadWholeFile;
using varomby::testing::TempDir;

using CommandResult = varomby::testing::ProgramOutput;
using varomby::testing::DrainStream;
using varomby::testing::RunCommand;

// EscapeMessageText escapes every byte below 0x20, DEL (0x7F) and the backslash, going by these
// cases. Each control byte becomes \x with two uppercase hex digits, so a newline gives \x0A. A
// backslash is doubled, so an escape in the output never looks like a backslash from the text.
// Bytes 0x80 and up pass unchanged. std::string(ptr, n) is used where a case holds a NUL that a
// plain literal would end at.
TEST(MessageTextTest, EscapesControlBytesAndBackslashOnly) {
  const struct {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"plain/path.dll", "plain/path.dll"},
      {"a\nb", "a\\x0Ab"},
      {"\x1B[31mred", "\\x1B[31mred"},
      {std::string("\0\x1F\x7F", 3), "\\x00\\x1F\\x7F"},
      {"back\\slash", "back\\\\slash"},
      {"\xE4\xBD\xA0 \x80\xFF~", "\xE4\xBD\xA0 \x80\xFF~"},  // UTF-8 and other high bytes stay
      {std::string("a\0b\tc\x1F\x7F\\", 8), "a\\x00b\\x09c\\x1F\\x7F\\\\"},
  };
  // SCOPED_TRACE with the expected text names the failing case in gtest's report, since the cases
  // carry no names.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.escaped);
    EXPECT_EQ(EscapeMessageText(c.text), c.escaped);
  }
}

TEST(JsonEscapeTest, EscapesQuotesBackslashesAndControlBytesAmongPlainRuns) {
  const struct {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"", ""},
      {"_ZNSt6vectorIiSaIiEE9push_backERKi+1Ah", "_ZNSt6vectorIiSaIiEE9push_backERKi+1Ah"},
      {"\"", "\\\""},
      {"a\\b\"c", "a\\\\b\\\"c"},
      {std::string("\0x\x1F\n\r\t\b\f", 8), "\\u0000x\\u001f\\n\\r\\t\\b\\f"},
      {"\xE4\xBD\xA0\x7F end", "\xE4\xBD\xA0\x7F end"},  // UTF-8 and DEL stay
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.escaped);
    // The string starts as "<" so that a function that cleared or replaced its output, instead of
    // appending to it, would fail every case.
    std::string out = "<";
    AppendJsonEscaped(c.text, out);
    EXPECT_EQ(out, "<" + c.escaped);
  }
}

// Texts echoed in failure messages must come back escaped, so each message stays one line. These
// are a path holding a newline, an escape byte and a trailing backslash, an option holding a
// newline, and a number argument ending in ESC. Compare and call word the open failure
// differently, with the path after the colon or before it, so both are checked.
TEST(CliHardeningTest, MessagesEchoTextsEscapedOnOneLine) {
  TempDir dir;
  const std::string abcd = dir.Write("abcd", "ABCD");
  const std::string odd = (dir.path() / "odd\nname\x1B\\").string();
  const std::string oddShown = EscapeMessageText(odd);
  // If escaping left this name as it is, the cases below could pass without showing any escaping.
  ASSERT_NE(oddShown, odd);
  const struct {
    varomby::testing::CommandFunction command;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {RunCompareCommand, {odd, abcd}, "varomby-cli: cannot open file: " + oddShown + "\n"},
      {RunCompareCommand, {"--x\ny", abcd, abcd}, "varomby-cli: unknown option '--x\\x0Ay' (try --help)\n"},
      {RunCallCommand, {odd, "f"}, "varomby-cli call: " + oddShown + ": cannot open the file\n"},
      {RunCallCommand, {abcd, "f", "1\x1B"}, "varomby-cli call: not a 32-bit number: 1\\x1B\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    const CommandResult result = RunCommand(c.command, c.args);
    EXPECT_EQ(result.status, kExitTrouble);
    EXPECT_EQ(result.err, c.err);
  }
}

TEST(CliHardeningTest, InputsWithoutAFixedRunOfBytesAreRefusedAtOnce) {
  TempDir dir;
  const std::string abcd = dir.Write("abcd", "ABCD");
  // Each special path is refused by compare, whether given as the first or the second file beside
  // a regular four-byte file, with nothing on standard output. The call command is tried with it
  // as the DLL.
  for (const varomby::testing::SpecialFile& special : varomby::testing::SpecialFiles(dir)) {
    SCOPED_TRACE(special.kind);
    const std::string shown = EscapeMessageText(special.path);
    for (const bool first : {true, false}) {
      const std::vector<std::string> args = {first ? special.path : abcd, first ? abcd : special.path};
      const CommandResult result = RunCommand(RunCompareCommand, args);
      EXPECT_EQ(result.status, kExitTrouble);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, "varomby-cli: cannot open file: " + shown + "\n");
    }
    const CommandResult call = RunCommand(RunCallCommand, {special.path, "f"});
    EXPECT_EQ(call.status, kExitTrouble);
    EXPECT_EQ(call.err, "varomby-cli call: " + shown + ": cannot open the file\n");
  }
}

TEST(CliHardeningTest, CallRefusesAnImageOverOneGibibyteBeforeReadingIt) {
  TempDir dir;
  const std::filesystem::path huge = dir.path() / "huge.dll";
  dir.Write("huge.dll", "MZ");
  // resize_file past kWholeFileLimit leaves a sparse file, so the size is real but no disk is
  // spent. The call command must refuse it by size, naming the limit as 1 GiB, and print nothing.
  std::filesystem::resize_file(huge, kWholeFileLimit + 1);  // sparse
  const CommandResult result = RunCommand(RunCallCommand, {huge.string(), "f"});
  EXPECT_EQ(result.status, kExitTrouble);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "varomby-cli call: " + huge.string() + ": the file is larger than 1 GiB\n");
}

// The output stream, passed as RunCommand's third argument, is opened on one of the inputs. The
// hard link gives the second file another name. In the third case the stream is opened through
// "second" but the command line says "link", so the check must compare files, not names, and the
// message names the path as the user gave it.
TEST(CliHardeningTest, OutputThatIsAnInputIsRefusedAndNothingWritten) {
  TempDir dir;
  const std::string first = dir.Write("first", "ABCD");
  const std::string second = dir.Write("second", "AXCY");
  const std::string link = (dir.path() / "link").string();
  std::filesystem::create_hard_link(second, link);
  const struct {
    std::vector<std::string> args;
    std::string output;
    std::string named;
  } cases[] = {
      {{first, second}, first, first},
      {{first, second}, second, second},
      {{"--json", first, link}, second, link},  // another name, the same file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    // "ab" appends as a shell's >> does and "r+b" writes at the start as 1<> does. Neither mode
    // truncates, so the byte checks after the loop show the command wrote nothing.
    for (const char* mode : {"ab", "r+b"}) {
      const CommandResult result = RunCommand(RunCompareCommand, c.args, std::fopen(c.output.c_str(), mode));
      EXPECT_EQ(result.status, kExitTrouble);
      EXPECT_EQ(result.err, "varomby-cli: input file is output file: " + c.named + "\n");
    }
  }
  EXPECT_EQ(ReadWholeFile(first), "ABCD");
  EXPECT_EQ(ReadWholeFile(second), "AXCY");
}

TEST(CliHardeningTest, DisasmNeedsJsonAndHelpThatCannotBeWrittenIsTrouble) {
  TempDir dir;
  const std::string abcd = dir.Write("abcd", "ABCD");
  // --disasm without --json is refused before any comparing, with nothing printed. Adding --json
  // makes the same two identical files compare as identical.
  const CommandResult disasm = RunCommand(RunCompareCommand, {"--disasm", abcd, abcd});
  EXPECT_EQ(disasm.status, kExitTrouble);
  EXPECT_EQ(disasm.out, "");
  EXPECT_EQ(disasm.err, "varomby-cli: --disasm needs --json\n");
  EXPECT_EQ(RunCommand(RunCompareCommand, {"--json", "--disasm", abcd, abcd}).status, kExitIdentical);

  // Every write to /dev/full fails for lack of space. So --help and --version, whose text cannot
  // be written, must end with kExitTrouble and say so on the error stream, a tmpfile read back
  // with DrainStream.
  for (const char* option : {"--help", "--version"}) {
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::FILE* err = std::tmpfile();
    const std::vector<std::string_view> args = {option};
    EXPECT_EQ(RunCompareCommand(args, full, err), kExitTrouble) << option;
    std::fclose(full);
    EXPECT_EQ(DrainStream(err), "varomby-cli: cannot write the output\n") << option;
  }
}

// Each command takes -h and --help with status 0, nothing on standard error, and its usage line at
// the start of standard output. rfind(usage, 0) == 0 is the prefix test. Some cases give only the
// start of the line. The --timeout case shows help is still taken after another option.
TEST(CliHardeningTest, EveryCommandTakesHelpAndStartsItsUsageWithUsage) {
  const struct {
    varomby::testing::CommandFunction run;
    std::vector<std::string> args;
    std::string usage;
  } cases[] = {
      {RunCompareCommand, {"-h"}, "Usage: varomby-cli [options] FILE1 FILE2\n"},
      {RunCompareCommand, {"--help"}, "Usage: varomby-cli [options] FILE1 FILE2\n"},
      {RunCallCommand, {"-h"}, "Usage: varomby-cli call [--timeout SECONDS] DLL EXPORT [ARG ...]\n"},
      {RunCallCommand, {"--help"}, "Usage: varomby-cli call [--timeout SECONDS] DLL EXPORT [ARG ...]\n"},
      {RunCallCommand, {"--timeout", "5", "--help"}, "Usage: varomby-cli call "},
      {RunApplyCommand, {"-h"}, "Usage: varomby-cli apply "},
      {RunApplyCommand, {"--help"}, "Usage: varomby-cli apply "},
      {RunFunctionsCommand, {"-h"}, "Usage: varomby-cli functions "},
      {RunFunctionsCommand, {"--help"}, "Usage: varomby-cli functions "},
  };
  for (const auto& c : cases) {
    // The last argument is added because the -h and --help cases share one usage text.
    SCOPED_TRACE(c.usage + " " + c.args.back());
    const CommandResult result = RunCommand(c.run, c.args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.rfind(c.usage, 0), 0u) << result.out;
    EXPECT_EQ(result.err, "");
  }
  // A DLL or an argument that looks like the option is passed after "--".
  EXPECT_EQ(RunCommand(RunCallCommand, {"--", "-h", "Export"}).err, "varomby-cli call: -h: cannot open the file\n");
}

TEST(CliHardeningTest, HelpListsDisasmAfterJsonAndEachSubcommandsUsage) {
  const std::string help = RunCommand(RunCompareCommand, {"--help"}).out;
  const std::size_t json = help.find("\n  --json ");
  ASSERT_NE(json, std::string::npos);
  // Starting one past the --json line's newline finds the next option line. Its first 11
  // characters must be "\n  --disasm", which puts --disasm directly after --json.
  const std::size_t nextOption = help.find("\n  --", json + 1);
  EXPECT_EQ(help.substr(nextOption, 11), "\n  --disasm");
  EXPECT_NE(help.find("\nUsage: varomby-cli call ["), std::string::npos);
  EXPECT_NE(help.find("\nUsage: varomby-cli apply ["), std::string::npos);
  EXPECT_NE(help.find("\nUsage: varomby-cli functions ["), std::string::npos);
}

// Runs the program through the shell: its exit status.
int RunProgram(const std::string& arguments) {
  // The program's path is single-quoted so a path with spaces stays one word. Callers quote their
  // own paths in `arguments`. std::system returns a wait status, and a run ended by a signal gives
  // -1, which matches no exit code.
  const std::string command = std::string("'") + VAROMBY_CLI_PATH + "' " + arguments;
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(CliProgramHardeningTest, ShellRedirectionsIntoAnInputOrAFullDevice) {
  TempDir dir;
  const std::string first = dir.Write("m1", "ABCD");
  const std::string second = dir.Write("m2", "AXCY");
  const std::string err = (dir.path() / "err").string();
  // Here the shell, not the test, opens the output: >> onto the second input must be refused and
  // leave its bytes as they were.
  EXPECT_EQ(RunProgram("'" + first + "' '" + second + "' >>'" + second + "' 2>'" + err + "'"), kExitTrouble);
  EXPECT_EQ(ReadWholeFile(second), "AXCY");
  EXPECT_EQ(ReadWholeFile(err), "varomby-cli: input file is output file: " + second + "\n");
  const struct {
    std::string arguments;
    const char* command;  // as the message names it
  } fullDevice[] = {
      {"--help", "varomby-cli"},
      {"--version", "varomby-cli"},
      {"'" + first + "' '" + second + "'", "varomby-cli"},
      {"apply --help", "varomby-cli apply"},
  };
  for (const auto& c : fullDevice) {
    SCOPED_TRACE(c.arguments);
    // Each 2> truncates err, so each check sees only its own run's message. The message names the
    // command, so apply is expected to say "varomby-cli apply".
    EXPECT_EQ(RunProgram(c.arguments + " >/dev/full 2>'" + err + "'"), kExitTrouble);
    EXPECT_EQ(ReadWholeFile(err), std::string(c.command) + ": cannot write the output\n");
  }
}

// An output file holds this text before a run. A failed run must leave the file holding exactly
// this.
constexpr std::string_view kEarlier = "earlier rows\n";

// Megabytes of rows into a file that may not grow past 64 KiB: the write
// fails while later rows are still being made. The command reports it, and
// the file keeps only what it held before.
TEST(CliProgramHardeningTest, OutputPastAFileSizeLimitLeavesNoRows) {
  TempDir dir;
  // b differs from a at every fourth byte of 256 KiB, with three equal bytes between, so there are
  // 65536 one-byte differences. That is far more rows than the limit lets through.
  std::string a(256 * 1024, 'A');
  std::string b = a;
  for (std::size_t i = 0; i < b.size(); i += 4) b[i] = 'B';
  const std::string first = dir.Write("first", a);
  const std::string second = dir.Write("second", b);
  const std::string err = (dir.path() / "err").string();
  for (const char* option : {"", "--json"}) {
    SCOPED_TRACE(option);
    const std::string log = dir.Write("log", kEarlier);
    // ulimit -f 128 sets the file-size limit the comment above calls 64 KiB. exec makes the
    // shell's exit status the program's own.
    const std::string command = std::string("ulimit -f 128 && exec '") + VAROMBY_CLI_PATH + "' " + option + " '" +
                                first + "' '" + second + "' >>'" + log + "' 2>'" + err + "'";
    const int raw = std::system(command.c_str());
    // A write past the limit raises SIGXFSZ, whose default action ends the process. The program
    // must instead exit normally and report the failure.
    ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << WTERMSIG(raw);
    EXPECT_EQ(WEXITSTATUS(raw), kExitTrouble);
    // The log is rewritten with kEarlier for each option, so each run starts from the same 13
    // bytes.
    EXPECT_EQ(ReadWholeFile(log), kEarlier);
    EXPECT_EQ(ReadWholeFile(err), "varomby-cli: cannot write the output\n");
  }
}

// A file holding kEarlier, opened for writing the way a shell's `>>` does:
// O_APPEND with the descriptor's position still at 0.
std::FILE* OpenAppending(const std::string& path) {
  // Without O_CREAT the file must already exist. A failed open gives nullptr, which callers check.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
  return fd < 0 ? nullptr : ::fdopen(fd, "a");
}

// The first StagedOutput is destroyed without Commit, so its row must vanish. The second commits
// after kEarlier. With O_APPEND the stream's position is 0 while the file holds 13 bytes, so
// cutting back to the position would erase kEarlier.
TEST(StagedOutputHardeningTest, AppendedOutputIsCutBackOnlyToItsSizeAtStart) {
  TempDir dir;
  const std::string log = dir.Write("log", kEarlier);
  std::FILE* out = OpenAppending(log);
  ASSERT_NE(out, nullptr);
  {
    StagedOutput failed(out);
    failed.Write("partial\n", 8);
  }  // not committed
  StagedOutput succeeded(out);
  succeeded.Write("row\n", 4);
  ASSERT_TRUE(succeeded.Commit());
  std::fclose(out);
  EXPECT_EQ(ReadWholeFile(log), std::string(kEarlier) + "row\n");
}

// The stream sits at offset 0 of the 13-byte file. Writing in place would overwrite the start of
// kEarlier, so the uncommitted bytes must be held elsewhere and the file left as it was.
TEST(StagedOutputHardeningTest, OutputPositionedBeforeItsEndIsStagedNotOverwritten) {
  TempDir dir;
  const std::string file = dir.Write("file", kEarlier);
  std::FILE* out = std::fopen(file.c_str(), "r+b");  // as `1<>file`: at the start, before the end
  ASSERT_NE(out, nullptr);
  {
    StagedOutput failed(out);
    failed.Write("XX", 2);
  }
  std::fclose(out);
  EXPECT_EQ(ReadWholeFile(file), kEarlier);
}

// In a child whose files may not grow past `limit` bytes, writes `rows`
// bytes of rows to `path` (opened as `>>` does) and commits; the child's
// exit status is 0 when the commit reported the failure.
int CommitPastFileSizeLimit(const std::string& path, rlim_t limit, std::size_t rows) {
  // The limit and the ignored signal apply only to the forked child. The child leaves with _exit,
  // so gtest's state and stdio buffers copied from the parent are neither flushed nor torn down
  // twice. It exits 3 if the file can't be opened and 1 if Commit wrongly succeeded. A child ended
  // by a signal gives -1.
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
    // child, so Commit has a failure to report.
    const rlimit fileSize{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &fileSize);
    std::FILE* out = OpenAppending(path);
    if (out == nullptr) ::_exit(3);
    StagedOutput staged(out);
    const std::string row(64, 'r');
    // The rows are written in 64-byte pieces until at least `rows` bytes are staged, so 4096 gives
    // 64 writes.
    for (std::size_t done = 0; done < rows; done += row.size()) staged.Write(row.data(), row.size());
    ::_exit(staged.Commit() ? 1 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StagedOutputHardeningTest, AFailedWriteLeavesNoPartialRows) {
  TempDir dir;
  const struct {
    rlim_t limit;
    std::size_t rows;
  } cases[] = {
      {2048, 4096},
      {2048, std::size_t{4} << 20},
      {rlim_t{8} << 20, std::size_t{16} << 20},  // fails past the first megabytes, on the writing thread
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    const std::string log = dir.Write("log", kEarlier);
    // A status of 0 means Commit returned false. The log must still hold only kEarlier, so
    // anything written before the failure was cut back. The first case passes the 2048-byte limit
    // soon, the second by megabytes, and the third only after 8 MiB.
    EXPECT_EQ(CommitPastFileSizeLimit(log, c.limit, c.rows), 0);
    EXPECT_EQ(ReadWholeFile(log), kEarlier);
  }
}

}  // namespace
}  // namespace varomby::cli
