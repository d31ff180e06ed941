// The arguments of `varomby`, as a file manager or a user gives them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/launch_arguments.h"
#include "support/program_output.h"
#include "support/project_version.h"

namespace varomby::app {
namespace {

using Action = LaunchArguments::Action;

// Each case pairs the arguments with the expected action, the paths kept and the option named as
// unknown. Only the first two arguments that are not options are kept. "-" on its own counts as a
// path, and so does "-x" once "--" has come before it. Paths after --version are not collected. An
// unknown option makes a usage error even when --help follows it.
TEST(LaunchArgumentsTest, KeepsTheFirstTwoPathsAndAnswersOptions) {
  struct Case {
    std::vector<std::string_view> args;
    Action action;
    std::vector<AnsiText> paths;
    std::string unknownOption;
  };
  const Case cases[] = {
      {{}, Action::kOpenWindow, {}, ""},
      {{"/a"}, Action::kOpenWindow, {"/a"}, ""},
      {{"/a", "/b"}, Action::kOpenWindow, {"/a", "/b"}, ""},
      {{"/a", "/b", "/c", "/d"}, Action::kOpenWindow, {"/a", "/b"}, ""},
      {{"-", "--", "-x"}, Action::kOpenWindow, {"-", "-x"}, ""},
      {{"/a", "--help"}, Action::kHelp, {"/a"}, ""},
      {{"-h"}, Action::kHelp, {}, ""},
      {{"--version", "/a"}, Action::kVersion, {}, ""},
      {{"/a", "--bogus", "--help"}, Action::kUsageError, {"/a"}, "--bogus"},
  };
  for (const Case& c : cases) {
    // All cases share one test, so each failure is printed with the arguments of the case that
    // failed.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const LaunchArguments launch = ParseLaunchArguments(c.args);
    EXPECT_EQ(launch.action, c.action);
    EXPECT_EQ(launch.paths, c.paths);
    EXPECT_EQ(launch.unknownOption, c.unknownOption);
  }
}

// Runs the built program through the shell. The version line must match the project version read
// from the source tree.
TEST(LaunchArgumentsTest, TheProgramAnswersTheVersionAndRefusesAnUnknownOptionInOneEscapedLine) {
  const std::string program = VAROMBY_APP_PATH;
  const testing::ProgramOutput version = testing::RunShellCommand(program + " --version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "varomby " + testing::ProjectVersion(VAROMBY_SOURCE_DIR) + "\n");

  // An ESC in the option reaches the terminal as text; the message is one line.
  const testing::ProgramOutput unknown =
      testing::RunShellCommand("QT_QPA_PLATFORM=offscreen " + program + " \"$(printf '%s\\033' -x)\" 2>&1 >/dev/null");
  // With the redirections in that order, `out` holds only what the program wrote to stderr; status
  // 2 marks the usage error.
  EXPECT_EQ(unknown.status, 2);
  // The ESC byte that printf adds after -x must come out as the four characters \x1B, so the whole
  // message ends at its one newline.
  EXPECT_NE(unknown.out.find("varomby: unknown option '-x\\x1B' (try --help)\n"), std::string::npos) << unknown.out;
}

}  // namespace
}  // namespace varomby::app
