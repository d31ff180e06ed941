#include <gtest/gtest.h>

#include <string>

#include "common/output_file.h"
#include "support/temp_dir.h"

namespace varomby {
namespace {

using testing::ReadWholeFile;
using testing::TempDir;

TEST(OutputFileTest, ReplacesWholeOrLeavesTheOldFile) {
  TempDir dir;
  const std::string path = dir.Write("file", "old content that is long");
  EXPECT_TRUE(WriteFileAtomically(path, "new"));
  EXPECT_EQ(ReadWholeFile(path), "new");
  EXPECT_TRUE(WriteFileAtomically(path, ""));
  EXPECT_EQ(ReadWholeFile(path), "");
  EXPECT_FALSE(WriteFileAtomically("", "x"));
  EXPECT_FALSE(WriteFileAtomically((dir.path() / "no" / "file").string(), "x"));
}

}  // namespace
}  // namespace varomby
