/*
 * Tests MapWholeFile and MappedFile. The mapping must show exactly the file's bytes, keep showing
 * them unchanged after Release of any part, ignore Release of bytes it does not own, and move with
 * its owner. Mapping fails with a WholeFileProblem for an over-limit size or a file it cannot
 * open. ExitOnFault turns a read past a truncated file into exit status 2 and one message line.
 */
#include "common/mapped_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>
#include <utility>

#include "support/special_files.h"
#include "support/temp_dir.h"

namespace varomby {
namespace {

using testing::TempDir;

// Several pages and a piece of one, each byte telling its place.
std::string PatternBytes() {
  // With 4096-byte pages this is three whole pages plus 1000 bytes. The i/251 term shifts the
  // 256-byte cycle of i*7, so pages do not repeat one another.
  std::string text(3 * 4096 + 1000, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return text;
}

bool Holds(std::span<const std::uint8_t> bytes, const std::string& text) {
  return bytes.size() == text.size() &&
         std::equal(bytes.begin(), bytes.end(), text.begin(),
                    [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); });
}

TEST(MappedFileTest, ReleasedPagesReadTheFileAgainUnchanged) {
  TempDir dir;
  const std::string text = PatternBytes();
  Result<MappedFile, WholeFileProblem> mapped = MapWholeFile(dir.Write("pattern", text));
  ASSERT_TRUE(mapped.Ok());
  const auto bytes = mapped->Bytes();
  ASSERT_TRUE(Holds(bytes, text));

  // The parts to release are unaligned, exactly one page, a tail from 8000, empty, and the whole
  // mapping.
  const std::span<const std::uint8_t> parts[] = {bytes.subspan(10, 5000), bytes.subspan(4096, 4096),
                                                 bytes.subspan(8000), bytes.first(0), bytes};
  for (const auto part : parts) {
    mapped->Release(part);
    EXPECT_TRUE(Holds(mapped->Bytes(), text)) << part.size();
  }
  // Bytes that are not the mapping's are left alone.
  const std::string other = text;
  mapped->Release({reinterpret_cast<const std::uint8_t*>(other.data()), other.size()});
  EXPECT_EQ(other, text);

  // The mapping moves with its owner.
  const MappedFile moved = std::move(*mapped);
  // The moved-from mapping shows no bytes.
  EXPECT_TRUE(mapped->Bytes().empty());
  EXPECT_TRUE(Holds(moved.Bytes(), text));
}

TEST(MappedFileTest, RefusesWhatItCannotOrMustNotMap) {
  TempDir dir;
  const Result<MappedFile, WholeFileProblem> empty = MapWholeFile(dir.Write("empty", ""));
  EXPECT_TRUE(empty.Ok());
  EXPECT_TRUE(empty->Bytes().empty());

  dir.Write("four", "ABCD");
  // The size limit is inclusive: a 4-byte file maps with a limit of 4 and is kTooLarge with a
  // limit of 3.
  EXPECT_EQ(MapWholeFile(dir.path() / "four", 4).ErrorIfFailed(), std::nullopt);
  const Result<MappedFile, WholeFileProblem> refused = MapWholeFile(dir.path() / "four", 3);
  EXPECT_EQ(refused.ErrorIfFailed(), WholeFileProblem::kTooLarge);

  EXPECT_EQ(MapWholeFile(dir.path() / "missing").ErrorIfFailed(), WholeFileProblem::kCannotOpen);
  for (const testing::SpecialFile& special : testing::SpecialFiles(dir)) {
    EXPECT_EQ(MapWholeFile(special.path).ErrorIfFailed(), WholeFileProblem::kCannotOpen) << special.kind;
  }
}

// A file cut short by another program while it is mapped: a watched
// mapping ends the process with its line and status 2, any other keeps the
// system's SIGBUS.
TEST(MappedFileDeathTest, AFileCutShortWhileMappedEndsAsItsWatchSays) {
  // The threadsafe style runs each death statement in a freshly started copy of the test binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const std::string text = PatternBytes();
  const std::string watchedPath = dir.Write("watched", text);
  const std::string otherPath = dir.Write("other", text);
  const Result<MappedFile, WholeFileProblem> watched = MapWholeFile(watchedPath);
  const Result<MappedFile, WholeFileProblem> other = MapWholeFile(otherPath);
  ASSERT_TRUE(watched.Ok());
  ASSERT_TRUE(other.Ok());
  watched->ExitOnFault("watched: file changed or unreadable while compared");

  const auto readPastTheCut = [](const std::string& path, std::span<const std::uint8_t> bytes) {
    // Exit 3 marks a failed truncate, distinct from both expected outcomes. The read at offset
    // 8192 then falls in a page with no file data behind it.
    if (::truncate(path.c_str(), 0) != 0) std::_Exit(3);
    volatile std::uint8_t byte = bytes[2 * 4096];
    (void)byte;
    // This is reached only if the read did not fault, and then neither expectation matches.
    std::_Exit(0);
  };
  // The anchored pattern requires stderr to be exactly the watch's message and its newline.
  EXPECT_EXIT(readPastTheCut(watchedPath, watched->Bytes()), ::testing::ExitedWithCode(2),
              "^watched: file changed or unreadable while compared\n$");
  EXPECT_EXIT(readPastTheCut(otherPath, other->Bytes()), ::testing::KilledBySignal(SIGBUS), "");
}

}  // namespace
}  // namespace varomby
