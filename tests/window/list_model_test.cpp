// The result list's row store, the dialog set-up and the message box.
#include <gtest/gtest.h>
#include <QFileDialog>
#include <QMessageBox>
#include <QSignalSpy>
#include <algorithm>
#include <optional>
#include <span>

#include "common/texts.h"
#include "compare/formatting.h"
#include "window/qt/ansi_text_qt.h"
#include "window/qt/dialogs_qt.h"
#include "window/qt/result_list_model.h"
#include "window/row_store.h"

namespace varomby::qt {
namespace {

// A cell keeps the raw bytes it was given, and data() decodes them only for drawing. Tab, CR and
// LF each draw as a middle dot, while quote and bar are drawn as they are.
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
  // Publishing makes the appended row reachable through index() before its cell is set.
  model.Publish();
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    // The same cell is overwritten in every case, so a shorter text must read back with no
    // leftover bytes. An empty cell draws as a null QString.
    model.SetCell(row, 4, c.bytes);
    EXPECT_EQ(model.Cell(row, 4), c.bytes);
    EXPECT_EQ(model.index(0, 4).data().toString(), c.drawn);
  }
  // Resetting one cell leaves its neighbours alone.
  model.SetCell(row, 3, "33");
  // The middle cell grows far past its old size and then shrinks, and both neighbours must keep
  // their bytes.
  model.SetCell(row, 5, "55");
  model.SetCell(row, 4, "a much longer text than before");
  model.SetCell(row, 4, "4");
  EXPECT_EQ(model.Cell(row, 3), "33");
  EXPECT_EQ(model.Cell(row, 4), "4");
  EXPECT_EQ(model.Cell(row, 5), "55");

  // Row -1 and row 1 (only row 0 exists) are out of range, as are columns -1 and 6 with six
  // columns. SetCell ignores these and Cell returns "".
  for (auto [r, c] : {std::pair<std::int64_t, int>{-1, 0}, {1, 0}, {0, 6}, {0, -1}}) {
    model.SetCell(r, c, "x");
    EXPECT_EQ(model.Cell(r, c), "");
  }
}

// A run's row draws the texts of its bytes, decoded, and tells the views
// each time it grows once they show it.
TEST(ResultListModel, RunRowsDrawTheirBytesAndAnnounceTheirGrowth) {
  ResultListModel model;
  const std::vector<std::uint8_t> first = {0xC4, 0xE3, 0x00, 0xBA, 0xC3};
  const std::vector<std::uint8_t> second = {0x61, 0x09, 0x62, 0x0A, 0x22};
  ASSERT_EQ(model.AppendRunRow("00000001", "No PE", first, second), 0);
  // Sides of different lengths (5 and 2) are refused with -1, and no row is added.
  EXPECT_EQ(model.AppendRunRow("1", "2", first, std::span(second).first(2)), -1);
  model.Publish();
  // Column 2 is the first side as uppercase hex, zero byte included. Column 4 draws its characters
  // without the zero byte, and column 5 shows 0x09 and 0x0A as dots.
  EXPECT_EQ(model.index(0, 2).data().toString(), QStringLiteral("C4E300BAC3"));
  EXPECT_EQ(model.index(0, 4).data().toString(), QStringLiteral("你好"));
  EXPECT_EQ(model.index(0, 5).data().toString(), QStringLiteral("a·b·\""));
  // Cell gives the stored text, here the second side's hex, not the drawn form.
  EXPECT_EQ(model.Cell(0, 3), "6109620A22");

  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  // One byte per side raises a single dataChanged spanning columns 2 to 5, the byte-derived
  // columns. The position and address columns are not included.
  ASSERT_TRUE(model.ExtendRunRow(0, std::vector<std::uint8_t>{0x41}, std::vector<std::uint8_t>{0x42}));
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].value<QModelIndex>().column(), 2);
  EXPECT_EQ(changed[0][1].value<QModelIndex>().column(), 5);
  EXPECT_EQ(model.Cell(0, 4),
            "\xC4\xE3\xBA\xC3"
            "A");
  // Row 1 does not exist, so extending it fails.
  EXPECT_FALSE(model.ExtendRunRow(1, first, second));
  ASSERT_TRUE(model.RunAt(0));
  // The first side is the original five bytes plus the extension byte.
  EXPECT_EQ(model.RunAt(0)->first.size(), 6u);
}

