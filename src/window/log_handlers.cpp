#include "window/log_handlers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/file_name_text.h"
#include "common/output_file.h"
#include "common/periodic_flush.h"
#include "common/texts.h"
#include "log/row_texts.h"
#include "ui/event_pump.h"
#include "window/beside_events.h"
#include "window/log_lines.h"

namespace varomby {
namespace {

void PrepareSaveDialog(FileDialogState& dialog) {
  dialog.kind = FileDialogKind::kSave;
  dialog.filter = texts::kFilterLog;
  dialog.title = texts::kDialogTitleSave;
  dialog.defaultExtension = texts::kDefaultLogExtension;
}

// True when `candidate` is the file at `path`, by name or as the same file.
bool NamesFile(const std::filesystem::path& candidate, const AnsiText& path) {
  if (path.empty()) return false;
  std::error_code error;
  return candidate == std::filesystem::path(path) || std::filesystem::equivalent(candidate, path, error);
}

// Writes the rows' log lines to `file`, made on threads of their own while
// window events keep running. The compare button stays disabled
// meanwhile, so that no comparison run changes the rows being read.
LogWrite WriteLog(Ui& ui, AtomicFileWriter& file) {
  const bool compareWasEnabled = ui.IsEnabled(Control::kCompareButton);
  ui.SetEnabled(Control::kCompareButton, false);
  EventPump pump(ui, std::chrono::steady_clock::duration::zero());  // waiting is all this thread does
  LogWrite result = LogWrite::kWritten;
  {
    // A log that replaces an earlier one is flushed to disk before it
    // does: what reaches the file goes on to the disk as the log is made,
    // so that the last flush has little left to wait for.
    std::optional<PeriodicFlush> flushing;
    if (file.Replaces()) flushing.emplace([&file] { file.FlushSoFar(); });
    std::atomic<bool> stop{false};
    const std::int64_t rows = ui.ListRowCount();
    result = RunBesideEvents<LogWrite>(
        pump, [&] { return WriteLogLines(ui, rows, file, stop, LogFormatterCount()); }, &stop);
    // A flush under way may take the disk a while: waited for beside events.
    if (flushing) {
      RunBesideEvents(pump, [&flushing] {
        flushing->Stop();
        return true;
      });
    }
  }
  if (pump.Closing() || result == LogWrite::kStopped) return LogWrite::kStopped;
  // Flushing hundreds of megabytes to disk, and replacing an earlier log
  // as large, take the disk seconds: done beside the window's events. A
  // window closed before the flush ends leaves the earlier file as it was.
  bool written =
      result == LogWrite::kWritten && (!file.Replaces() || RunBesideEvents(pump, [&file] { return file.Flush(); }));
  if (pump.Closing()) return LogWrite::kStopped;
  written = written && RunBesideEvents(pump, [&file] { return file.Commit(true); });
  if (pump.Closing()) return LogWrite::kStopped;
  ui.SetEnabled(Control::kCompareButton, compareWasEnabled);
  return written ? LogWrite::kWritten : LogWrite::kFailed;
}

}  // namespace

AnsiText ProposedLogPath(const AnsiText& path1, const AnsiText& path2) {
  if (path1.empty() && path2.empty()) return {};
  const std::filesystem::path first(path1);
  const std::string stem = first.stem().string() + "_vs_" + std::filesystem::path(path2).stem().string();
  // By construction the name differs from both inputs' names; a link may
  // still lead to one of them.
  constexpr int kAttempts = 4;
  std::string suffix;
  for (int attempt = 0; attempt < kAttempts; ++attempt, suffix += "_log") {
    std::string name = stem;
    name += suffix;
    name += '.';
    name += texts::kDefaultLogExtension;
    const std::filesystem::path proposal = first.parent_path() / name;
    if (!NamesFile(proposal, path1) && !NamesFile(proposal, path2)) return proposal.string();
  }
  return {};
}

void ExportLog(Ui& ui) {
  PrepareSaveDialog(ui.FileDialog());
  if (ui.ListRowCount() < 1) {
    ui.ShowMessage(texts::kMsgNoRows, MessageIcon::kNone);
    return;
  }
  // Offer a name of its own, never the last opened file's: confirming the
  // offer must not replace a compared binary with a log.
  ui.FileDialog().fileName = ProposedLogPath(ui.GetText(Control::kPathBox1), ui.GetText(Control::kPathBox2));
  if (!ui.RunFileDialog()) return;

  const AnsiText path = ui.FileDialog().fileName;
  // A log in place of a compared file would destroy it, as the command
  // line's "input file is output file" refuses too.
  const std::filesystem::path chosen(path);
  if (NamesFile(chosen, ui.GetText(Control::kPathBox1)) || NamesFile(chosen, ui.GetText(Control::kPathBox2))) {
    ui.ShowMessage(texts::kMsgLogIsComparedFile, MessageIcon::kError, texts::kTitleError);
    return;
  }
  AtomicFileWriter file(path);
  const LogWrite result = file.Opened() ? WriteLog(ui, file) : LogWrite::kFailed;
  if (result == LogWrite::kStopped) return;  // the window is closing: the earlier file stays
  if (result == LogWrite::kFailed) {
    ui.ShowMessage(texts::kMsgLogWriteFailed + FileNameText(path), MessageIcon::kError, texts::kTitleError);
  }
}

void CopyRowToClipboard(Ui& ui) {
  const std::int64_t row = ui.ListCurrentRow();
  ui.SetClipboardText(ClipboardText(RowCellsOf(ui, row, ui.ListColumnCount())));
}

}  // namespace varomby
