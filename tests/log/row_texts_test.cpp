/*
 * Pins the exact bytes that AppendLogLine and ClipboardText produce for one row of six cells.
 */
#include "log/row_texts.h"

#include <gtest/gtest.h>

#include <vector>

namespace varomby {
namespace {

// Cells one and two go out bare and cells three to six in double quotes, then an empty quoted
// seventh field; fields are tab-separated and the line ends in CRLF.
TEST(RowTextsTest, LogLineQuotesColumnsTwoToFiveAndAnEmptySeventhField) {
  const std::vector<AnsiText> cells = {"00000002", "No PE", "42", "58", "B", "X"};
  AnsiText log;
  AppendLogLine(cells, log);
  EXPECT_EQ(log, "00000002\tNo PE\t\"42\"\t\"58\"\t\"B\"\t\"X\"\t\"\"\r\n");

  // Cell bytes go out unchanged, separators inside them included.
  const std::vector<AnsiText> odd = {"1", "2", "3", "4", "a\"\tb\r\n", "\xC4\xE3|"};
  AnsiText oddLog;
  AppendLogLine(odd, oddLog);
  EXPECT_EQ(oddLog, "1\t2\t\"3\"\t\"4\"\t\"a\"\tb\r\n\"\t\"\xC4\xE3|\"\t\"\"\r\n");
}

TEST(RowTextsTest, ClipboardJoinsCellsWithBars) {
  const std::vector<AnsiText> cells = {"00000002", "No PE", "42", "58", "B", "|"};
  EXPECT_EQ(ClipboardText(cells), "00000002|No PE|42|58|B||");
  // Six empty cells still give five bars, since a bar goes only between cells and never after the
  // last one.
  EXPECT_EQ(ClipboardText(std::vector<AnsiText>(6)), "|||||");
}

}  // namespace
}  // namespace varomby
