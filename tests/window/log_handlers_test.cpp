#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "common/texts.h"
#include "log/row_texts.h"
#include "support/fake_ui.h"
#include "support/temp_dir.h"
#include "window/log_handlers.h"

namespace varomby {
namespace {

using testing::FakeUi;
using testing::ReadWholeFile;
using testing::TempDir;

class ExportLogTest : public ::testing::Test {
 protected:
  void AddRow(const std::vector<AnsiText>& cells) {
    const std::int64_t row = ui.ListAppendRow();
    for (int c = 0; c < static_cast<int>(cells.size()); ++c) ui.ListSetCell(row, c, cells[static_cast<std::size_t>(c)]);
  }
  void ExpectSaveDialogSettings() {
    const FileDialogState& dialog = ui.FileDialog();
    EXPECT_EQ(dialog.kind, FileDialogKind::kSave);
    EXPECT_EQ(dialog.filter, texts::kFilterLog);
    EXPECT_EQ(dialog.title, texts::kDialogTitleSave);
    EXPECT_EQ(dialog.defaultExtension, texts::kDefaultLogExtension);
  }

  TempDir dir;
  FakeUi ui;
};

TEST_F(ExportLogTest, WritesOneLinePerRow) {
  AddRow({"00000002", "No PE", "42", "58", "B", "X"});
  AddRow({"00000004", "No PE", "44", "59", "D", "Y"});
  const std::string path = (dir.path() / "log.txt").string();
  ui.AnswerDialogWith(path);
  ExportLog(ui);
  ExpectSaveDialogSettings();
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(ReadWholeFile(path),
            "00000002\tNo PE\t\"42\"\t\"58\"\t\"B\"\t\"X\"\t\"\"\r\n"
            "00000004\tNo PE\t\"44\"\t\"59\"\t\"D\"\t\"Y\"\t\"\"\r\n");

  // A second export replaces the file whole.
  ui.ListClear();
  AddRow({"00000001", "No PE", "00", "01", "", "\x01"});
  ExportLog(ui);
  EXPECT_EQ(ReadWholeFile(path), "00000001\tNo PE\t\"00\"\t\"01\"\t\"\"\t\"\x01\"\t\"\"\r\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temporary left
}

// Either compared file chosen as the log, by its name or through a link,
// is refused with a message box and left as it was.
TEST_F(ExportLogTest, RefusesToReplaceAComparedFile) {
  AddRow({"00000002", "No PE", "42", "58", "B", "X"});
  const std::string first = dir.Write("first.bin", "AB");
  const std::string second = dir.Write("second.bin", "AX");
  const std::filesystem::path link = dir.path() / "link.txt";
  std::filesystem::create_symlink(second, link);
  ui.SetText(Control::kPathBox1, first);
  ui.SetText(Control::kPathBox2, second);
  for (const std::string& chosen : {first, second, link.string()}) {
    SCOPED_TRACE(chosen);
    ui.messages.clear();
    ui.AnswerDialogWith(chosen);
    ExportLog(ui);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, texts::kMsgLogIsComparedFile);
    EXPECT_EQ(ui.messages[0].icon, MessageIcon::kError);
    EXPECT_EQ(ReadWholeFile(first), "AB");
    EXPECT_EQ(ReadWholeFile(second), "AX");
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
}

// A log of many rows is written in pieces while window events run; the
// compare button is off meanwhile and comes back as it was. Closing the
// window during the write stops it: the earlier file stays, no temporary
// file is left and no control is touched.
TEST_F(ExportLogTest, LongLogLetsEventsRunAndStopsWhenTheWindowCloses) {
  const std::vector<AnsiText> cells = {"00000002", "No PE", std::string(4000, '4'), "58", "B", "X"};
  AnsiText expected;
  for (int row = 0; row < 600; ++row) {
    AddRow(cells);
    AppendLogLine(cells, expected);
  }
  const std::string path = (dir.path() / "log.txt").string();
  bool compareOffInside = true;
  ui.onPump = [&] { compareOffInside = compareOffInside && !ui.IsEnabled(Control::kCompareButton); };
  ui.AnswerDialogWith(path);
  ExportLog(ui);
  EXPECT_GT(ui.pumps, 1);
  EXPECT_TRUE(compareOffInside);
  EXPECT_TRUE(ui.IsEnabled(Control::kCompareButton));
  EXPECT_TRUE(ReadWholeFile(path) == expected);

  ui.SetEnabled(Control::kCompareButton, true);
  ui.onPump = [&] { ui.closing = true; };
  AddRow({"00000009", "No PE", "49", "59", "I", "Y"});
  ExportLog(ui);
  EXPECT_TRUE(ReadWholeFile(path) == expected);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  EXPECT_FALSE(ui.IsEnabled(Control::kCompareButton));  // left alone while the window closes
  EXPECT_TRUE(ui.messages.empty());
}

// A run's row is logged from its bytes: the same line its cells give, for
// runs short and long, zero bytes (left out of the character cells),
// bytes that look like separators, a row grown slice by slice, and rows
// kept as texts or changed since among them.
TEST_F(ExportLogTest, RunRowsAreLoggedFromTheirBytesAsFromTheirCells) {
  const auto bytes = [](std::size_t length, std::uint8_t from) {
    std::vector<std::uint8_t> out(length);
    for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<std::uint8_t>(from + i * 7);
    return out;
  };
  const std::vector<std::uint8_t> zeros(3, 0);
  const std::vector<std::uint8_t> separators = {'"', '\t', '\r', '\n', 0, '|'};
  const std::vector<std::uint8_t> longFirst = bytes(200000, 1);
  const std::vector<std::uint8_t> longSecond = bytes(200000, 0);
  ui.ListAppendRunRow("00000001", "No PE", zeros, std::span(separators).first(3));
  ui.ListAppendRunRow("00000010", "00401010", separators, bytes(6, 0xFE));
  AddRow({"00000020", "No VA", "41", "42", "A", "B"});
  const std::int64_t grown =
      ui.ListAppendRunRow("00000030", "No PE", std::span(longFirst).first(65536), std::span(longSecond).first(65536));
  ASSERT_TRUE(ui.ListExtendRunRow(grown, std::span(longFirst).subspan(65536), std::span(longSecond).subspan(65536)));
  const std::int64_t changed = ui.ListAppendRunRow("000F0000", "No PE", bytes(4, 9), bytes(4, 10));
  ui.ListSetCell(changed, 4, "changed");
  EXPECT_FALSE(ui.ListGetRun(changed));
  EXPECT_FALSE(ui.ListExtendRunRow(changed, bytes(1, 0), bytes(1, 1)));

  AnsiText expected;
  for (std::int64_t row = 0; row < ui.ListRowCount(); ++row) {
    std::vector<AnsiText> cells;
    for (int column = 0; column < 6; ++column) cells.push_back(ui.ListGetCell(row, column));
    AppendLogLine(cells, expected);
  }
  EXPECT_EQ(ui.ListGetCell(grown, 2).size(), 400000u);
  const std::string path = (dir.path() / "log.txt").string();
  ui.AnswerDialogWith(path);
  // Events run while the long row's line of over a megabyte is made, a
  // slice at a time (how far the writer thread has got by then is up to the
  // scheduler, so only the events are counted).
  int pumps = 0;
  ui.onPump = [&] { ++pumps; };
  ExportLog(ui);
  EXPECT_TRUE(ReadWholeFile(path) == expected);
  EXPECT_GE(pumps, 3);
}

TEST_F(ExportLogTest, EmptyListShowsTheMessageButStillSetsTheDialog) {
  ui.AnswerDialogWith((dir.path() / "log.txt").string());
  ExportLog(ui);
  ExpectSaveDialogSettings();
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, texts::kMsgNoRows);
  EXPECT_EQ(ui.messages[0].icon, MessageIcon::kNone);
  EXPECT_EQ(ui.messages[0].title, texts::kTitleInfo);
  EXPECT_EQ(ui.dialogRuns, 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "log.txt"));
}

TEST_F(ExportLogTest, CancelWritesNothing) {
  AddRow({"00000002", "No PE", "42", "58", "B", "X"});
  ui.AnswerDialogWith("");
  ExportLog(ui);
  EXPECT_EQ(ui.dialogRuns, 1);
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(ExportLogTest, FailedWriteIsReportedAndKeepsTheEarlierFile) {
  AddRow({"00000002", "No PE", "42", "58", "B", "X"});
  const std::string earlier = dir.Write("earlier.txt", "earlier log\r\n");
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"missing folder", (dir.path() / "missing" / "log.txt").string()},
      {"target is a folder", dir.path().string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui.messages.clear();
    ui.AnswerDialogWith(c.path);
    ExportLog(ui);
    ASSERT_EQ(ui.messages.size(), 1u) << c.name;
    EXPECT_EQ(ui.messages[0].text, texts::kMsgLogWriteFailed + c.path) << c.name;
    EXPECT_EQ(ui.messages[0].icon, MessageIcon::kError);
    EXPECT_EQ(ui.messages[0].title, texts::kTitleError);
  }
  EXPECT_EQ(ReadWholeFile(earlier), "earlier log\r\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temporary left
}

TEST(CopyRowTest, CopiesTheSelectedRowOrBareSeparators) {
  FakeUi ui;
  const std::int64_t row = ui.ListAppendRow();
  const std::vector<AnsiText> cells = {"00000002", "No PE", "42", "58", "B", "X"};
  for (int c = 0; c < 6; ++c) ui.ListSetCell(row, c, cells[static_cast<std::size_t>(c)]);

  CopyRowToClipboard(ui);
  EXPECT_EQ(ui.clipboard, "|||||");  // nothing selected

  ui.Select(row);
  CopyRowToClipboard(ui);
  EXPECT_EQ(ui.clipboard, "00000002|No PE|42|58|B|X");
}

TEST_F(ExportLogTest, SaveDialogOffersALogNameBesideTheFirstFileNeverAnInput) {
  AddRow({"00000002", "No PE", "42", "58", "B", "X"});
  const std::string first = dir.Write("original.dll", "ABCD");
  const std::string second = dir.Write("patched.dll", "AXCD");
  const struct {
    const char* name;
    std::string path1;
    std::string path2;
    std::string offered;
  } cases[] = {
      {"two binaries", first, second, (dir.path() / "original_vs_patched.txt").string()},
      {"other folder second", first, "/elsewhere/b.tar.gz", (dir.path() / "original_vs_b.tar.txt").string()},
      {"no extension", "/x/one", "two", "/x/one_vs_two.txt"},
      {"relative", "a.exe", "b.exe", "a_vs_b.txt"},
      {"no files", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui.SetText(Control::kPathBox1, c.path1);
    ui.SetText(Control::kPathBox2, c.path2);
    ui.FileDialog().fileName = second;  // the file picked last with an open button
    ui.AnswerDialogWith("");
    ExportLog(ui);
    EXPECT_EQ(ui.FileDialog().fileName, c.offered);
  }

  // A link named like the offer that leads to an input moves the offer on.
  ui.SetText(Control::kPathBox1, first);
  ui.SetText(Control::kPathBox2, second);
  std::filesystem::create_hard_link(second, dir.path() / "original_vs_patched.txt");
  ExportLog(ui);
  EXPECT_EQ(ui.FileDialog().fileName, (dir.path() / "original_vs_patched_log.txt").string());
  EXPECT_EQ(ReadWholeFile(second), "AXCD");
}

}  // namespace
}  // namespace varomby
