#include "window/run_comparison.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/texts.h"
#include "compare/result_row.h"
#include "image/comparison_state.h"
#include "support/fake_ui.h"
#include "support/minimal_pe.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace varomby {
namespace {

using testing::FakeUi;
using testing::MinimalPe;
using testing::TempDir;
using Row = std::vector<AnsiText>;

AnsiText DoneStatus(int rows, int total) {
  return texts::kStatusDonePrefix + std::to_string(rows) + texts::kStatusDoneMiddle + std::to_string(total);
}

class RunComparisonTest : public ::testing::Test {
 protected:
  // Puts the two files in the path boxes.
  void SetFiles(const std::string& first, const std::string& second) {
    ui.SetText(Control::kPathBox1, dir.Write("first", first));
    ui.SetText(Control::kPathBox2, dir.Write("second", second));
  }
  std::string Path(int box) const { return ui.GetText(box == 1 ? Control::kPathBox1 : Control::kPathBox2); }

  // Pumps at every checkpoint and reads in small blocks, so that short
  // files exercise nested events and block boundaries.
  void Run() { RunComparison(ui, peState, ComparisonSettings{std::chrono::nanoseconds(0), 4}); }

  std::vector<Row> Rows() const {
    std::vector<Row> rows;
    for (std::int64_t r = 0; r < ui.ListRowCount(); ++r) {
      Row row;
      for (int c = 0; c < FakeUi::kColumns; ++c) row.push_back(ui.ListGetCell(r, c));
      rows.push_back(row);
    }
    return rows;
  }

  // A list and status left by an earlier run, to see that failures keep them.
  void FillEarlierResult() {
    SetFiles("ABCD", "AXCD");
    Run();
    ASSERT_EQ(ui.ListRowCount(), 1);
  }
  void ExpectEarlierResultKept() {
    EXPECT_EQ(ui.ListRowCount(), 1);
    EXPECT_EQ(ui.StatusPart(1), DoneStatus(1, 1));
    EXPECT_TRUE(ui.IsEnabled(Control::kCompareButton));
  }
  void ExpectOnlyError(const AnsiText& text) {
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, text);
    EXPECT_EQ(ui.messages[0].icon, MessageIcon::kError);
    EXPECT_EQ(ui.messages[0].title, texts::kTitleError);
  }

  TempDir dir;
  FakeUi ui;
  ComparisonState peState;
};

