// A left click on a row of the real window, after a comparison of two
// images, shows both sides' instructions with real branch targets.
#include <gtest/gtest.h>
#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QTest>

#include <vector>

#include "image/comparison_state.h"
#include "support/code_files.h"
#include "support/minimal_elf.h"
#include "window/event_table.h"
#include "window/qt/dialogs_qt.h"
#include "window/qt/main_window.h"
#include "window/qt/result_list_view.h"

namespace varomby {
namespace {

TEST(WindowClick, ShowsTheClickedRowsInstructionsInBothBoxes) {
  testing::TempDir dir;
  const testing::CodeFiles files = testing::WriteCodeFiles(dir, true, false, {0x55, 0xE8, 0xFA, 0x0F, 0x00, 0x00},
                                                           {0x90, 0x74, 0xFE, 0x90, 0x90, 0x90});
  qt::MainWindow window;
  ComparisonState peState;
  window.SetHandlers({[&](WindowEvent event) { DispatchWindowEvent(event, window, peState); }, {}, {}});
  window.show();
  window.SetText(Control::kPathBox1, files.first);
  window.SetText(Control::kPathBox2, files.second);
  DispatchWindowEvent(WindowEvent::kCompareClicked, window, peState);
  ASSERT_EQ(window.ListRowCount(), 1);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QCoreApplication::processEvents();  // lay out the new row

  qt::ResultListView& list = window.ListView();
  const QRect cell = list.visualRect(list.model()->index(0, 2));
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, cell.center());

  EXPECT_EQ(window.ListCurrentRow(), 0);
  EXPECT_EQ(window.GetText(Control::kDisasmBox1), "push ebp\r\ncall 402000h\r\n");
  EXPECT_EQ(window.GetText(Control::kDisasmBox2), "nop\r\njz 401001h\r\nnop\r\nnop\r\nnop\r\n");
}

// The rows' code mode belongs to the comparison that listed them: a later
// comparison that is refused (a shorter PE32 first file) changes neither
// the list nor how its rows decode.
TEST(WindowClick, ARefusedComparisonLeavesTheRowsCodeModeAlone) {
  testing::TempDir dir;
  const testing::CodeFiles files = testing::WriteCodeFiles(dir, true, true, {0x48, 0x83, 0xEC, 0x28}, {0, 0, 0, 0});
  qt::MainWindow window;
  std::vector<QString> messages;
  window.SetMessagePresenter([&](const qt::MessageRequest& request) { messages.push_back(request.text); });
  ComparisonState state;
  window.SetHandlers({[&](WindowEvent event) { DispatchWindowEvent(event, window, state); }, {}, {}});
  window.show();
  window.SetText(Control::kPathBox1, files.first);
  window.SetText(Control::kPathBox2, files.second);
  DispatchWindowEvent(WindowEvent::kCompareClicked, window, state);
  ASSERT_EQ(window.ListRowCount(), 1);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QCoreApplication::processEvents();

  ByteBuffer shorter32 = testing::TestImage{}.Bytes();
  shorter32.pop_back();
  window.SetText(Control::kPathBox1, dir.Write("shorter32.bin", shorter32));
  DispatchWindowEvent(WindowEvent::kCompareClicked, window, state);
  ASSERT_EQ(messages.size(), 1u);  // the lengths differ
  ASSERT_EQ(window.ListRowCount(), 1);

  qt::ResultListView& list = window.ListView();
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(list.model()->index(0, 2)).center());
  EXPECT_EQ(window.GetText(Control::kDisasmBox1), "sub rsp, 28h\r\n");
}

// A pair of ELF executables lists the rows' addresses as PE pairs do, and a
// click decodes a row at its address as the first file's machine's code;
// rows of a machine whose code is not decoded leave both boxes empty.
TEST(WindowClick, ElfRowsShowTheirAddressAndDecodeThere) {
  testing::TempDir dir;
  qt::MainWindow window;
  ComparisonState state;
  window.SetHandlers({[&](WindowEvent event) { DispatchWindowEvent(event, window, state); }, {}, {}});
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  struct Case {
    std::uint16_t machine;
    AnsiText box1;
    AnsiText box2;
  };
  const Case cases[] = {
      {62, "mov rax, rcx\r\n", "mov rax, r9\r\n"},
      {3, "dec eax\r\nmov eax, ecx\r\n", "dec ecx\r\nmov eax, ecx\r\n"},
      {40, "", ""},  // ARM
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machine);
    const auto [first, second] = testing::ElfCodePair(c.machine);
    const std::string name = std::to_string(c.machine);
    window.SetText(Control::kPathBox1, dir.Write(name + "a", first));
    window.SetText(Control::kPathBox2, dir.Write(name + "b", second));
    DispatchWindowEvent(WindowEvent::kCompareClicked, window, state);
    ASSERT_EQ(window.ListRowCount(), 2);
    EXPECT_EQ(window.ListGetCell(0, 1), "00401000");
    EXPECT_EQ(window.ListGetCell(1, 1), "00401010");
    QCoreApplication::processEvents();

    qt::ResultListView& list = window.ListView();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(list.model()->index(1, 2)).center());
    EXPECT_EQ(window.ListCurrentRow(), 1);
    EXPECT_EQ(window.GetText(Control::kDisasmBox1), c.box1);
    EXPECT_EQ(window.GetText(Control::kDisasmBox2), c.box2);
  }
}

}  // namespace
}  // namespace varomby
