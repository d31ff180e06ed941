/*
 * Fills the two path boxes, either from the open-file dialog or from files dropped on them. The
 * two drop-target components map to path boxes 1 and 2, both when they are registered and when a
 * drop arrives.
 */
#include "window/file_selection.h"

#include "common/texts.h"

namespace varomby {
namespace {

// Several dropped files arrive as "path\r\npath\r\n"; only the first counts.
AnsiText FirstDroppedPath(const AnsiText& droppedText) {
  // The search stops at either \r or \n, so "a\r\nb\r\n" gives "a". Text with neither passes
  // through whole.
  const std::size_t end = droppedText.find_first_of("\r\n");
  return end == AnsiText::npos ? droppedText : droppedText.substr(0, end);
}

}  // namespace

AnsiText ToShortPath(const AnsiText& path) { return path; }

void PickFileWithDialog(Ui& ui, Control box) {
  FileDialogState& dialog = ui.FileDialog();
  // The dialog state is shared and keeps its settings, so kind, filter and title are set on every
  // call in case a save dialog changed them.
  dialog.kind = FileDialogKind::kOpen;
  dialog.filter = texts::kFilterAllFiles;
  dialog.title = texts::kDialogTitleOpen;
  // On cancel, the box keeps its current text.
  if (!ui.RunFileDialog()) return;
  ui.SetText(box, ToShortPath(ui.FileDialog().fileName));
}

void AcceptDroppedFile(Ui& ui, Control box, const AnsiText& droppedText) {
  ui.SetText(box, ToShortPath(FirstDroppedPath(droppedText)));
}

Control BoxOfDropTarget(DropTarget target) {
  // Any target other than kTarget1 maps to box 2.
  return target == DropTarget::kTarget1 ? Control::kPathBox1 : Control::kPathBox2;
}

void RegisterDropTargets(Ui& ui) {
  // The results are not checked, so a second registration of an already registered component
  // changes nothing.
  ui.RegisterDropTarget(DropTarget::kTarget1, Control::kPathBox1);
  ui.RegisterDropTarget(DropTarget::kTarget2, Control::kPathBox2);
}

void RevokeDropTargets(Ui& ui) {
  ui.RevokeDropTarget(DropTarget::kTarget1, Control::kPathBox1);
  ui.RevokeDropTarget(DropTarget::kTarget2, Control::kPathBox2);
}

}  // namespace varomby
