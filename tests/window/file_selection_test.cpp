// The file selection and the event table over the in-memory window.
#include <gtest/gtest.h>

#include "common/texts.h"
#include "image/comparison_state.h"
#include "support/fake_ui.h"
#include "window/event_table.h"
#include "window/file_selection.h"

namespace varomby {
namespace {

using testing::FakeUi;

// The dialog starts as a save dialog left over from a log export. Picking must turn it into an
// open dialog with the all-files filter and the open title, keep the default extension, and fill
// only the requested box.
TEST(PickFileWithDialog, SetsTheOpenDialogAndFillsOnlyItsBox) {
  FakeUi ui;
  ui.FileDialog() = {FileDialogKind::kSave, "t", texts::kFilterLog, "txt", "/logs/last.txt"};
  ui.SetText(Control::kPathBox2, "other");
  ui.AnswerDialogWith("/data/picked.bin");
  PickFileWithDialog(ui, Control::kPathBox1);

  const FileDialogState& dialog = ui.FileDialog();
  EXPECT_EQ(dialog.kind, FileDialogKind::kOpen);
  EXPECT_EQ(dialog.filter, texts::kFilterAllFiles);
  EXPECT_EQ(dialog.title, texts::kDialogTitleOpen);
  EXPECT_EQ(dialog.defaultExtension, "txt");  // kept from the log export
  EXPECT_EQ(ui.GetText(Control::kPathBox1), "/data/picked.bin");
  EXPECT_EQ(ui.GetText(Control::kPathBox2), "other");
}

// With no answer queued, the fake dialog counts as cancelled. The box keeps its text whether it
// was empty or not, and the dialog still runs exactly once.
TEST(PickFileWithDialog, CancelLeavesTheBoxAsItWas) {
  for (const AnsiText& before : {AnsiText{}, AnsiText("/kept")}) {
    SCOPED_TRACE("before: " + before);
    FakeUi ui;
    ui.SetText(Control::kPathBox2, before);
    PickFileWithDialog(ui, Control::kPathBox2);
    EXPECT_EQ(ui.dialogRuns, 1);
    EXPECT_EQ(ui.GetText(Control::kPathBox2), before);
  }
}

TEST(AcceptDroppedFile, TheBoxGetsTheFirstDroppedPathAsGiven) {
  struct Case {
    AnsiText dropped, expected;
  };
  // Only the text before the first "\r\n" is kept. A path without a line end, or one naming
  // nothing on disk, is taken exactly as given.
  const Case cases[] = {
      {"/a/one.exe\r\n", "/a/one.exe"},
      {"/a/one.exe\r\n/b/two.exe\r\n", "/a/one.exe"},
      {"/a/folder", "/a/folder"},
      {"/no such/file\r\n", "/no such/file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dropped);
    FakeUi ui;
    AcceptDroppedFile(ui, Control::kPathBox2, c.dropped);
    EXPECT_EQ(ui.GetText(Control::kPathBox2), c.expected);
    EXPECT_EQ(ui.GetText(Control::kPathBox1), "");
  }
}

// Each event gets a fresh FakeUi, so texts or messages left by one handler cannot satisfy another
// handler's check.
TEST(DispatchWindowEvent, EachEventRunsItsOwnHandler) {
  ComparisonState peState;
  {
    FakeUi ui;
    ui.AnswerDialogWith("/x");
    DispatchWindowEvent(WindowEvent::kOpenButton2Clicked, ui, peState);
    EXPECT_EQ(ui.GetText(Control::kPathBox2), "/x");
    EXPECT_EQ(ui.GetText(Control::kPathBox1), "");
  }
  {
    FakeUi ui;
    DispatchWindowEvent(WindowEvent::kCompareClicked, ui, peState);  // empty paths cannot be opened
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, texts::kMsgCannotOpen);
  }
  {
    FakeUi ui;
    DispatchWindowEvent(WindowEvent::kExportLogClicked, ui, peState);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, texts::kMsgNoRows);
  }
  {
    FakeUi ui;
    DispatchWindowEvent(WindowEvent::kListRightClick, ui, peState);
    // With an empty list, the copy still yields five '|' separators, that is, six empty cells.
    EXPECT_EQ(ui.clipboard, "|||||");
  }
  {
    FakeUi ui;
    ui.SetText(Control::kDisasmBox1, "old");
    DispatchWindowEvent(WindowEvent::kListLeftClick, ui, peState);  // no row selected
    EXPECT_EQ(ui.GetText(Control::kDisasmBox1), "");
    EXPECT_TRUE(ui.messages.empty());
  }
  FakeUi ui;
  // A drop on the first target fills the first path box, again cutting the text at its line end.
  DispatchFilesDropped(DropTarget::kTarget1, ui, "/dropped\r\n");
  EXPECT_EQ(ui.GetText(Control::kPathBox1), "/dropped");
}

}  // namespace
}  // namespace varomby
