// Every file of the corpus of odd PE files against a copy with flipped
// bytes: the comparison must finish and list exactly the flipped runs.
#include <gtest/gtest.h>

#include "image/comparison_state.h"
#include "support/corpus.h"
#include "support/fake_ui.h"
#include "support/temp_dir.h"
#include "window/run_comparison.h"

namespace varomby {
namespace {

// Flips bytes at a few spread-out offsets; how many single-byte runs result.
std::int64_t FlipSpreadBytes(std::string& bytes) {
  std::int64_t runs = 0;
  for (std::size_t offset = 0; offset < bytes.size(); offset += 97 + bytes.size() / 7) {
    bytes[offset] = static_cast<char>(~bytes[offset]);
    ++runs;
  }
  return runs;
}

class CorpusTest : public testing::CorpusTest {};

TEST_F(CorpusTest, EveryFileAgainstAFlippedCopy) {
  testing::TempDir dir;
  const int files = ForEachFile([&](const testing::CorpusFile& file) {
    std::string copy(file.bytes.begin(), file.bytes.end());
    const std::int64_t runs = FlipSpreadBytes(copy);
    testing::FakeUi ui;
    ui.SetText(Control::kPathBox1, file.path.string());
    ui.SetText(Control::kPathBox2, dir.Write("flipped", copy));
    ComparisonState peState;
    RunComparison(ui, peState);
    EXPECT_EQ(ui.ListRowCount(), runs);
    EXPECT_TRUE(ui.messages.empty());
  });
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace varomby
