#include "export/export_handlers.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "common/output_file.h"
#include "common/file_name_text.h"
#include "common/texts.h"
#include "export/row_texts.h"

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
    const std::filesystem::path proposal = first.parent_path() / (stem + suffix + "." + texts::kDefaultLogExtension);
    if (!NamesFile(proposal, path1) && !NamesFile(proposal, path2)) return proposal.string();
  }
  return {};
}

void ExportLog(Ui& ui) {
  PrepareSaveDialog(ui.FileDialog());
  if (ui.ListRowCount() < 1) {
    ui.ShowMessage(texts::kMsgNoRows, MessageIcon::None);
    return;
  }
  // Offer a name of its own, never the last opened file's: confirming the
  // offer must not replace a compared binary with a log.
  ui.FileDialog().fileName = ProposedLogPath(ui.GetText(Control::PathBox1), ui.GetText(Control::PathBox2));
  if (!ui.RunFileDialog()) return;

  AnsiText log;
  const std::int64_t rows = ui.ListRowCount();
  for (std::int64_t row = 0; row < rows; ++row) AppendLogLine(RowCellsOf(ui, row, kLogColumns), log);

  const AnsiText path = ui.FileDialog().fileName;
  if (!WriteFileAtomically(path, log)) {
    ui.ShowMessage(texts::kMsgLogWriteFailed + FileNameText(path), MessageIcon::Error, texts::kTitleError);
  }
}

void CopyRowToClipboard(Ui& ui) {
  const std::int64_t row = ui.ListCurrentRow();
  ui.SetClipboardText(ClipboardText(RowCellsOf(ui, row, ui.ListColumnCount())));
}

}  // namespace varomby
