#include "export/export_handlers.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "common/file_name_text.h"
#include "common/output_file.h"
#include "common/texts.h"
#include "export/row_texts.h"
#include "ui/event_pump.h"

namespace varomby {
namespace {

constexpr int kLogColumns = 6;

std::vector<AnsiText> RowCellsOf(const Ui& ui, std::int64_t row, int columns) {
  std::vector<AnsiText> cells;
  cells.reserve(static_cast<std::size_t>(columns > 0 ? columns : 0));
  for (int column = 0; column < columns; ++column) cells.push_back(ui.ListGetCell(row, column));
  return cells;
}

void PrepareSaveDialog(FileDialogState& dialog) {
  dialog.kind = FileDialogKind::Save;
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

enum class LogWrite { Written, Failed, Stopped };

// Appends a row's log line to `piece`: a run's row straight from its bytes,
// any other from its cells.
void AppendRowLogLine(const Ui& ui, std::int64_t row, AnsiText& piece) {
  const std::optional<ListRun> run = ui.ListGetRun(row);
  if (!run) return AppendLogLine(RowCellsOf(ui, row, kLogColumns), piece);
  const std::size_t start = piece.size();
  piece.resize(start + RunLogLineMostSize(run->position, run->address, run->first.size()));
  char* const end = WriteRunLogLine(run->position, run->address, run->first, run->second, piece.data() + start);
  piece.resize(static_cast<std::size_t>(end - piece.data()));
}

// Writes the rows' log lines to `file` in large pieces, letting window
// events run between them. The compare button stays disabled meanwhile, so
// that no comparison run changes the rows being written.
LogWrite WriteLog(Ui& ui, AtomicFileWriter& file, std::chrono::steady_clock::duration pumpBudget) {
  constexpr std::size_t kPieceBytes = 1 << 20;
  constexpr std::int64_t kRowsBetweenCheckpoints = 256;
  const bool compareWasEnabled = ui.IsEnabled(Control::CompareButton);
  ui.SetEnabled(Control::CompareButton, false);
  EventPump pump(ui, pumpBudget);
  AnsiText piece;
  piece.reserve(2 * kPieceBytes);
  bool written = true;
  const std::int64_t rows = ui.ListRowCount();
  for (std::int64_t row = 0; row < rows && written; ++row) {
    AppendRowLogLine(ui, row, piece);
    if (piece.size() >= kPieceBytes) {
      written = file.Write(piece);
      piece.clear();
    }
    if ((row % kRowsBetweenCheckpoints == 0 || piece.empty()) && !pump.Checkpoint()) return LogWrite::Stopped;
  }
  written = written && file.Write(piece);
  ui.SetEnabled(Control::CompareButton, compareWasEnabled);
  return written ? LogWrite::Written : LogWrite::Failed;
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

void ExportLog(Ui& ui, std::chrono::steady_clock::duration pumpBudget) {
  PrepareSaveDialog(ui.FileDialog());
  if (ui.ListRowCount() < 1) {
    ui.ShowMessage(texts::kMsgNoRows, MessageIcon::None);
    return;
  }
  // Offer a name of its own, never the last opened file's: confirming the
  // offer must not replace a compared binary with a log.
  ui.FileDialog().fileName = ProposedLogPath(ui.GetText(Control::PathBox1), ui.GetText(Control::PathBox2));
  if (!ui.RunFileDialog()) return;

  const AnsiText path = ui.FileDialog().fileName;
  AtomicFileWriter file(path);
  const LogWrite result = file.Opened() ? WriteLog(ui, file, pumpBudget) : LogWrite::Failed;
  if (result == LogWrite::Stopped) return;  // the window is closing: the earlier file stays
  if (result == LogWrite::Failed || !file.Commit()) {
    ui.ShowMessage(texts::kMsgLogWriteFailed + FileNameText(path), MessageIcon::Error, texts::kTitleError);
  }
}

void CopyRowToClipboard(Ui& ui) {
  const std::int64_t row = ui.ListCurrentRow();
  ui.SetClipboardText(ClipboardText(RowCellsOf(ui, row, ui.ListColumnCount())));
}

}  // namespace varomby