// Appended rows are readable through Cell at once but count in rowCount only after Publish.
// Publish announces all of them in a single rowsInserted from 0 to 999, and rowsPending fires once
// for the whole batch.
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

  // Clear empties both the stored rows and the published count, and a cell read afterwards returns
  // "".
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
      // Size is ((row*7 + column*13) % 11), multiplied by 40 on rows divisible by 9. For example,
      // row 9, column 2 gives 89 % 11 = 1, times 40 = 40 bytes; row 0, column 0 gives an empty
      // cell.
      const std::size_t size = static_cast<std::size_t>((row * 7 + column * 13) % 11) * (row % 9 == 0 ? 40 : 1);
      cells[static_cast<std::size_t>(column)] = std::string(size, static_cast<char>('A' + column));
    }
    // Column 1 holds a NUL and high bytes plus the row number, so binary content must survive and
    // each row's cell differs.
    cells[1] = std::string("\0\x80\xFF", 3) + std::to_string(row);
    // Even rows are appended whole; odd rows are appended empty and filled cell by cell.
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
  // longA is one byte over the long-cell threshold, and longB is twice that threshold.
  const std::string longB(2 * RowStore::kLongCellBytes, 'M');
  const std::array<std::string_view, RowStore::kColumns> longViews = {"1", "2", longA, longB, "", "x"};
  ASSERT_TRUE(store.Append(longViews));
  expected.push_back({"1", "2", longA, longB, "", "x"});
  ASSERT_TRUE(store.Append({}));
  // Row 41 column 2 goes from long to long through TakeCell, and column 3 goes from long to short.
  ASSERT_TRUE(store.SetCell(41, 2, longB));
  ASSERT_TRUE(store.SetCell(41, 3, longA));
  ASSERT_TRUE(store.TakeCell(41, 2, std::string(longA)));
  ASSERT_TRUE(store.SetCell(41, 3, "short"));
  expected.push_back({"", "", longA, "short", "", ""});
  ASSERT_TRUE(store.Append({}));
  expected.push_back({});
  // Row 3's cell grows to 300 bytes after later rows exist, well past the 64 used for the store's
  // blocks.
  expected[3][2] = std::string(300, 'z');
  ASSERT_TRUE(store.SetCell(3, 2, expected[3][2]));
  expected[39][5] = "last";
  ASSERT_TRUE(store.SetCell(39, 5, expected[39][5]));
  // A row index equal to the row count is out of range, so SetCell refuses it.
  EXPECT_FALSE(store.SetCell(expected.size(), 0, "none"));
  ASSERT_EQ(store.Size(), expected.size());
  for (std::size_t row = 0; row < expected.size(); ++row) {
    for (int column = 0; column < RowStore::kColumns; ++column) {
      SCOPED_TRACE("row " + std::to_string(row) + " column " + std::to_string(column));
      EXPECT_EQ(store.Cell(row, column), expected[row][static_cast<std::size_t>(column)]);
    }
  }
  // A column equal to kColumns is out of range and reads as "".
  EXPECT_EQ(store.Cell(0, RowStore::kColumns), "");
  store.Clear();
  EXPECT_EQ(store.Size(), 0u);
}

