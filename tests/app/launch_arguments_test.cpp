// The arguments of `varomby`, as a file manager or a user gives them.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "app/launch_arguments.h"

namespace varomby::app {
namespace {

using Action = LaunchArguments::Action;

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
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const LaunchArguments launch = ParseLaunchArguments(c.args);
    EXPECT_EQ(launch.action, c.action);
    EXPECT_EQ(launch.paths, c.paths);
    EXPECT_EQ(launch.unknownOption, c.unknownOption);
  }
}

}  // namespace
}  // namespace varomby::app
