// `varomby-cli call` on the fixture DLLs, run in process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/call_command.h"
#include "memmodule/machine/create_machine.h"
#include "memmodule/memory_module.h"
#include "support/program_output.h"

namespace varomby::cli {
namespace {

using CallOutcome = varomby::testing::ProgramOutput;

std::string FixturePath(const std::string& dll) { return std::string(VAROMBY_LOADER_FIXTURE_DIR) + "/" + dll; }

// Runs the command with `options` before the DLL's path and `rest` after it.
CallOutcome RunCall(const std::string& dll, std::vector<std::string_view> rest,
                    std::vector<std::string_view> options = {}) {
  const std::string path = FixturePath(dll);
  rest.insert(rest.begin(), path);
  rest.insert(rest.begin(), options.begin(), options.end());
  return varomby::testing::CaptureOutput(
      [&](std::FILE* out, std::FILE* err) { return RunCallCommand(rest, out, err); });
}

TEST(CallCommandTest, CallsExportsAndPrintsEax) {
  const struct {
    std::vector<std::string_view> args;
    const char* printed;
  } cases[] = {
      {{"AddStd", "2", "3"}, "00000005\n"},
      {{"SubCdecl", "3", "10"}, "FFFFFFF9\n"},
      {{"Sum10", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, "00000181\n"},
      {{"1", "0xFFFFFFFF", "-1"}, "FFFFFFFE\n"},  // AddStd by ordinal
      {{"7"}, "C0DE0007\n"},                      // exported by ordinal only
      {{"AddStd"}, "00000000\n"},                 // missing arguments are 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.args.front()));
    const CallOutcome outcome = RunCall("arith.dll", c.args);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, c.printed) << c.args.front();
    EXPECT_EQ(outcome.err, "");
  }
}

// The result goes to a device that is always full: the write fails, and so
// does the command.
TEST(CallCommandTest, AResultThatCannotBeWrittenFails) {
  const std::string command =
      std::string("'") + VAROMBY_CLI_PATH + "' call '" + FixturePath("arith.dll") + "' AddStd 2 3 2>&1 >/dev/full";
  const varomby::testing::ProgramOutput result = varomby::testing::RunShellCommand(command);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "varomby-cli call: cannot write the output\n");
}

TEST(CallCommandTest, RefusalsExitWithTwoAndOneLine) {
  const struct {
    std::string dll;
    std::vector<std::string_view> args;
    const char* message;
  } cases[] = {
      {"arith.dll", {"Secret"}, "varomby-cli call: Secret: no such export\n"},
      {"arith.dll",
       {"AddStd", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"},
       "varomby-cli call: at most ten arguments can be passed\n"},
      {"arith.dll", {"AddStd", "0x1G"}, "varomby-cli call: not a 32-bit number: 0x1G\n"},
      {"arith.dll", {"AddStd", "4294967296"}, "varomby-cli call: not a 32-bit number: 4294967296\n"},
      {"refuse.dll", {"Unreachable"}, nullptr},  // refuses to attach
      {"fixture.dll", {"AddStd"}, nullptr},      // needs a host library the command does not offer
      {"missing.dll", {"AddStd"}, nullptr},
      {"crash.dll", {"FarCallThroughRegister"}, nullptr},  // code that ends the emulator's process
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dll);
    const CallOutcome outcome = RunCall(c.dll, c.args);
    EXPECT_EQ(outcome.status, 2) << c.dll;
    EXPECT_EQ(outcome.out, "");
    if (c.message != nullptr) {
      EXPECT_EQ(outcome.err, c.message);
    } else {
      EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    }
  }
  const std::vector<std::string_view> onlyDll = {"arith.dll"};
  const CallOutcome outcome = varomby::testing::CaptureOutput(
      [&](std::FILE* out, std::FILE* err) { return RunCallCommand(onlyDll, out, err); });
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_NE(outcome.err, "");
}

// The address of an export of a fixture DLL as the command maps it (at its
// preferred base on a fresh machine).
std::uint32_t ExportAddress(const std::string& dll, const std::string& name) {
  std::ifstream in(FixturePath(dll), std::ios::binary);
  const std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto machine = CreateMachine32();
  MemoryModule module(*machine);
  return module.Load(image) ? module.GetProc(name) : 0;
}

std::string Hex8(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

TEST(CallCommandTest, FaultsAreReportedWithTheirKindAndAddress) {
  const struct {
    const char* name;
    const char* kind;
    std::optional<std::uint32_t> address;  // nothing: the export's own address
    std::uint32_t offset;                  // added to the export's address
  } cases[] = {
      {"ReadLow", "invalid read", 0x10u, 0},
      {"WriteLow", "invalid write", 0x20u, 0},
      {"Undefined", "invalid instruction", {}, 0},
      {"Breakpoint", "breakpoint", {}, 0},
      {"Halt", "halt", {}, 0},
      {"DivideByZero", "divide error", {}, 2},  // after the 2-byte xor
      {"PortIn", "privileged instruction", {}, 0},
      {"SpinForever", "instruction limit", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t exported = ExportAddress("faults.dll", c.name);
    ASSERT_NE(exported, 0u);
    const std::uint32_t address = c.address.value_or(exported + c.offset);
    const CallOutcome outcome = RunCall("faults.dll", {c.name});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, std::string("varomby-cli call: ") + c.name + ": " + c.kind + " at " + Hex8(address) + "\n");
  }
}

// 30,000,000 steps of two instructions: past the emulated CPU's cap of
// 50,000,000, which only "no time limit" lifts.
TEST(CallCommandTest, NoTimeLimitLiftsTheInstructionCap) {
  const std::uint32_t exported = ExportAddress("faults.dll", "CountDown");
  ASSERT_NE(exported, 0u);
  const CallOutcome capped = RunCall("faults.dll", {"CountDown", "30000000"});
  EXPECT_EQ(capped.status, 2);
  EXPECT_TRUE(capped.err.starts_with("varomby-cli call: CountDown: instruction limit at ")) << capped.err;
  const CallOutcome uncapped = RunCall("faults.dll", {"CountDown", "30000000"}, {"--timeout", "0"});
  EXPECT_EQ(uncapped.status, 0) << uncapped.err;
  EXPECT_EQ(uncapped.out, "0000C0DE\n");
}

TEST(CallCommandTest, ATimeoutEndsARoutineThatNeverReturns) {
  const auto start = std::chrono::steady_clock::now();
  const CallOutcome outcome = RunCall("faults.dll", {"RewriteOwnCodeForever"}, {"--timeout", "1"});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "varomby-cli call: RewriteOwnCodeForever: timed out after 1 s\n");
  EXPECT_LT(elapsed, std::chrono::seconds(10));  // not the default limit, nor the routine's own end
  // A routine that returns in time is not affected by the limit.
  EXPECT_EQ(RunCall("arith.dll", {"AddStd", "2", "3"}, {"--timeout=1"}).out, "00000005\n");
}

TEST(CallCommandTest, OptionsAndTheirRefusals) {
  const struct {
    std::vector<std::string_view> options;
    std::vector<std::string_view> rest;
    int status;
    const char* out;
    const char* err;
  } cases[] = {
      {{"--timeout", "0"}, {"AddStd", "1", "2"}, 0, "00000003\n", ""},
      {{"--"}, {"AddStd", "-1", "-2"}, 0, "FFFFFFFD\n", ""},
      {{"--timeout", "-1"}, {"AddStd"}, 2, "", "varomby-cli call: not a whole number of seconds: -1\n"},
      {{"--timeout=1.5"}, {"AddStd"}, 2, "", "varomby-cli call: not a whole number of seconds: 1.5\n"},
      {{"--timeout=\x1B"}, {"AddStd"}, 2, "", "varomby-cli call: not a whole number of seconds: \\x1B\n"},
      {{"--verbose"}, {"AddStd"}, 2, "", "varomby-cli call: unknown option: --verbose\n"},
      {{}, {"Add\nStd\\"}, 2, "", "varomby-cli call: Add\\x0AStd\\\\: no such export\n"},
      {{}, {"AddStd", "1\x7F"}, 2, "", "varomby-cli call: not a 32-bit number: 1\\x7F\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    const CallOutcome outcome = RunCall("arith.dll", c.rest, c.options);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
  }
  const std::vector<std::string_view> timeoutWithoutValue = {"arith.dll", "AddStd", "--timeout"};
  const CallOutcome outcome = varomby::testing::CaptureOutput(
      [&](std::FILE* out, std::FILE* err) { return RunCallCommand(timeoutWithoutValue, out, err); });
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "varomby-cli call: --timeout needs a number of seconds\n");
}

// The emulator's own last words on standard error (here Unicorn's report of
// an instruction it cannot translate) reach our standard error.
TEST(CallCommandTest, TheChildsStandardErrorIsOurs) {
  std::FILE* captured = std::tmpfile();
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(::fileno(captured), STDERR_FILENO);
  const CallOutcome outcome = RunCall("crash.dll", {"FarCallThroughRegister"});
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_NE(varomby::testing::DrainStream(captured), "");
}

// The process running the image dies with the command: here the command's
// process is killed while the image spins, and the orphan (reparented to
// this test, which reaps orphans for the while) must end at once.
TEST(CallCommandTest, TheChildDiesWithItsParent) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const pid_t command = ::fork();
  ASSERT_GE(command, 0);
  if (command == 0) {
    const std::string path = FixturePath("faults.dll");
    const std::vector<std::string_view> args = {"--timeout", "0", path, "RewriteOwnCodeForever"};
    ::_exit(RunCallCommand(args, stdout, stderr));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the image now spins in the grandchild
  ::kill(command, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(command, &status, 0), command);
  bool orphanEnded = false;
  for (int tries = 0; tries < 100 && !orphanEnded; ++tries) {
    const pid_t reaped = ::waitpid(-1, &status, WNOHANG);
    if (reaped > 0) orphanEnded = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (reaped < 0) break;  // no child left
    if (reaped == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(orphanEnded);
  // Whatever is left (the orphan when the test fails) is ended here.
  std::ifstream children("/proc/self/task/" + std::to_string(::gettid()) + "/children");
  for (pid_t left = 0; children >> left;) ::kill(left, SIGKILL);
  while (::waitpid(-1, &status, 0) > 0) {
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(CallCommandTest, ArgumentTexts) {
  const struct {
    const char* text;
    std::optional<std::uint32_t> value;
  } cases[] = {{"0", 0u},
               {"4294967295", 0xFFFFFFFFu},
               {"-1", 0xFFFFFFFFu},
               {"-2147483648", 0x80000000u},
               {"0x0", 0u},
               {"0XfF", 0xFFu},
               {"0xFFFFFFFF", 0xFFFFFFFFu},
               {"-2147483649", {}},
               {"0x100000000", {}},
               {"", {}},
               {"0x", {}},
               {"+1", {}},
               {"1 ", {}},
               {"12a", {}},
               {"--1", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseCallArgument(c.text), c.value);
  }
}

}  // namespace
}  // namespace varomby::cli