// Rows kept as runs read as the comparison's texts of their bytes, in full
// or by their first bytes, among rows kept as texts: runs short and long,
// grown slice by slice (in place or after other rows), and changed into
// texts by setting a cell.
TEST(RowStore, RunRowsReadAsTheTextsOfTheirBytes) {
  // Each side holds 3 * kLongCellBytes bytes; the first side has a zero at every index divisible
  // by 3.
  std::vector<std::uint8_t> first(3 * RowStore::kLongCellBytes);
  std::vector<std::uint8_t> second(first.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    first[i] = static_cast<std::uint8_t>(i % 3 == 0 ? 0 : i * 13);
    second[i] = static_cast<std::uint8_t>(i * 5 + 1);
  }
  const auto side = [](const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t count) {
    return std::span(bytes).subspan(from, count);
  };
  RowStore store(64);
  struct Expected {
    std::size_t from;
    std::size_t length;
  };
  std::vector<Expected> runs;
  // Short runs, one too long for the blocks, one of nothing but zeros on one side.
  for (const std::size_t length : {std::size_t{1}, std::size_t{7}, RowStore::kLongCellBytes + 5}) {
    // Rows 0 to 2 are runs from offset 0 of lengths 1, 7 and kLongCellBytes + 5.
    ASSERT_TRUE(store.AppendRun("0000000A", "No PE", side(first, 0, length), side(second, 0, length)));
    runs.push_back({0, length});
  }
  // Row 3 is a row of texts.
  ASSERT_TRUE(store.Append(std::array<std::string_view, 6>{"a", "b", "c", "d", "e", "f"}));
  // Grown while it is the last row, then after another row was appended.
  ASSERT_TRUE(store.AppendRun("00000100", "00401000", side(first, 1, 5), side(second, 1, 5)));
  // Row 4 starts at offset 1 with 5 bytes, then grows by 9, by kLongCellBytes, and later by 3.
  // That makes kLongCellBytes + 17 bytes, ending at tail + 3.
  ASSERT_TRUE(store.ExtendRun(4, side(first, 6, 9), side(second, 6, 9)));
  ASSERT_TRUE(
      store.ExtendRun(4, side(first, 15, RowStore::kLongCellBytes), side(second, 15, RowStore::kLongCellBytes)));
  ASSERT_TRUE(store.AppendRun("00000200", "No VA", side(first, 0, 2), side(second, 0, 2)));
  const std::size_t tail = 15 + RowStore::kLongCellBytes;
  ASSERT_TRUE(store.ExtendRun(4, side(first, tail, 3), side(second, tail, 3)));
  std::vector<std::uint8_t> zeros(4, 0);
  // Row 6's first side is all zeros, while row 5 is extended from 2 to 3 contiguous bytes even
  // though it is no longer last.
  ASSERT_TRUE(store.AppendRun("00000300", "No PE", zeros, side(second, 0, 4)));
  ASSERT_TRUE(store.ExtendRun(5, side(first, 2, 1), side(second, 2, 1)));  // no longer the last row
  runs.push_back({0, 0});                                                  // the text row
  runs.push_back({1, RowStore::kLongCellBytes + 17});
  runs.push_back({0, 3});
  runs.push_back({0, 4});

  // Unequal sides are refused both when appending and when extending. Extending a text row or a
  // row index equal to Size also fails.
  EXPECT_FALSE(store.AppendRun("1", "2", side(first, 0, 2), side(second, 0, 3)));
  EXPECT_FALSE(store.ExtendRun(3, side(first, 0, 1), side(second, 0, 1)));  // a row of texts
  EXPECT_FALSE(store.ExtendRun(0, side(first, 0, 1), side(second, 0, 2)));
  EXPECT_FALSE(store.ExtendRun(store.Size(), side(first, 0, 1), side(second, 0, 1)));
  ASSERT_EQ(store.Size(), runs.size());

  for (std::size_t row = 0; row < store.Size(); ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    if (row == 3) {
      EXPECT_FALSE(store.RunAt(row));
      EXPECT_EQ(store.Cell(row, 5), "f");
      continue;
    }
    const std::optional<RowStore::Run> run = store.RunAt(row);
    ASSERT_TRUE(run);
    // Row 6's first side is the zeros, not a slice of `first`.
    const std::span<const std::uint8_t> a =
        row == 6 ? std::span<const std::uint8_t>(zeros) : side(first, runs[row].from, runs[row].length);
    const std::span<const std::uint8_t> b = side(second, runs[row].from, runs[row].length);
    EXPECT_TRUE(std::ranges::equal(run->first, a));
    EXPECT_TRUE(std::ranges::equal(run->second, b));
    // Each column must match the formatting helpers: position, address, then the hex and the
    // character text of each side.
    const std::array<std::string, 6> texts = {std::string(run->position), std::string(run->address),
                                              BytesToHexText(a),          BytesToHexText(b),
                                              BytesToCharText(a),         BytesToCharText(b)};
    for (int column = 0; column < RowStore::kColumns; ++column) {
      const std::string& text = texts[static_cast<std::size_t>(column)];
      EXPECT_TRUE(store.Cell(row, column) == text) << "column " << column;
      // A limit returns at most that many leading bytes: 0 gives "", and 256 gives the whole text
      // when it is shorter.
      for (const std::size_t most : {std::size_t{0}, std::size_t{3}, std::size_t{256}}) {
        EXPECT_EQ(store.Cell(row, column, most), text.substr(0, most)) << "column " << column << " most " << most;
      }
    }
  }
  EXPECT_EQ(store.Cell(1, 0), "0000000A");
  EXPECT_EQ(store.Cell(4, 1), "00401000");

  // Setting a cell keeps the row as texts from then on, the others unchanged.
  const std::string longHex = store.Cell(2, 2);
  // These texts are read while the rows are still runs, so they must survive the change into
  // texts.
  const std::string shortChars = store.Cell(1, 5);
  ASSERT_TRUE(store.SetCell(2, 4, "set"));
  ASSERT_TRUE(store.SetCell(1, 0, "set"));
  // Once one of its cells is set, row 2 is no longer a run and cannot be extended.
  EXPECT_FALSE(store.RunAt(2));
  EXPECT_FALSE(store.ExtendRun(2, side(first, 0, 1), side(second, 0, 1)));
  EXPECT_TRUE(store.Cell(2, 2) == longHex);
  EXPECT_EQ(store.Cell(2, 4), "set");
  EXPECT_EQ(store.Cell(1, 5), shortChars);
  EXPECT_EQ(store.Cell(1, 1), "No PE");
}

