#include "compare/diff_engine.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/input_file.h"
#include "support/temp_dir.h"

namespace varomby {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct FoundRun {
  std::uint64_t offset;
  Bytes first;
  Bytes second;
  bool operator==(const FoundRun&) const = default;
};

class CollectingSink : public DiffSink {
 public:
  bool OnRun(std::uint64_t offset, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) override {
    runs.push_back({offset, Bytes(first.begin(), first.end()), Bytes(second.begin(), second.end())});
    return stopAfter == 0 || runs.size() < stopAfter;
  }
  std::vector<FoundRun> runs;
  std::size_t stopAfter = 0;
};

// Keeps the bytes it is shown.
class CollectingObserver final : public BlockObserver {
 public:
  void OnBlock(std::span<const std::uint8_t> block) override { bytes.insert(bytes.end(), block.begin(), block.end()); }
  Bytes bytes;
};

// The runs found one byte at a time: what the engine must reproduce.
std::vector<FoundRun> ReferenceRuns(const Bytes& a, const Bytes& b) {
  std::vector<FoundRun> runs;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    if (runs.empty() || runs.back().offset + runs.back().first.size() != i) runs.push_back({i, {}, {}});
    runs.back().first.push_back(a[i]);
    runs.back().second.push_back(b[i]);
  }
  return runs;
}

DiffSummary Compare(const Bytes& a, const Bytes& b, CollectingSink& sink, std::size_t blockSize) {
  MemorySource first(a), second(b);
  return CompareSources(first, second, a.size(), sink, blockSize);
}

TEST(DiffEngineTest, FindsTheSameRunsAsAByteByByteWalk) {
  const struct {
    const char* name;
    Bytes a;
    Bytes b;
  } cases[] = {
      {"ABCD/AXCY", {'A', 'B', 'C', 'D'}, {'A', 'X', 'C', 'Y'}},
      {"identical", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"empty", {}, {}},
      {"all differ", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"last byte", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}},
      {"3+2", {1, 1, 1, 0, 1, 1}, {2, 2, 2, 0, 2, 2}},
      {"zeros inside a run", {0, 0, 5, 0}, {1, 2, 0, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::size_t blockSize : {1, 2, 3, 8, 64}) {
      SCOPED_TRACE(blockSize);
      CollectingSink sink;
      const DiffSummary summary = Compare(c.a, c.b, sink, blockSize);
      const std::vector<FoundRun> expected = ReferenceRuns(c.a, c.b);
      EXPECT_EQ(summary.status, DiffStatus::kCompleted) << c.name;
      EXPECT_EQ(sink.runs, expected) << c.name << " block " << blockSize;
      EXPECT_EQ(summary.runs, expected.size()) << c.name;
    }
  }
}

TEST(DiffEngineTest, RandomRunsAcrossBlockAndWordBoundaries) {
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    const std::size_t size = 1 + random() % 5000;
    Bytes a(size), b;
    for (auto& byte : a) byte = static_cast<std::uint8_t>(random());
    b = a;
    // Runs of varied lengths, some long enough to span many words and blocks.
    for (int runs = static_cast<int>(random() % 20); runs > 0; --runs) {
      const std::size_t start = random() % size;
      const std::size_t length = std::min<std::size_t>(size - start, 1 + random() % (round % 2 ? 700 : 9));
      for (std::size_t i = start; i < start + length; ++i)
        b[i] = static_cast<std::uint8_t>(a[i] ^ (1 + random() % 255));
    }
    const std::size_t blockSize = 1 + random() % 1200;
    CollectingSink sink;
    const DiffSummary summary = Compare(a, b, sink, blockSize);
    ASSERT_EQ(sink.runs, ReferenceRuns(a, b)) << "round " << round << " block " << blockSize;
    std::uint64_t differing = 0;
    for (const FoundRun& run : sink.runs) differing += run.first.size();
    EXPECT_EQ(summary.differing, differing);
  }
}

