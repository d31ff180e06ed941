// Fills the window's list with 1,000,000 rows through a real comparison
// while a timer probe records the longest gap between processed events,
// then scrolls through the whole list. Run with QT_QPA_PLATFORM=offscreen.
//   window_bench [ROWS]
// With two files, the skinned window compares them from the press of the
// button to the final status text, then prints the time, the longest stall
// and the peak resident memory (for timing against varomby-cli); with a
// third name it then writes the log there and prints the same for that,
// then writes it once more, replacing the first:
//   window_bench FILE1 FILE2 [LOG]
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <sys/resource.h>

#include "app/application.h"
#include "app/skin_session.h"
#include "window/qt/result_list_view.h"

namespace {

// Two files whose every other byte differs: one row per differing byte.
std::pair<std::string, std::string> WriteInputs(std::size_t rows) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  const std::string first = (folder / "varomby-ui-bench-1.bin").string();
  const std::string second = (folder / "varomby-ui-bench-2.bin").string();
  std::string bytes(rows * 2, 'a');
  std::ofstream(first, std::ios::binary) << bytes;
  for (std::size_t i = 0; i < rows; ++i) bytes[i * 2] = 'b';
  std::ofstream(second, std::ios::binary) << bytes;
  return {first, second};
}

// Records the longest time between two runs of an event-loop timer.
class StallProbe {
 public:
  StallProbe() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 gap = clock_.nsecsElapsed();
      clock_.restart();
      if (gap > longestNs_) longestNs_ = gap;
    });
  }
  void Start() {
    longestNs_ = 0;
    clock_.start();
    timer_.start(1);
  }
  // The time since the last tick counts too: work that ends just before
  // Stop() (a final flush of the log) blocked the loop all the same.
  double Stop() {
    timer_.stop();
    return static_cast<double>(std::max(longestNs_, clock_.nsecsElapsed())) / 1e6;
  }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 longestNs_ = 0;
};

}  // namespace

double PeakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The skinned window compares two given files once.
int CompareFiles(const std::string& first, const std::string& second, const char* log) {
  varomby::app::SkinSession skin;
  varomby::app::Application program({first, second}, varomby::app::HooksFor(skin));
  varomby::qt::MainWindow& window = program.Window();
  window.SetMessagePresenter([](const varomby::qt::MessageRequest&) {});
  program.Show();
  QApplication::processEvents();
  auto* button = window.findChild<QPushButton*>(QStringLiteral("按钮_对比"));
  StallProbe probe;
  probe.Start();
  QElapsedTimer clock;
  clock.start();
  bool clicked = false;
  QTimer::singleShot(0, [&] {
    clicked = true;
    button->click();
  });
  while (!clicked || !button->isEnabled()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  std::printf("rows %lld  compare %.0f ms  longest stall %.1f ms  peak %.1f MiB  skinned %d\n",
              static_cast<long long>(window.ListRowCount()), ms, probe.Stop(), PeakMiB(), skin.Skinned() ? 1 : 0);
  if (log == nullptr) return 0;

  window.SetFileDialogRunner([log](const varomby::FileDialogState&) { return std::optional<QString>(log); });
  auto* exportButton = window.findChild<QPushButton*>(QStringLiteral("按钮_写出日志"));
  // Once as given (a new file when the caller removed it), then again over
  // the log just written.
  for (const char* kind : {"write", "replace"}) {
    probe.Start();
    clock.restart();
    bool done = false;
    QTimer::singleShot(0, [&] {
      exportButton->click();
      done = true;
    });
    while (!done) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double logMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    std::printf("log %s %.0f ms  longest stall %.1f ms  peak %.1f MiB\n", kind, logMs, probe.Stop(), PeakMiB());
  }
  return 0;
}

int main(int argc, char** argv) {
  QApplication qtApp(argc, argv);
  if (argc == 3 || argc == 4) return CompareFiles(argv[1], argv[2], argc == 4 ? argv[3] : nullptr);
  const std::size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const auto [first, second] = WriteInputs(rows);

  varomby::app::Application program({first, second});
  varomby::qt::MainWindow& window = program.Window();
  window.SetMessagePresenter([](const varomby::qt::MessageRequest&) {});
  program.Show();
  QApplication::processEvents();

  StallProbe probe;
  probe.Start();
  QElapsedTimer fill;
  fill.start();
  // The probe starts ticking once the loop runs; the click comes from it too.
  QTimer::singleShot(0, [&] { window.findChild<QPushButton*>(QStringLiteral("按钮_对比"))->click(); });
  while (window.ListRowCount() < static_cast<std::int64_t>(rows) ||
         !window.findChild<QPushButton*>(QStringLiteral("按钮_对比"))->isEnabled()) {
    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  const double fillMs = static_cast<double>(fill.nsecsElapsed()) / 1e6;
  const double fillStallMs = probe.Stop();

  // Scroll from top to bottom in 2,000 steps, drawing each position.
  QScrollBar* bar = window.ListView().verticalScrollBar();
  constexpr int kSteps = 2000;
  probe.Start();
  QElapsedTimer scroll;
  scroll.start();
  for (int step = 0; step <= kSteps; ++step) {
    bar->setValue(static_cast<int>(static_cast<long long>(bar->maximum()) * step / kSteps));
    window.ListView().viewport()->repaint();
    QApplication::processEvents();
  }
  const double scrollMs = static_cast<double>(scroll.nsecsElapsed()) / 1e6;
  const double scrollStallMs = probe.Stop();

  std::printf("rows listed:             %lld\n", static_cast<long long>(window.ListRowCount()));
  std::printf("fill time:               %.0f ms\n", fillMs);
  std::printf("longest stall (fill):    %.1f ms  (goal <= 100 ms)\n", fillStallMs);
  std::printf("scroll, %d positions:  %.0f ms (%.2f ms each)\n", kSteps, scrollMs, scrollMs / kSteps);
  std::printf("longest stall (scroll):  %.1f ms\n", scrollStallMs);
  std::filesystem::remove(first);
  std::filesystem::remove(second);
  return fillStallMs <= 100.0 ? 0 : 1;
}
