/*
 * Turns the program's file-dialog settings and message requests into configured Qt dialogs and
 * runs them modally. ToQtNameFilters rebuilds the pipe-separated filter text into Qt name filters.
 * ConfigureFileDialog applies those filters together with the accept mode, title, default suffix
 * and starting file. RunQtFileDialog and ShowMessageBox each create their dialog on the stack over
 * a parent, configure it and block in exec() until it is dismissed.
 */
#include "window/qt/dialogs_qt.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "window/qt/ansi_text_qt.h"

namespace varomby::qt {
namespace {

// Splits on ';', dropping empty pieces, and trims each one. For example, "*.txt; *.*" becomes
// "*.txt *".
QString QtPatternList(const QString& pattern) {
  QStringList patterns = pattern.split(';', Qt::SkipEmptyParts);
  for (QString& one : patterns) {
    one = one.trimmed();
    if (one == QStringLiteral("*.*")) one = QStringLiteral("*");
  }
  return patterns.join(' ');
}

}  // namespace

QStringList ToQtNameFilters(const AnsiText& filter) {
  const QStringList items = DecodeAnsi(filter).split('|');
  QStringList filters;
  // Reads description and pattern pairs. A trailing description with no pattern is dropped, and a
  // pair whose patterns are all empty is skipped. For example, "Log|*.txt|All|*.*" gives "Log
  // (*.txt)" and "All (*)".
  for (qsizetype i = 0; i + 1 < items.size(); i += 2) {
    const QString patterns = QtPatternList(items[i + 1]);
    if (patterns.isEmpty()) continue;
    filters.push_back(items[i] + QStringLiteral(" (") + patterns + QStringLiteral(")"));
  }
  // With no usable pair, the dialog still gets one filter that matches every file.
  if (filters.isEmpty()) filters.push_back(QStringLiteral("(*)"));
  return filters;
}

void ConfigureFileDialog(QFileDialog& dialog, const FileDialogState& state) {
  const bool save = state.kind == FileDialogKind::kSave;
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  // The descriptions already name their patterns, as the program writes them.
  dialog.setOption(QFileDialog::HideNameFilterDetails, true);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // Open accepts only an existing file; save accepts any name. With overwrite confirmation left
  // on, picking an existing file asks before the path is returned.
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
  dialog.setWindowTitle(DecodeAnsi(state.title));
  dialog.setNameFilters(ToQtNameFilters(state.filter));
  dialog.setDefaultSuffix(DecodeAnsi(state.defaultExtension));
  // A given path starts the dialog in that file's folder with its name preselected. An empty one
  // leaves Qt's default folder.
  if (!state.fileName.empty()) {
    const QFileInfo last(AnsiToPath(state.fileName));
    dialog.setDirectory(last.absolutePath());
    dialog.selectFile(last.fileName());
  }
}

void ConfigureMessageBox(QMessageBox& box, const MessageRequest& request) {
  box.setWindowModality(Qt::ApplicationModal);
  box.setIcon(request.icon == MessageIcon::kError ? QMessageBox::Critical : QMessageBox::NoIcon);
  box.setWindowTitle(request.title);
  box.setText(request.text);
  // OK is the only button and also the default and escape answer, so both Enter and Esc dismiss
  // the box.
  box.setStandardButtons(QMessageBox::Ok);
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Ok);
}

void ShowMessageBox(const MessageRequest& request, QWidget* parent) {
  QMessageBox box(parent);
  ConfigureMessageBox(box, request);
  box.exec();
}

std::optional<QString> RunQtFileDialog(const FileDialogState& state, QWidget* parent) {
  QFileDialog dialog(parent);
  dialog.setWindowModality(Qt::ApplicationModal);
  ConfigureFileDialog(dialog, state);
  // A rejected or closed dialog, and an accepted one with no selection, both give nullopt.
  // Otherwise the first selected path is returned.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return std::nullopt;
  return chosen.first();
}

}  // namespace varomby::qt