TEST(DiffEngineTest, SinkCanStopTheComparison) {
  const Bytes a = {1, 0, 1, 0, 1, 0, 1};
  const Bytes b = {2, 0, 2, 0, 2, 0, 2};
  CollectingSink sink;
  sink.stopAfter = 2;
  EXPECT_EQ(Compare(a, b, sink, 2).status, DiffStatus::kStopped);
  EXPECT_EQ(sink.runs.size(), 2u);
}

// A source whose real length differs from the one the comparison was told.
class ResizedSource : public ByteSource {
 public:
  ResizedSource(std::size_t realLength, bool failReads = false) : bytes_(realLength, 0x11), failReads_(failReads) {}
  std::int64_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    if (failReads_) return -1;
    return MemorySource(bytes_).ReadAt(offset, out);
  }

 private:
  Bytes bytes_;
  bool failReads_;
};

TEST(DiffEngineTest, ASourceOfAnotherLengthThanMeasuredEndsTheRun) {
  const struct {
    const char* name;
    std::size_t firstLength;
    std::size_t secondLength;
    bool secondFails;
    DiffStatus expected;
  } cases[] = {
      {"first shorter", 90, 100, false, DiffStatus::kFirstChanged},
      {"second shorter", 100, 50, false, DiffStatus::kSecondChanged},
      {"first longer", 101, 100, false, DiffStatus::kFirstChanged},
      {"second longer", 100, 100000, false, DiffStatus::kSecondChanged},
      {"second unreadable", 100, 100, true, DiffStatus::kSecondChanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ResizedSource first(c.firstLength);
    const ResizedSource second(c.secondLength, c.secondFails);
    CollectingSink sink;
    EXPECT_EQ(CompareSources(first, second, 100, sink, 16).status, c.expected) << c.name;
    EXPECT_TRUE(sink.runs.empty()) << c.name;
    // Read ahead on a thread of its own, the first side ends the run alike.
    CollectingSink observedSink;
    CollectingObserver seenFirst, seenSecond;
    EXPECT_EQ(CompareSourcesObserved(first, second, 100, observedSink, seenFirst, seenSecond, 16).status, c.expected);
    EXPECT_TRUE(observedSink.runs.empty()) << c.name;
  }
}

TEST(DiffEngineTest, ObserversSeeEveryByteOfBothSidesInOrder) {
  std::mt19937 random(11);
  for (int round = 0; round < 30; ++round) {
    const std::size_t size = random() % 20000;
    Bytes a(size), b;
    for (auto& byte : a) byte = static_cast<std::uint8_t>(random());
    b = a;
    for (int runs = static_cast<int>(random() % 30); runs > 0 && size > 0; --runs) {
      const std::size_t start = random() % size;
      const std::size_t length = std::min<std::size_t>(size - start, 1 + random() % 900);
      for (std::size_t i = start; i < start + length; ++i) b[i] = static_cast<std::uint8_t>(~a[i]);
    }
    // Blocks from one byte up, so that the read-ahead ring wraps many times.
    const std::size_t blockSize = 1 + random() % 3000;
    SCOPED_TRACE(::testing::Message() << "round " << round << " block " << blockSize);
    MemorySource first(a), second(b);
    CollectingSink sink;
    CollectingObserver seenFirst, seenSecond;
    const DiffSummary summary = CompareSourcesObserved(first, second, size, sink, seenFirst, seenSecond, blockSize);
    EXPECT_EQ(summary.status, DiffStatus::kCompleted);
    EXPECT_EQ(sink.runs, ReferenceRuns(a, b));
    EXPECT_EQ(seenFirst.bytes, a);
    EXPECT_EQ(seenSecond.bytes, b);
  }
}

TEST(DiffEngineTest, AnObservedComparisonStopsWhenTheSinkAsks) {
  const Bytes a(4096, 0);
  Bytes b = a;
  for (std::size_t i = 0; i < b.size(); i += 2) b[i] = 1;
  MemorySource first(a), second(b);
  CollectingSink sink;
  sink.stopAfter = 3;
  CollectingObserver seenFirst, seenSecond;
  EXPECT_EQ(CompareSourcesObserved(first, second, a.size(), sink, seenFirst, seenSecond, 7).status,
            DiffStatus::kStopped);
  EXPECT_EQ(sink.runs.size(), 3u);
}

// Writes one byte into a file, in place, once the comparison has read its
// first block: the file keeps its length, but not its contents.
class EditingSink final : public CollectingSink {
 public:
  explicit EditingSink(std::string path) : path_(std::move(path)) {}
  bool OnProgress(std::uint64_t) override {
    if (path_.empty()) return true;
    // The file's times must move: wait for the system's file clock to pass
    // the time the file was written at.
    struct stat info {};
    ::stat(path_.c_str(), &info);
    for (struct timespec now{};;) {
      ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
      if (now.tv_sec > info.st_ctim.tv_sec || (now.tv_sec == info.st_ctim.tv_sec && now.tv_nsec > info.st_ctim.tv_nsec))
        break;
    }
    std::FILE* file = std::fopen(path_.c_str(), "r+b");
    std::fputc('X', file);
    std::fclose(file);
    path_.clear();
    return true;
  }

 private:
  std::string path_;
};

TEST(DiffEngineTest, AFileWrittenInPlaceWhileComparedEndsTheRun) {
  const struct {
    const char* name;
    int edited;  // 0 neither, 1 the first, 2 the second
    DiffStatus expected;
  } cases[] = {
      {"neither", 0, DiffStatus::kCompleted},
      {"the first", 1, DiffStatus::kFirstChanged},
      {"the second", 2, DiffStatus::kSecondChanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    varomby::testing::TempDir dir;
    const std::string paths[] = {dir.Write("first", std::string(64, 'A')), dir.Write("second", std::string(64, 'A'))};
    const std::optional<InputFile> first = InputFile::Open(paths[0]);
    const std::optional<InputFile> second = InputFile::Open(paths[1]);
    ASSERT_TRUE(first && second);
    EditingSink sink(c.edited == 0 ? std::string() : paths[c.edited - 1]);
    EXPECT_EQ(CompareSources(*first, *second, 64, sink, 16).status, c.expected);
  }
}

// Takes runs across blocks in pieces and joins them itself.
class PieceSink final : public CollectingSink {
 public:
  bool TakesRunPieces() const override { return true; }
  bool OnRunPiece(std::uint64_t runOffset, std::span<const std::uint8_t> first,
                  std::span<const std::uint8_t> second) override {
    if (!open_) runs.push_back({runOffset, {}, {}});
    open_ = true;
    EXPECT_EQ(runs.back().offset, runOffset);
    runs.back().first.insert(runs.back().first.end(), first.begin(), first.end());
    runs.back().second.insert(runs.back().second.end(), second.begin(), second.end());
    ++pieces;
    return stopAfter == 0 || pieces < stopAfter;
  }
  bool OnRunEnd(std::uint64_t runOffset, std::uint64_t length) override {
    open_ = false;
    EXPECT_EQ(runs.back().offset, runOffset);
    EXPECT_EQ(runs.back().first.size(), length);
    return true;
  }
  std::size_t pieces = 0;

 private:
  bool open_ = false;
};

TEST(DiffEngineTest, RunsAcrossBlocksComeInPiecesToASinkThatAsks) {
  std::mt19937 random(3);
  Bytes a(5000), b(5000);
  for (std::size_t i = 0; i < a.size(); ++i) {
    a[i] = static_cast<std::uint8_t>(random());
    // Long runs, some of them across many blocks, between short equal stretches.
    b[i] = (i / 700) % 3 == 0 && i % 700 > 20 ? a[i] : static_cast<std::uint8_t>(a[i] + 1);
  }
  for (const std::size_t blockSize : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{4096}}) {
    SCOPED_TRACE(blockSize);
    PieceSink sink;
    const DiffSummary summary = Compare(a, b, sink, blockSize);
    EXPECT_EQ(summary.status, DiffStatus::kCompleted);
    EXPECT_EQ(sink.runs, ReferenceRuns(a, b));
    EXPECT_EQ(summary.runs, sink.runs.size());
    EXPECT_EQ(summary.differing, 5000u - 3 * 679);  // 679 equal bytes in each of three stretches

    // A sink that stops at the first piece still counts the run begun.
    PieceSink stopping;
    stopping.stopAfter = 1;
    const DiffSummary stopped = Compare(a, b, stopping, blockSize);
    if (blockSize < 4096) {
      EXPECT_EQ(stopped.status, DiffStatus::kStopped);
      EXPECT_EQ(stopped.runs, 1u);
    }
  }
}

// Pairs laid out around the block edges and the ends of the files: runs
// that end on, begin on and cross the edges, joined whole or in pieces.
TEST(DiffEngineTest, RunsAtBlockEdgesAndFileEndsGiveTheRunsOfAByteByByteWalk) {
  constexpr std::size_t kBlock = 16;
  // Offsets whose bytes differ, for a pair of `size` bytes.
  using Layout = std::vector<std::size_t> (*)(std::size_t size);
  const struct {
    const char* name;
    std::size_t size;
    Layout differing;
  } cases[] = {
      {"empty", 0, [](std::size_t) { return std::vector<std::size_t>{}; }},
      {"one equal byte", 1, [](std::size_t) { return std::vector<std::size_t>{}; }},
      {"one differing byte", 1, [](std::size_t) { return std::vector<std::size_t>{0}; }},
      {"identical, many blocks", 10 * kBlock + 3, [](std::size_t) { return std::vector<std::size_t>{}; }},
      {"every byte", 9 * kBlock + 5,
       [](std::size_t size) {
         std::vector<std::size_t> all(size);
         for (std::size_t i = 0; i < size; ++i) all[i] = i;
         return all;
       }},
      {"the last byte of each block and the first of the next", 8 * kBlock,
       [](std::size_t size) {
         std::vector<std::size_t> at;
         for (std::size_t edge = kBlock; edge < size; edge += kBlock) at.insert(at.end(), {edge - 1, edge});
         return at;
       }},
      {"only the last byte of each block", 8 * kBlock + 1,
       [](std::size_t size) {
         std::vector<std::size_t> at;
         for (std::size_t edge = kBlock; edge <= size; edge += kBlock) at.push_back(edge - 1);
         return at;
       }},
      {"only the first byte of each block", 8 * kBlock + 7,
       [](std::size_t size) {
         std::vector<std::size_t> at;
         for (std::size_t edge = 0; edge < size; edge += kBlock) at.push_back(edge);
         return at;
       }},
      {"one run over four blocks", 9 * kBlock,
       [](std::size_t) {
         std::vector<std::size_t> at;
         for (std::size_t i = kBlock + 5; i < 5 * kBlock + 2; ++i) at.push_back(i);
         return at;
       }},
      {"a run to the end of a length that is no multiple of the block", 7 * kBlock + 9,
       [](std::size_t size) {
         std::vector<std::size_t> at;
         for (std::size_t i = 6 * kBlock - 3; i < size; ++i) at.push_back(i);
         return at;
       }},
      {"first and last byte", 6 * kBlock + 1,
       [](std::size_t size) {
         return std::vector<std::size_t>{0, size - 1};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes a(c.size), b;
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i * 37 + 1);
    b = a;
    for (const std::size_t i : c.differing(c.size)) b[i] = static_cast<std::uint8_t>(~a[i]);
    const std::vector<FoundRun> expected = ReferenceRuns(a, b);
    for (const std::size_t blockSize : {kBlock, kBlock / 2 + 1, std::size_t{1}}) {
      SCOPED_TRACE(blockSize);
      CollectingSink whole;
      const DiffSummary summary = Compare(a, b, whole, blockSize);
      EXPECT_EQ(summary.status, DiffStatus::kCompleted);
      EXPECT_EQ(whole.runs, expected);
      EXPECT_EQ(summary.runs, expected.size());
      PieceSink pieces;
      EXPECT_EQ(Compare(a, b, pieces, blockSize).status, DiffStatus::kCompleted);
      EXPECT_EQ(pieces.runs, expected);
      // Stopped after each run in turn: exactly the runs before, none after.
      for (std::size_t stop = 1; stop <= expected.size() && stop <= 6; ++stop) {
        CollectingSink stopping;
        stopping.stopAfter = stop;
        EXPECT_EQ(Compare(a, b, stopping, blockSize).status, DiffStatus::kStopped);
        EXPECT_EQ(stopping.runs, std::vector<FoundRun>(expected.begin(), expected.begin() + stop));
      }
    }
  }
}

// Bytes in memory that cannot be read from `failsFrom` on.
class FailingSource final : public ByteSource {
 public:
  FailingSource(const Bytes& bytes, std::uint64_t failsFrom) : bytes_(bytes), failsFrom_(failsFrom) {}
  std::int64_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    if (offset + out.size() > failsFrom_) return -1;
    return MemorySource(bytes_).ReadAt(offset, out);
  }

 private:
  const Bytes& bytes_;
  std::uint64_t failsFrom_;
};

TEST(DiffEngineTest, AReadThatFailsOnEitherSideEndsTheComparisonAtThatBlock) {
  constexpr std::size_t kBlock = 10;
  Bytes a(12 * kBlock), b;
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i);
  b = a;
  // A short run inside each block and one across every other block boundary.
  for (std::size_t block = 0; block < 12; ++block) {
    b[block * kBlock + 3] ^= 0xFF;
    if (block % 2 == 1) b[block * kBlock + kBlock - 1] ^= 0xFF;
    if (block % 2 == 1 && block < 11) b[(block + 1) * kBlock] ^= 0xFF;
  }
  const std::vector<FoundRun> all = ReferenceRuns(a, b);
  for (const std::size_t failingBlock : {0, 1, 4, 5, 11}) {
    for (const bool firstFails : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "block " << failingBlock << (firstFails ? " first" : " second"));
      const std::uint64_t failsFrom = failingBlock * kBlock + 2;
      FailingSource failing(firstFails ? a : b, failsFrom);
      MemorySource sound(firstFails ? b : a);
      const ByteSource& first = firstFails ? static_cast<const ByteSource&>(failing) : sound;
      const ByteSource& second = firstFails ? static_cast<const ByteSource&>(sound) : failing;
      CollectingSink sink;
      const DiffSummary summary = CompareSources(first, second, a.size(), sink, kBlock);
      EXPECT_EQ(summary.status, firstFails ? DiffStatus::kFirstChanged : DiffStatus::kSecondChanged);
      // The runs that ended before the failing block, none still open there.
      std::vector<FoundRun> before;
      for (const FoundRun& run : all) {
        if (run.offset + run.first.size() < failingBlock * kBlock) before.push_back(run);
      }
      EXPECT_EQ(sink.runs, before);
    }
  }
}

