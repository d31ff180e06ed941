/*
 * Turns the arguments into a launch request: the first option met decides help, the version or a
 * usage error and ends the reading, "--" makes every later argument a path, and only the first two
 * paths are kept.
 */
#include "app/launch_arguments.h"

namespace varomby::app {

const char kLaunchUsage[] =
    "usage: varomby [FILE1 [FILE2]]\n"
    "Opens the comparison window; FILE1 fills the first path box and FILE2 the\n"
    "second. Further files are ignored.\n"
    "  -h, --help    show this help\n"
    "  --version     show the version\n";

LaunchArguments ParseLaunchArguments(std::span<const std::string_view> args) {
  constexpr std::size_t kPathBoxes = 2;
  LaunchArguments result;
  bool optionsEnded = false;
  for (const std::string_view arg : args) {
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && arg.size() > 1 && arg.front() == '-') {
      if (arg == "-h" || arg == "--help") {
        result.action = LaunchArguments::Action::kHelp;
      } else if (arg == "--version") {
        result.action = LaunchArguments::Action::kVersion;
      } else {
        result.action = LaunchArguments::Action::kUsageError;
        result.unknownOption = arg;
      }
      return result;
    } else if (result.paths.size() < kPathBoxes) {
      result.paths.emplace_back(arg);  // file-name bytes as given
    }
  }
  return result;
}

}  // namespace varomby::app
