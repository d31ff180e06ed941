#include "window/log_lines.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/output_file.h"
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

std::vector<std::uint8_t> Bytes(std::size_t length, std::uint8_t from) {
  std::vector<std::uint8_t> out(length);
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<std::uint8_t>(from + i * 13 + (i >> 9));
  return out;
}

// Thousands of rows of every kind: runs short and of growing length, rows
// kept as texts, and runs too long to make at once (one right at a
// chunk's start, others in the middle of one), so that chunks of every
// size meet and lines of several threads must reach the file in order.
void FillMixedRows(FakeUi& ui) {
  for (int row = 0; row < 6000; ++row) {
    const std::string position = std::to_string(row);
    if (row == 64 || row == 2500 || row == 2501 || row == 5999) {
      ui.ListAppendRunRow(position, "No PE", Bytes(70000 + static_cast<std::size_t>(row), 1),
                          Bytes(70000 + static_cast<std::size_t>(row), 2));
    } else if (row % 7 == 0) {
      const std::int64_t added = ui.ListAppendRow();
      ui.ListSetCell(added, 0, position);
      ui.ListSetCell(added, 2, std::string(static_cast<std::size_t>(row % 300), 'A'));
    } else {
      const std::size_t length = 1 + static_cast<std::size_t>(row % 97) * static_cast<std::size_t>(row % 5);
      ui.ListAppendRunRow(position, "00401000", Bytes(length, static_cast<std::uint8_t>(row)),
                          Bytes(length, static_cast<std::uint8_t>(row + 1)));
    }
  }
}

AnsiText LogOfCells(const FakeUi& ui) {
  AnsiText expected;
  for (std::int64_t row = 0; row < ui.ListRowCount(); ++row) {
    std::vector<AnsiText> cells;
    for (int column = 0; column < 6; ++column) cells.push_back(ui.ListGetCell(row, column));
    AppendLogLine(cells, expected);
  }
  return expected;
}

TEST(WriteLogLinesTest, AnyNumberOfFormattersWritesTheRowsInOrder) {
  FakeUi ui;
  FillMixedRows(ui);
  const AnsiText expected = LogOfCells(ui);
  TempDir dir;
  const std::string path = (dir.path() / "log.txt").string();
  for (const int formatters : {1, 2, 4}) {
    SCOPED_TRACE(formatters);
    AtomicFileWriter file(path);
    ASSERT_TRUE(file.Opened());
    const std::atomic<bool> stop{false};
    EXPECT_EQ(WriteLogLines(ui, ui.ListRowCount(), file, stop, formatters), LogWrite::kWritten);
    ASSERT_TRUE(file.Commit());
    EXPECT_TRUE(ReadWholeFile(path) == expected);
  }
}

TEST(WriteLogLinesTest, AStopAskedForEndsTheWorkAsStopped) {
  FakeUi ui;
  FillMixedRows(ui);
  TempDir dir;
  AtomicFileWriter file((dir.path() / "log.txt").string());
  const std::atomic<bool> stop{true};
  EXPECT_EQ(WriteLogLines(ui, ui.ListRowCount(), file, stop, 2), LogWrite::kStopped);
}

// A child whose files may not grow past a megabyte writes a log of several:
// the failed write is reported, however many threads were formatting, and
// the earlier log stays. Exit status 0 when all of that held.
int ExportPastFileSizeLimit(const std::string& path) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit fileSize{rlim_t{1} << 20, rlim_t{1} << 20};
    ::setrlimit(RLIMIT_FSIZE, &fileSize);
    FakeUi ui;
    FillMixedRows(ui);
    ui.AnswerDialogWith(path);
    ExportLog(ui);
    const bool reported = ui.messages.size() == 1 && ui.messages[0].text == texts::kMsgLogWriteFailed + path;
    ::_exit(reported && ReadWholeFile(path) == "earlier log\r\n" ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(WriteLogLinesTest, AWriteFailingMidwayIsReportedAndKeepsTheEarlierLog) {
  TempDir dir;
  const std::string path = dir.Write("log.txt", "earlier log\r\n");
  EXPECT_EQ(ExportPastFileSizeLimit(path), 0);
}

}  // namespace
}  // namespace varomby