// A filter is made of name|pattern pairs separated by '|'. Patterns split by ';' become a
// space-separated list, and *.* becomes *. An empty or unpaired filter yields the single entry
// "(*)".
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

// A save state gives a save dialog that still confirms overwrites, takes its suffix, and opens in
// the folder of the given path.
TEST(FileDialogSetUp, TheDialogFollowsTheSharedState) {
  QFileDialog save;
  const std::string folder = QDir::tempPath().toStdString();
  ConfigureFileDialog(save,
                      {FileDialogKind::kSave, texts::kDialogTitleSave, texts::kFilterLog, "txt", folder + "/run.log"});
  EXPECT_EQ(save.acceptMode(), QFileDialog::AcceptSave);
  EXPECT_FALSE(save.testOption(QFileDialog::DontConfirmOverwrite));
  EXPECT_EQ(save.windowTitle(), QStringLiteral("请选择保存路径："));
  EXPECT_EQ(save.defaultSuffix(), QStringLiteral("txt"));
  EXPECT_EQ(save.directory().absolutePath(), QDir(QDir::tempPath()).absolutePath());

  // The default state is an open dialog for one existing file, with no default suffix.
  QFileDialog open;
  ConfigureFileDialog(open, FileDialogState{});
  EXPECT_EQ(open.acceptMode(), QFileDialog::AcceptOpen);
  EXPECT_EQ(open.fileMode(), QFileDialog::ExistingFile);
  EXPECT_TRUE(open.defaultSuffix().isEmpty());
}

// For both icons the box has only OK and is application-modal; kError maps to Critical and kNone
// to NoIcon.
TEST(MessageBoxSetUp, OkOnlyWithTheRequestedIcon) {
  for (MessageIcon icon : {MessageIcon::kNone, MessageIcon::kError}) {
    QMessageBox box;
    ConfigureMessageBox(box, {QStringLiteral("text"), QStringLiteral("信息："), icon});
    EXPECT_EQ(box.standardButtons(), QMessageBox::Ok);
    EXPECT_EQ(box.icon(), icon == MessageIcon::kError ? QMessageBox::Critical : QMessageBox::NoIcon);
    EXPECT_EQ(box.windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(box.windowTitle(), QStringLiteral("信息："));
  }
}

}  // namespace
}  // namespace varomby::qt
