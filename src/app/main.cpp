// varomby: the desktop program. `varomby` opens the window with empty path
// boxes; `varomby FILE1 [FILE2 ...]` fills the first box with FILE1 and the
// second with FILE2.
#include <QApplication>
#include <cstdio>
#include <string_view>
#include <vector>

#include "app/application.h"
#include "app/launch_arguments.h"
#include "app/qt_environment.h"
#include "app/skin_session.h"
#include "cli/message_text.h"
#include "common/version.h"

namespace {

using varomby::app::LaunchArguments;

constexpr int kExitUsage = 2;

LaunchArguments Parse(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return varomby::app::ParseLaunchArguments(args);
}

// Answers --help and --version; false for any other action.
bool AnswerWithoutWindow(const LaunchArguments& launch, int& status) {
  if (launch.action == LaunchArguments::Action::kHelp) {
    std::fputs(varomby::app::kLaunchUsage, stdout);
  } else if (launch.action == LaunchArguments::Action::kVersion) {
    std::printf("varomby %s\n", varomby::kVersion);
  } else {
    return false;
  }
  status = std::fflush(stdout) == 0 ? 0 : kExitUsage;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  // Help and the version need no display, so they come before Qt starts.
  if (AnswerWithoutWindow(Parse(argc, argv), status)) return status;
  varomby::app::PrepareRuntimeDirectory();
  QApplication qtApp(argc, argv);  // takes Qt's own options out of argv
  varomby::app::InstallChineseQtTexts(qtApp);
  LaunchArguments launch = Parse(argc, argv);
  if (AnswerWithoutWindow(launch, status)) return status;
  if (launch.action == LaunchArguments::Action::kUsageError) {
    std::fprintf(stderr, "varomby: unknown option '%s' (try --help)\n",
                 varomby::cli::EscapeMessageText(launch.unknownOption).c_str());
    return kExitUsage;
  }

  // The skin session (the one MemoryModule with the skin library) outlives
  // the window; the library is loaded before the window is created.
  varomby::app::SkinSession skin;
  varomby::app::Application program(std::move(launch.paths), varomby::app::HooksFor(skin));
  qtApp.setQuitOnLastWindowClosed(false);
  QObject::connect(&program.Window(), &varomby::qt::MainWindow::closed, &qtApp, &QApplication::quit);
  program.Show();
  qtApp.exec();
  return 0;
}
