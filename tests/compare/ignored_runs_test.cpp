// Runs left out where every byte lies in ignored places, whole or in pieces.
#include "compare/ignored_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace varomby {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct PassedRun {
  std::uint64_t offset;
  Bytes first;
  Bytes second;
  bool operator==(const PassedRun&) const = default;
};

// Keeps each run it is given, joined from its pieces when it takes them.
class RunsSink final : public DiffSink {
 public:
  explicit RunsSink(bool takesPieces) : takesPieces_(takesPieces) {}
  bool OnRun(std::uint64_t offset, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) override {
    runs.push_back({offset, Bytes(first.begin(), first.end()), Bytes(second.begin(), second.end())});
    return true;
  }
  bool TakesRunPieces() const override { return takesPieces_; }
  bool OnRunPiece(std::uint64_t offset, std::span<const std::uint8_t> first,
                  std::span<const std::uint8_t> second) override {
    if (!open_) runs.push_back({offset, {}, {}});
    open_ = true;
    runs.back().first.insert(runs.back().first.end(), first.begin(), first.end());
    runs.back().second.insert(runs.back().second.end(), second.begin(), second.end());
    return true;
  }
  bool OnRunEnd(std::uint64_t offset, std::uint64_t length) override {
    open_ = false;
    EXPECT_EQ(runs.back().offset, offset);
    EXPECT_EQ(runs.back().first.size(), length);
    return true;
  }
  std::vector<PassedRun> runs;

 private:
  bool takesPieces_;
  bool open_ = false;
};

// Two files of 256 bytes, differing in [20, 34), [60, 70), [100, 140) and
// [200, 210); ignored: [18, 36), [60, 65) and [96, 120). Compared in
// blocks of 16 bytes, so that the longer runs cross block boundaries.
struct Pair {
  Bytes first = Bytes(256, 0x11);
  Bytes second = Bytes(256, 0x11);
  Pair() {
    for (const auto& [start, end] : {std::pair{20, 34}, {60, 70}, {100, 140}, {200, 210}}) {
      for (int i = start; i < end; ++i) second[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    }
  }
  PassedRun RunAt(std::uint64_t start, std::uint64_t end) const {
    return {
        start,
        Bytes(first.begin() + static_cast<std::ptrdiff_t>(start), first.begin() + static_cast<std::ptrdiff_t>(end)),
        Bytes(second.begin() + static_cast<std::ptrdiff_t>(start), second.begin() + static_cast<std::ptrdiff_t>(end))};
  }
};

const std::vector<NoisePlace> kPlaces = {
    {18, 18, NoiseClass::kTimestamp}, {60, 5, NoiseClass::kChecksum}, {96, 24, NoiseClass::kSignature}};
const NoiseClass kAll[] = {NoiseClass::kTimestamp, NoiseClass::kChecksum, NoiseClass::kSignature};

class IgnoredRunsFilterTest : public ::testing::TestWithParam<bool> {};

// The run inside [18, 36) goes, even where it crosses a block boundary; a
// run only partly ignored stays whole, with every byte, also where its
// first pieces were held back.
TEST_P(IgnoredRunsFilterTest, LeavesOutOnlyRunsWhollyIgnored) {
  const Pair pair;
  const MemorySource first(pair.first);
  const MemorySource second(pair.second);
  const IgnoredStretches ignored(kPlaces, kAll);
  RunsSink rows(GetParam());
  IgnoredRunsFilter filter(ignored, rows, first, second);
  const DiffSummary summary = CompareSources(first, second, pair.first.size(), filter, 16);
  EXPECT_EQ(summary.status, DiffStatus::kCompleted);
  EXPECT_EQ(summary.runs, 4u);
  EXPECT_EQ(filter.Dropped(), 1u);
  EXPECT_EQ(filter.Status(), DiffStatus::kCompleted);
  EXPECT_EQ(rows.runs, (std::vector<PassedRun>{pair.RunAt(60, 70), pair.RunAt(100, 140), pair.RunAt(200, 210)}));
}

INSTANTIATE_TEST_SUITE_P(InPiecesOrWhole, IgnoredRunsFilterTest, ::testing::Bool());

// A source that fails every read before the furthest byte it has read: the
// bytes held back cannot be read again.
class OnceOnlySource final : public ByteSource {
 public:
  explicit OnceOnlySource(const Bytes& bytes) : inner_(bytes) {}
  std::int64_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    if (offset < furthest_) return -1;
    furthest_ = offset + out.size();
    return inner_.ReadAt(offset, out);
  }

 private:
  MemorySource inner_;
  mutable std::uint64_t furthest_ = 0;
};

TEST(IgnoredRunsFilterTest, HeldBytesThatCannotBeReadAgainStopTheComparison) {
  const Pair pair;
  const MemorySource first(pair.first);
  const OnceOnlySource second(pair.second);
  const IgnoredStretches ignored(kPlaces, kAll);
  RunsSink rows(true);
  IgnoredRunsFilter filter(ignored, rows, first, second);
  const DiffSummary summary = CompareSources(first, second, pair.first.size(), filter, 16);
  EXPECT_EQ(summary.status, DiffStatus::kStopped);
  EXPECT_EQ(filter.Status(), DiffStatus::kSecondChanged);
}

}  // namespace
}  // namespace varomby
