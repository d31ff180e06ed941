#pragma once
// What the arguments of `varomby` ask for: help, the version, or the window
// with up to two paths for its path boxes.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"

namespace varomby::app {

struct LaunchArguments {
  enum class Action { kOpenWindow, kHelp, kVersion, kUsageError };
  Action action = Action::kOpenWindow;
  // The first two paths, in order; a file manager may hand over more
  // (Exec=varomby %F), and the rest are left out.
  std::vector<AnsiText> paths;
  std::string unknownOption;  // with kUsageError
};

// Reads the arguments after the program name (Qt's own options already
// taken out). "--" ends the options; a lone "-" is a path.
LaunchArguments ParseLaunchArguments(std::span<const std::string_view> args);

// The usage text of --help.
extern const char kLaunchUsage[];

}  // namespace varomby::app