TEST_F(RunComparisonTest, ListsEveryRunOfDifferingBytes) {
  const struct {
    const char* name;
    std::string first;
    std::string second;
    std::vector<Row> rows;
    int total;
  } cases[] = {
      {"ABCD/AXCY",
       "ABCD",
       "AXCY",
       {{"00000002", "No PE", "42", "58", "B", "X"}, {"00000004", "No PE", "44", "59", "D", "Y"}},
       2},
      {"identical", "same bytes", "same bytes", {}, 0},
      {"empty", "", "", {}, 0},
      {"every byte",
       "abcdefghij",
       "ABCDEFGHIJ",
       {{"00000001", "No PE", "6162636465666768696A", "4142434445464748494A", "abcdefghij", "ABCDEFGHIJ"}},
       10},
      {"last byte", "0123456789", "012345678X", {{"0000000A", "No PE", "39", "58", "9", "X"}}, 1},
      {"3+2 across blocks",
       "aaa.aa",
       "bbb.bb",
       {{"00000001", "No PE", "616161", "626262", "aaa", "bbb"}, {"00000005", "No PE", "6161", "6262", "aa", "bb"}},
       5},
      {"zeros inside a run",
       std::string("xA\0By", 5),
       std::string("x\0C\0y", 5),
       {{"00000002", "No PE", "410042", "004300", "AB", "C"}},
       3},
      {"only zeros on one side",
       std::string("x\0\0y", 4),
       "xABy",
       {{"00000002", "No PE", "0000", "4142", "", "AB"}},
       2},
      {"run over a block boundary",
       "......ABCDEFGH..",
       "......abcdefgh..",
       {{"00000007", "No PE", "4142434445464748", "6162636465666768", "ABCDEFGH", "abcdefgh"}},
       8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetFiles(c.first, c.second);
    Run();
    EXPECT_EQ(Rows(), c.rows) << c.name;
    EXPECT_EQ(ui.StatusPart(1), DoneStatus(static_cast<int>(c.rows.size()), c.total)) << c.name;
    EXPECT_TRUE(ui.IsEnabled(Control::kCompareButton)) << c.name;
    EXPECT_TRUE(ui.messages.empty()) << c.name;
  }
}

TEST_F(RunComparisonTest, AddressColumnNeedsBothFilesToBePe) {
  const std::string pe = MinimalPe(256);
  std::string changedPe = pe;
  changedPe[200] = 'x';
  std::string notPe = changedPe;
  notPe[64] = 'Q';

  for (const bool peFirst : {true, false}) {
    SCOPED_TRACE(peFirst ? "PE first" : "PE second");
    SetFiles(peFirst ? pe : notPe, peFirst ? notPe : pe);
    Run();
    ASSERT_EQ(ui.ListRowCount(), 2);
    EXPECT_EQ(ui.ListGetCell(0, 1), texts::kNoPe);
    EXPECT_EQ(ui.ListGetCell(1, 1), texts::kNoPe);
  }

  SetFiles(pe, changedPe);
  Run();
  ASSERT_EQ(ui.ListRowCount(), 1);
  EXPECT_EQ(ui.ListGetCell(0, 0), "000000C9");
  // Both PE, but headers that map no byte: no address.
  EXPECT_EQ(ui.ListGetCell(0, 1), texts::kNoVa);
}

TEST_F(RunComparisonTest, DifferentLengthsOnlyShowTheMessage) {
  for (const bool firstShorter : {true, false}) {
    SCOPED_TRACE(firstShorter ? "first shorter" : "second shorter");
    FillEarlierResult();
    ui.messages.clear();
    SetFiles(firstShorter ? "ABC" : "ABCDE", firstShorter ? "ABCD" : "ABCD");
    Run();
    ExpectOnlyError(texts::kMsgLengthsDiffer);
    ExpectEarlierResultKept();
  }
}

TEST_F(RunComparisonTest, UnopenablePathNamesThatPathAndChangesNothing) {
  for (const int badBox : {1, 2}) {
    for (const std::string& badPath : {std::string(), (dir.path() / "missing").string(), dir.path().string()}) {
      SCOPED_TRACE("box " + std::to_string(badBox) + ": '" + badPath + "'");
      FillEarlierResult();
      ui.messages.clear();
      ui.SetText(badBox == 1 ? Control::kPathBox1 : Control::kPathBox2, badPath);
      Run();
      ExpectOnlyError(texts::kMsgCannotOpen + badPath);
      ExpectEarlierResultKept();
    }
  }
  // Both unopenable: the first path is named.
  ui.messages.clear();
  ui.SetText(Control::kPathBox1, "/no/such/a");
  ui.SetText(Control::kPathBox2, "/no/such/b");
  Run();
  ExpectOnlyError(texts::kMsgCannotOpen + "/no/such/a");
}

TEST_F(RunComparisonTest, InputsWithoutAFixedRunOfBytesAreRefusedAtOnce) {
  const std::string regular = dir.Write("regular", "ABCD");
  for (const testing::SpecialFile& special : testing::SpecialFiles(dir)) {
    SCOPED_TRACE(special.kind);
    for (const int badBox : {1, 2}) {
      FillEarlierResult();
      ui.messages.clear();
      ui.SetText(Control::kPathBox1, badBox == 1 ? special.path : regular);
      ui.SetText(Control::kPathBox2, badBox == 2 ? special.path : regular);
      Run();
      ExpectOnlyError(texts::kMsgCannotOpen + special.path);
      ExpectEarlierResultKept();
    }
  }
}

TEST_F(RunComparisonTest, SamePathTwiceHasNoRows) {
  FillEarlierResult();
  ui.SetText(Control::kPathBox2, Path(1));
  Run();
  EXPECT_EQ(ui.ListRowCount(), 0);
  EXPECT_EQ(ui.StatusPart(1), DoneStatus(0, 0));
}

TEST_F(RunComparisonTest, NestedClickSeesRowsSoFarWithTheButtonDisabled) {
  // A run long enough that its row is built across checkpoints.
  SetFiles(std::string(kCheckpointSliceBytes, 'a') + "b", std::string(kCheckpointSliceBytes, 'A') + "c");
  std::vector<Row> seen;
  bool buttonEnabledInside = true;
  ui.onPump = [&] {
    buttonEnabledInside = buttonEnabledInside && ui.IsEnabled(Control::kCompareButton);
    if (ui.ListRowCount() > 0) seen.push_back({ui.ListGetCell(0, 0), ui.ListGetCell(0, 2), ui.ListGetCell(0, 4)});
  };
  Run();
  EXPECT_FALSE(buttonEnabledInside);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front()[0], "00000001");
  // The click came while the row was still growing: it shows the bytes read so far.
  EXPECT_TRUE(seen.front()[2] == std::string(kCheckpointSliceBytes, 'a'));
  EXPECT_TRUE(ui.ListGetCell(0, 4) == std::string(kCheckpointSliceBytes, 'a') + "b");
  EXPECT_EQ(seen.back()[0], "00000001");
  EXPECT_EQ(ui.ListRowCount(), 1);
  EXPECT_TRUE(ui.IsEnabled(Control::kCompareButton));
}

