#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "common/output_file.h"
#include "common/periodic_flush.h"
#include "support/temp_dir.h"

namespace varomby {
namespace {

using testing::ReadWholeFile;
using testing::TempDir;

// Writes `bytes` whole through a writer and commits it.
bool WriteWhole(const std::string& path, std::string_view bytes) {
  AtomicFileWriter file(path);
  return file.Write(bytes) && file.Commit();
}

TEST(OutputFileTest, ReplacesWholeOrLeavesTheOldFile) {
  TempDir dir;
  const std::string path = dir.Write("file", "old content that is long");
  EXPECT_TRUE(WriteWhole(path, "new"));
  EXPECT_EQ(ReadWholeFile(path), "new");
  EXPECT_TRUE(WriteWhole(path, ""));
  EXPECT_EQ(ReadWholeFile(path), "");
  EXPECT_FALSE(WriteWhole("", "x"));
  EXPECT_FALSE(WriteWhole((dir.path() / "no" / "file").string(), "x"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary file is left";
}

// A writer that lets the replaced file go on a thread of its own replaces
// whatever `path` named, without opening it (a pipe would block an open),
// and leaves a linked file as it was; each of them counts as an earlier
// file, flushed for.
TEST(OutputFileTest, CommitLettingTheReplacedFileGoElsewhere) {
  TempDir dir;
  const std::string target = dir.Write("target", "target content");
  const std::string regular = dir.Write("regular", "old content");
  const std::string link = (dir.path() / "link").string();
  std::filesystem::create_symlink(target, link);
  const std::string pipe = (dir.path() / "pipe").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string absent = (dir.path() / "absent").string();
  for (const std::string& path : {regular, link, pipe, absent}) {
    SCOPED_TRACE(path);
    AtomicFileWriter file(path);
    EXPECT_EQ(file.Replaces(), path != absent);  // what is flushed before it is replaced
    ASSERT_TRUE(file.Write("new ") && file.Write("content"));
    ASSERT_TRUE(file.Commit(true));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
    EXPECT_EQ(ReadWholeFile(path), "new content");
  }
  EXPECT_EQ(ReadWholeFile(target), "target content");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 5);
}

// A file flushed again and again on another thread while it is written
// holds every byte once committed; after Stop no flush comes any more.
TEST(OutputFileTest, FlushedWhileWritten) {
  TempDir dir;
  const std::string path = (dir.path() / "log").string();
  AtomicFileWriter file(path);
  std::atomic<int> flushes = 0;
  PeriodicFlush flushing(
      [&] {
        file.FlushSoFar();
        ++flushes;
      },
      std::chrono::milliseconds(1));
  std::string expected;
  for (int piece = 0; piece < 200 || flushes < 2; ++piece) {
    const std::string text = std::to_string(piece) + std::string(4096, 'x');
    ASSERT_TRUE(file.Write(text));
    expected += text;
    if (piece >= 200) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  flushing.Stop();
  const int flushed = flushes;
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(ReadWholeFile(path), expected);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(flushes, flushed);
}

}  // namespace
}  // namespace varomby
