#include "window/event_table.h"

#include "window/disassembly_view.h"
#include "window/file_selection.h"
#include "window/log_handlers.h"
#include "window/run_comparison.h"

namespace varomby {

void DispatchWindowEvent(WindowEvent event, Ui& ui, ComparisonState& state) {
  switch (event) {
    case WindowEvent::OpenButton1Clicked: return PickFileWithDialog(ui, Control::PathBox1);
    case WindowEvent::OpenButton2Clicked: return PickFileWithDialog(ui, Control::PathBox2);
    case WindowEvent::CompareClicked: return RunComparison(ui, state);
    case WindowEvent::ExportLogClicked: return ExportLog(ui);
    case WindowEvent::ListLeftClick: return ShowRowDisassembly(ui, state);
    case WindowEvent::ListRightClick: return CopyRowToClipboard(ui);
  }
}

void DispatchFilesDropped(DropTarget target, Ui& ui, const AnsiText& droppedText) {
  AcceptDroppedFile(ui, BoxOfDropTarget(target), droppedText);
}

}  // namespace varomby
