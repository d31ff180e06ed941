#include "common/whole_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/input_file.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace varomby {
namespace {

using testing::TempDir;

TEST(InputFileTest, OnlyFilesThatHoldAFixedRunOfBytesOpen) {
  TempDir dir;
  const auto regular = InputFile::Open(dir.Write("regular", "ABCD"));
  ASSERT_TRUE(regular.has_value());
  EXPECT_EQ(regular->Size(), 4);
  for (const testing::SpecialFile& special : testing::SpecialFiles(dir)) {
    EXPECT_FALSE(InputFile::Open(special.path).has_value()) << special.kind;
  }
}

TEST(WholeFileTest, ReadsAFileWholeAndRefusesWhatItCannotOrMustNotRead) {
  TempDir dir;
  const Result<ByteBuffer, WholeFileProblem> four = ReadWholeFile(dir.Write("four", "ABCD"));
  EXPECT_TRUE(four.Ok());
  EXPECT_EQ(*four, (ByteBuffer{'A', 'B', 'C', 'D'}));
  EXPECT_EQ(ReadWholeFile(dir.Write("empty", "")).ErrorIfFailed(), std::nullopt);

  // One byte over the limit is refused before anything is read.
  EXPECT_EQ(ReadWholeFile(dir.path() / "four", 4).ErrorIfFailed(), std::nullopt);
  EXPECT_EQ(ReadWholeFile(dir.path() / "four", 3).ErrorIfFailed(), WholeFileProblem::kTooLarge);
  const std::filesystem::path huge = dir.path() / "huge";
  dir.Write("huge", "");
  std::filesystem::resize_file(huge, kWholeFileLimit + 1);  // sparse: costs no disk
  const Result<ByteBuffer, WholeFileProblem> refused = ReadWholeFile(huge);
  EXPECT_EQ(refused.ErrorIfFailed(), WholeFileProblem::kTooLarge);

  EXPECT_EQ(ReadWholeFile(dir.path() / "missing").ErrorIfFailed(), WholeFileProblem::kCannotOpen);
  for (const testing::SpecialFile& special : testing::SpecialFiles(dir)) {
    EXPECT_EQ(ReadWholeFile(special.path).ErrorIfFailed(), WholeFileProblem::kCannotOpen) << special.kind;
  }
}

}  // namespace
}  // namespace varomby