// The image models of a pair of images are built beside the window's
// events: they run while the list is empty and the earlier comparison's
// state still stands, which the new one replaces once its models are made.
TEST_F(RunComparisonTest, EventsRunWhileTheImageModelsAreBuilt) {
  FillEarlierResult();
  const std::string pe = MinimalPe(256);
  std::string changedPe = pe;
  changedPe[200] = 'x';
  SetFiles(pe, changedPe);
  int pumpsBeforeTheModels = 0;
  ui.onPump = [&] { pumpsBeforeTheModels += ui.ListRowCount() == 0 && peState.pair == PairKind::kOther; };
  Run();
  EXPECT_GE(pumpsBeforeTheModels, 2);  // the cleared list's paint, then while the models are built
  EXPECT_EQ(peState.pair, PairKind::kBothPe);
  ASSERT_EQ(ui.ListRowCount(), 1);
  EXPECT_EQ(ui.ListGetCell(0, 1), texts::kNoVa);
}

// However long the time budget between events, the window draws the
// cleared list and the disabled button before the comparison's work: its
// first paint never waits for a whole budget of work.
TEST_F(RunComparisonTest, EventsRunBeforeTheWorkWhateverTheBudget) {
  FillEarlierResult();
  SetFiles("a.b.c.d.", "A.B.C.D.");
  std::vector<std::pair<std::int64_t, bool>> seen;  // rows listed and the button's state at each pump
  ui.onPump = [&] { seen.emplace_back(ui.ListRowCount(), ui.IsEnabled(Control::kCompareButton)); };
  RunComparison(ui, peState, ComparisonSettings{std::chrono::hours(1), 4});
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), std::make_pair(std::int64_t{0}, false));
  EXPECT_EQ(ui.ListRowCount(), 4);
  EXPECT_TRUE(ui.IsEnabled(Control::kCompareButton));
}

TEST_F(RunComparisonTest, ClosingMidRunStopsWithoutTouchingControls) {
  SetFiles("a.b.c.d.e.f.g.h.", "A.B.C.D.E.F.G.H.");
  std::int64_t rowsAtClose = -1;
  ui.onPump = [&] {
    if (ui.ListRowCount() >= 2 && !ui.closing) {
      ui.closing = true;
      rowsAtClose = ui.ListRowCount();
    }
  };
  const AnsiText statusBefore = ui.StatusPart(1);
  Run();
  EXPECT_EQ(ui.ListRowCount(), rowsAtClose);
  EXPECT_EQ(ui.StatusPart(1), statusBefore);
  EXPECT_FALSE(ui.IsEnabled(Control::kCompareButton));  // left alone, not re-enabled
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(RunComparisonTest, FileChangedWhileReadIsReportedNotCompleted) {
  const struct {
    const char* name;
    int changedBox;
    std::size_t newLength;
  } cases[] = {
      {"second truncated", 2, 10},
      {"second grown", 2, 64},
      {"first truncated", 1, 0},
      {"first grown", 1, 33},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FillEarlierResult();
    ui.messages.clear();
    SetFiles(std::string(32, 'a'), "aaX" + std::string(29, 'a'));
    bool changed = false;
    // The file changes once the first row is listed.
    ui.onPump = [&] {
      if (changed || ui.ListRowCount() == 0) return;
      std::filesystem::resize_file(Path(c.changedBox), c.newLength);
      changed = true;
    };
    Run();
    ui.onPump = nullptr;
    ExpectOnlyError(texts::kMsgFileChanged + Path(c.changedBox));
    // No earlier run's "done" text stands next to the rows read so far.
    EXPECT_EQ(ui.StatusPart(1), "") << c.name;
    ASSERT_EQ(ui.ListRowCount(), 1) << c.name;
    EXPECT_EQ(ui.ListGetCell(0, 0), "00000003") << c.name;
    EXPECT_TRUE(ui.IsEnabled(Control::kCompareButton)) << c.name;
  }
}

}  // namespace
}  // namespace varomby
