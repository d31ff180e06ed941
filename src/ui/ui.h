#pragma once
// The abstract UI operations through which every handler reads and changes
// the main window. The Qt window implements them; tests use an in-memory
// implementation. No toolkit type appears here.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/types.h"

namespace varomby {

// The controls that handlers address, named after the window's controls.
enum class Control {
  kLabel1,           // 标签1
  kPathBox1,         // 编辑框_路径1
  kOpenButton1,      // 按钮_打开1
  kLabel2,           // 标签2
  kPathBox2,         // 编辑框_路径2
  kOpenButton2,      // 按钮_打开2
  kResultList,       // 超级列表框
  kDisasmBox1,       // 编辑框1
  kDisasmBox2,       // 编辑框2
  kHelpLabel,        // 标签3
  kExportLogButton,  // 按钮_写出日志
  kCompareButton,    // 按钮_对比
  kStatusBar,        // 状态条
};

enum class MessageIcon { kNone, kError };

// The two drop target components (拖放对象_1, 拖放对象_2).
enum class DropTarget { kTarget1, kTarget2 };

enum class FileDialogKind { kOpen, kSave };

// The shared state of the one file dialog component (通用对话框). Every
// setting keeps its value until it is set again.
struct FileDialogState {
  FileDialogKind kind = FileDialogKind::kOpen;
  AnsiText title;
  AnsiText filter = "\xCB\xF9\xD3\xD0\xCE\xC4\xBC\xFE(*.*)|*.*";  // 所有文件(*.*)|*.*
  AnsiText defaultExtension;
  AnsiText fileName;  // full path confirmed last, in either kind
};

// A row that the list keeps as the bytes of a run of differing bytes: its
// first two cells' texts and the run's bytes on both sides (equal lengths).
// Its other cells read as the texts the comparison formats from the bytes.
struct ListRun {
  std::string_view position;
  std::string_view address;
  std::span<const std::uint8_t> first;
  std::span<const std::uint8_t> second;
};

// Rows and columns count from 0; a missing row or column reads as the empty
// text; no selected row reads as -1. No operation reports an error: each
// either works or leaves the window as it was. The list's rows
// (ListGetRun, ListGetCell, ListRowCount) may be read from other threads as
// long as nothing changes the list meanwhile.
class Ui {
 public:
  virtual ~Ui() = default;

  virtual AnsiText GetText(Control box) const = 0;
  virtual void SetText(Control box, const AnsiText& text) = 0;
  virtual void SetEnabled(Control control, bool enabled) = 0;
  virtual bool IsEnabled(Control) const { return true; }

  virtual void ListClear() = 0;
  // Appends a row of empty cells; its index, or -1 when it cannot be added.
  virtual std::int64_t ListAppendRow() = 0;
  virtual void ListSetCell(std::int64_t row, int column, const AnsiText& text) = 0;
  // Sets a cell from a text the caller gives up, so that a long one need
  // not be copied.
  virtual void ListTakeCell(std::int64_t row, int column, AnsiText&& text) { ListSetCell(row, column, text); }
  // Appends a row with its cells (columns from 0) at once, the way a fill
  // of millions of rows adds them; its index, or -1.
  virtual std::int64_t ListAppendFilledRow(std::span<const std::string_view> cells) {
    const std::int64_t row = ListAppendRow();
    if (row < 0) return row;
    for (std::size_t column = 0; column < cells.size(); ++column) {
      ListSetCell(row, static_cast<int>(column), AnsiText(cells[column]));
    }
    return row;
  }
  // Appends the row of a run from its bytes: cells 0 and 1 are the given
  // texts, cells 2..5 the hex and character texts of both sides, made only
  // when they are read. Its index, or -1 when it cannot be added.
  virtual std::int64_t ListAppendRunRow(std::string_view position, std::string_view address,
                                        std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) = 0;
  // Adds bytes at the end of both sides of a row appended by
  // ListAppendRunRow, so that a long run's row grows a slice at a time;
  // false, with the row unchanged, when it cannot (sides of unequal
  // lengths, another kind of row, no memory).
  virtual bool ListExtendRunRow(std::int64_t row, std::span<const std::uint8_t> first,
                                std::span<const std::uint8_t> second) = 0;
  // The run behind a row appended by ListAppendRunRow whose cells have not
  // been set since, valid until the list next changes; none for any other.
  virtual std::optional<ListRun> ListGetRun(std::int64_t /*row*/) const { return std::nullopt; }
  virtual AnsiText ListGetCell(std::int64_t row, int column) const = 0;
  virtual std::int64_t ListRowCount() const = 0;
  virtual int ListColumnCount() const = 0;
  virtual std::int64_t ListCurrentRow() const = 0;

  // Parts 0..2 of the status bar; any other index changes nothing.
  virtual void SetStatusPart(int part, const AnsiText& text) = 0;

  // A modal box with an OK button; returns when dismissed. An empty title
  // means the default title "信息：".
  virtual void ShowMessage(const AnsiText& text, MessageIcon icon, const AnsiText& title = {}) = 0;

  virtual FileDialogState& FileDialog() = 0;
  // Shows the dialog with its current settings; on confirmation stores the
  // full path in FileDialog().fileName and returns true; on cancel false.
  virtual bool RunFileDialog() = 0;

  virtual void SetClipboardText(const AnsiText& text) = 0;

  // Dispatches the waiting window events, so that their handlers run
  // nested inside this call.
  virtual void ProcessPendingEvents() = 0;

  // Makes the control's area a drop site of the component; false and no
  // change when the component is already registered on a control.
  virtual bool RegisterDropTarget(DropTarget, Control) { return false; }
  // Ends the component's registration; nothing when it is not registered.
  virtual void RevokeDropTarget(DropTarget, Control) {}

  // True once the window has begun to close: long work stops cleanly and
  // touches no control afterwards.
  virtual bool IsClosing() const = 0;
};

}  // namespace varomby
