// `varomby-cli call` on the fixture DLLs, run in process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/call_command.h"
#include "support/program_output.h"

namespace varomby::cli {
namespace {

using CallOutcome = varomby::testing::ProgramOutput;

CallOutcome RunCall(const std::string& dll, std::vector<std::string_view> rest) {
  const std::string path = std::string(VAROMBY_LOADER_FIXTURE_DIR) + "/" + dll;
  rest.insert(rest.begin(), path);
  return varomby::testing::CaptureOutput([&](std::FILE* out, std::FILE* err) { return RunCallCommand(rest, out, err); });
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
      {{"7"}, "C0DE0007\n"},                       // exported by ordinal only
      {{"AddStd"}, "00000000\n"},                  // missing arguments are 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.args.front()));
    const CallOutcome outcome = RunCall("arith.dll", c.args);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, c.printed) << c.args.front();
    EXPECT_EQ(outcome.err, "");
  }
}

TEST(CallCommandTest, RefusalsExitWithTwoAndOneLine) {
  const struct {
    std::string dll;
    std::vector<std::string_view> args;
    const char* message;
  } cases[] = {
      {"arith.dll", {"Secret"}, "varomby-cli call: Secret: no such export\n"},
      {"arith.dll", {"AddStd", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"},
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
  const CallOutcome outcome =
      varomby::testing::CaptureOutput([&](std::FILE* out, std::FILE* err) { return RunCallCommand(onlyDll, out, err); });
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_NE(outcome.err, "");
}

TEST(CallCommandTest, ArgumentTexts) {
  const struct {
    const char* text;
    std::optional<std::uint32_t> value;
  } cases[] = {{"0", 0u},           {"4294967295", 0xFFFFFFFFu}, {"-1", 0xFFFFFFFFu}, {"-2147483648", 0x80000000u},
               {"0x0", 0u},         {"0XfF", 0xFFu},             {"0xFFFFFFFF", 0xFFFFFFFFu},
               {"-2147483649", {}}, {"0x100000000", {}},         {"", {}},           {"0x", {}},
               {"+1", {}},          {"1 ", {}},                  {"12a", {}},        {"--1", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseCallArgument(c.text), c.value);
  }
}

}  // namespace
}  // namespace varomby::cli
