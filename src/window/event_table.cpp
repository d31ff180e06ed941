/*
 * Binds each window event and each drop target to its handler. Only the compare and left-click
 * handlers receive the comparison state.
 */
#include "window/event_table.h"

#include "window/disassembly_view.h"
#include "window/file_selection.h"
#include "window/log_handlers.h"
#include "window/run_comparison.h"

namespace varomby {

// There is no default branch, so a value outside WindowEvent runs no handler.
void DispatchWindowEvent(WindowEvent event, Ui& ui, ComparisonState& state) {
  switch (event) {
    case WindowEvent::kOpenButton1Clicked: return PickFileWithDialog(ui, Control::kPathBox1);
    case WindowEvent::kOpenButton2Clicked: return PickFileWithDialog(ui, Control::kPathBox2);
    case WindowEvent::kCompareClicked: return RunComparison(ui, state);
    case WindowEvent::kExportLogClicked: return ExportLog(ui);
    case WindowEvent::kListLeftClick: return ShowRowDisassembly(ui, state);
    case WindowEvent::kListRightClick: return CopyRowToClipboard(ui);
  }
}

// The target selects its path box, and only the first dropped path is placed in that box.
void DispatchFilesDropped(DropTarget target, Ui& ui, const AnsiText& droppedText) {
  AcceptDroppedFile(ui, BoxOfDropTarget(target), droppedText);
}

}  // namespace varomby
