// The result list's row store, the dialog set-up and the message box.
#include <gtest/gtest.h>
#include <QFileDialog>
#include <QMessageBox>
#include <QSignalSpy>

#include "common/texts.h"
#include "window/qt/ansi_text_qt.h"
#include "window/qt/dialogs_qt.h"
#include "window/qt/result_list_model.h"
#include "window/qt/row_store.h"

namespace varomby::qt {
namespace {

TEST(ResultListModel, CellsKeepTheirBytesAndDrawDecoded) {
  ResultListModel model;
  const std::int64_t row = model.AppendRow();
  ASSERT_EQ(row, 0);
  struct Case {
    AnsiText bytes;
    QString drawn;
  };
  const Case cases[] = {
      {"\xC4\xE3\xBA\xC3", QStringLiteral("你好")},
      {"a\tb\r\n\"|", QStringLiteral("a·b··\"|")},
      {"\x80\xFF", DecodeAnsi("\x80\xFF")},  // odd bytes: stored as they came
      {"", QString()},
  };
  model.Publish();
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    model.SetCell(row, 4, c.bytes);
    EXPECT_EQ(model.Cell(row, 4), c.bytes);
    EXPECT_EQ(model.index(0, 4).data().toString(), c.drawn);
  }
  // Resetting one cell leaves its neighbours alone.
  model.SetCell(row, 3, "33");
  model.SetCell(row, 5, "55");
  model.SetCell(row, 4, "a much longer text than before");
  model.SetCell(row, 4, "4");
  EXPECT_EQ(model.Cell(row, 3), "33");
  EXPECT_EQ(model.Cell(row, 4), "4");
  EXPECT_EQ(model.Cell(row, 5), "55");

  for (auto [r, c] : {std::pair<std::int64_t, int>{-1, 0}, {1, 0}, {0, 6}, {0, -1}}) {
    model.SetCell(r, c, "x");
    EXPECT_EQ(model.Cell(r, c), "");
  }
}

TEST(ResultListModel, AppendedRowsReadAtOnceAndReachViewsInOneBatch) {
  ResultListModel model;
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy pending(&model, &ResultListModel::rowsPending);
  for (int i = 0; i < 1000; ++i) model.SetCell(model.AppendRow(), 0, std::to_string(i));
  EXPECT_EQ(model.StoredRowCount(), 1000);
  EXPECT_EQ(model.Cell(999, 0), "999");
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(pending.count(), 1);

  model.Publish();
  EXPECT_EQ(model.rowCount(), 1000);
  ASSERT_EQ(inserted.count(), 1);
  EXPECT_EQ(inserted[0][1].toInt(), 0);
  EXPECT_EQ(inserted[0][2].toInt(), 999);

  model.Clear();
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.StoredRowCount(), 0);
  EXPECT_EQ(model.Cell(0, 0), "");
}