// Bytes in memory read slowly at every third block, so that a block is
// still being read on one thread when the other wants it.
class SlowSource final : public ByteSource {
 public:
  SlowSource(const Bytes& bytes, std::size_t blockSize) : bytes_(bytes), blockSize_(blockSize) {}
  std::int64_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    if ((offset / blockSize_) % 3 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return MemorySource(bytes_).ReadAt(offset, out);
  }

 private:
  const Bytes& bytes_;
  std::size_t blockSize_;
};

TEST(DiffEngineTest, BlocksReadSlowlyGiveTheSameRuns) {
  std::mt19937 random(5);
  Bytes a(3000), b;
  for (auto& byte : a) byte = static_cast<std::uint8_t>(random());
  b = a;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (random() % 5 == 0 || (i / 150) % 4 == 1) b[i] = static_cast<std::uint8_t>(~a[i]);
  }
  for (const std::size_t blockSize : {std::size_t{64}, std::size_t{100}, std::size_t{256}}) {
    SCOPED_TRACE(blockSize);
    const SlowSource first(a, blockSize), second(b, blockSize);
    CollectingSink whole;
    EXPECT_EQ(CompareSources(first, second, a.size(), whole, blockSize).status, DiffStatus::kCompleted);
    EXPECT_EQ(whole.runs, ReferenceRuns(a, b));
    PieceSink pieces;
    EXPECT_EQ(CompareSources(first, second, a.size(), pieces, blockSize).status, DiffStatus::kCompleted);
    EXPECT_EQ(pieces.runs, ReferenceRuns(a, b));
  }
}

}  // namespace
}  // namespace varomby
