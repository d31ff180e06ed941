#pragma once
// The main window's event table: which handler each control event runs.
// No other event of any control runs program code.
#include "image/comparison_state.h"
#include "ui/ui.h"

namespace varomby {

enum class WindowEvent {
  kOpenButton1Clicked,  // 按钮_打开1
  kOpenButton2Clicked,  // 按钮_打开2
  kCompareClicked,      // 按钮_对比
  kExportLogClicked,    // 按钮_写出日志
  kListLeftClick,       // 超级列表框, after the selection was updated
  kListRightClick,      // 超级列表框, after the selection was updated
};

// Runs the handler bound to `event`; `state` is the listed rows' comparison.
void DispatchWindowEvent(WindowEvent event, Ui& ui, ComparisonState& state);

// Runs the files-dropped handler of a drop target component.
void DispatchFilesDropped(DropTarget target, Ui& ui, const AnsiText& droppedText);

}  // namespace varomby