// Rows of every size, whole or filled cell by cell, in small blocks so that
// rows cross into new blocks and outgrow one; a cell changed later in an
// earlier row or the last one; every other cell keeps its bytes.
TEST(RowStore, CellsReadBackAsWrittenWhateverTheirSizeAndOrder) {
  RowStore store(64);
  std::vector<std::array<std::string, RowStore::kColumns>> expected;
  for (int row = 0; row < 40; ++row) {
    std::array<std::string, RowStore::kColumns> cells;
    for (int column = 0; column < RowStore::kColumns; ++column) {
      const std::size_t size = static_cast<std::size_t>((row * 7 + column * 13) % 11) * (row % 9 == 0 ? 40 : 1);
      cells[static_cast<std::size_t>(column)] = std::string(size, static_cast<char>('A' + column));
    }
    cells[1] = std::string("\0\x80\xFF", 3) + std::to_string(row);
    if (row % 2 == 0) {
      const std::array<std::string_view, RowStore::kColumns> views = {cells[0], cells[1], cells[2],
                                                                      cells[3], cells[4], cells[5]};
      ASSERT_TRUE(store.Append(views));
    } else {
      ASSERT_TRUE(store.Append({}));
      for (int column = 0; column < RowStore::kColumns; ++column) {
        ASSERT_TRUE(store.SetCell(static_cast<std::size_t>(row), column, cells[static_cast<std::size_t>(column)]));
      }
    }
    expected.push_back(cells);
  }
  // Cells longer than the store keeps in its blocks, whole and cell by cell,
  // one of them replaced by another long one and then by a short one.
  const std::string longA(RowStore::kLongCellBytes + 1, 'L');
  const std::string longB(2 * RowStore::kLongCellBytes, 'M');
  const std::array<std::string_view, RowStore::kColumns> longViews = {"1", "2", longA, longB, "", "x"};
  ASSERT_TRUE(store.Append(longViews));
  expected.push_back({"1", "2", longA, longB, "", "x"});
  ASSERT_TRUE(store.Append({}));
  ASSERT_TRUE(store.SetCell(41, 2, longB));
  ASSERT_TRUE(store.SetCell(41, 3, longA));
  ASSERT_TRUE(store.TakeCell(41, 2, std::string(longA)));
  ASSERT_TRUE(store.SetCell(41, 3, "short"));
  expected.push_back({"", "", longA, "short", "", ""});
  ASSERT_TRUE(store.Append({}));
  expected.push_back({});
  expected[3][2] = std::string(300, 'z');
  ASSERT_TRUE(store.SetCell(3, 2, expected[3][2]));
  expected[39][5] = "last";
  ASSERT_TRUE(store.SetCell(39, 5, expected[39][5]));
  EXPECT_FALSE(store.SetCell(expected.size(), 0, "none"));
  ASSERT_EQ(store.Size(), expected.size());
  for (std::size_t row = 0; row < expected.size(); ++row) {
    for (int column = 0; column < RowStore::kColumns; ++column) {
      SCOPED_TRACE("row " + std::to_string(row) + " column " + std::to_string(column));
      EXPECT_EQ(store.Cell(row, column), expected[row][static_cast<std::size_t>(column)]);
    }
  }
  EXPECT_EQ(store.Cell(0, RowStore::kColumns), "");
  store.Clear();
  EXPECT_EQ(store.Size(), 0u);
}

TEST(FileDialogSetUp, FiltersBecomeQtNameFilters) {
  struct Case {
    AnsiText filter;
    QStringList expected;
  };
  const Case cases[] = {
      {texts::kFilterAllFiles, {QStringLiteral("所有文件(*.*) (*)")}},
      {texts::kFilterLog, {QStringLiteral("日志文件(*.txt) (*.txt)")}},
      {"Exe|*.exe;*.dll|All|*.*", {QStringLiteral("Exe (*.exe *.dll)"), QStringLiteral("All (*)")}},
      {"", {QStringLiteral("(*)")}},
      {"odd|", {QStringLiteral("(*)")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    EXPECT_EQ(ToQtNameFilters(c.filter), c.expected);
  }
}

TEST(FileDialogSetUp, TheDialogFollowsTheSharedState) {
  QFileDialog save;
  const std::string folder = QDir::tempPath().toStdString();
  ConfigureFileDialog(save,
                      {FileDialogKind::Save, texts::kDialogTitleSave, texts::kFilterLog, "txt", folder + "/run.log"});
  EXPECT_EQ(save.acceptMode(), QFileDialog::AcceptSave);
  EXPECT_FALSE(save.testOption(QFileDialog::DontConfirmOverwrite));
  EXPECT_EQ(save.windowTitle(), QStringLiteral("请选择保存路径："));
  EXPECT_EQ(save.defaultSuffix(), QStringLiteral("txt"));
  EXPECT_EQ(save.directory().absolutePath(), QDir(QDir::tempPath()).absolutePath());

  QFileDialog open;
  ConfigureFileDialog(open, FileDialogState{});
  EXPECT_EQ(open.acceptMode(), QFileDialog::AcceptOpen);
  EXPECT_EQ(open.fileMode(), QFileDialog::ExistingFile);
  EXPECT_TRUE(open.defaultSuffix().isEmpty());
}

TEST(MessageBoxSetUp, OkOnlyWithTheRequestedIcon) {
  for (MessageIcon icon : {MessageIcon::None, MessageIcon::Error}) {
    QMessageBox box;
    ConfigureMessageBox(box, {QStringLiteral("text"), QStringLiteral("信息："), icon});
    EXPECT_EQ(box.standardButtons(), QMessageBox::Ok);
    EXPECT_EQ(box.icon(), icon == MessageIcon::Error ? QMessageBox::Critical : QMessageBox::NoIcon);
    EXPECT_EQ(box.windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(box.windowTitle(), QStringLiteral("信息："));
  }
}

}  // namespace
}  // namespace varomby::qt
