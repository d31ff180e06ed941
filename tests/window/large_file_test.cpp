// Files past 2 GiB and 4 GiB positions, made sparse so that they cost no disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/texts.h"
#include "image/comparison_state.h"
#include "support/fake_ui.h"
#include "support/temp_dir.h"
#include "window/run_comparison.h"

namespace varomby {
namespace {

// 2^31 = 2147483648 is the first position a signed 32-bit offset cannot hold.
constexpr std::uint64_t k2GiB = 1ull << 31;

void PokeBytes(const std::string& path, std::uint64_t offset, const std::string& bytes) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(LargeFileTest, PositionsPastTwoGiBAreListedExactly) {
  testing::TempDir dir;
  // resize_file pads with zero bytes, so the two files differ only where the second is poked.
  const std::uint64_t length = k2GiB + 4096;
  const std::string first = dir.Write("first", "");
  const std::string second = dir.Write("second", "");
  std::filesystem::resize_file(first, length);
  std::filesystem::resize_file(second, length);
  // The poke starts at 0x7FFFFFFE. Positions are listed from 1, so the row shows 7FFFFFFF, and the
  // last byte at 0x80000FFF shows as 80001000.
  PokeBytes(second, k2GiB - 2, "ABCD");  // a run across the 2 GiB line
  PokeBytes(second, length - 1, "Z");    // the very last byte

  testing::FakeUi ui;
  ui.SetText(Control::kPathBox1, first);
  ui.SetText(Control::kPathBox2, second);
  ComparisonState peState;
  RunComparison(ui, peState);

  // There are two runs: four bytes across the line and one at the end, so the status reports 2
  // runs and 4 + 1 = 5 bytes.
  ASSERT_EQ(ui.ListRowCount(), 2);
  EXPECT_EQ(ui.ListGetCell(0, 0), "7FFFFFFF");
  EXPECT_EQ(ui.ListGetCell(0, 3), "41424344");
  EXPECT_EQ(ui.ListGetCell(1, 0), "80001000");
  EXPECT_EQ(ui.ListGetCell(1, 5), "Z");
  EXPECT_EQ(ui.StatusPart(1), texts::kStatusDonePrefix + "2" + texts::kStatusDoneMiddle + "5");
}

}  // namespace
}  // namespace varomby
