#include "apply/patch_target.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace varomby::apply {
namespace {

constexpr std::size_t kBlockSize = 1 << 20;

// A block of kBlockSize bytes that starts on a page. The system copies
// between files and memory several times faster when both sides share
// their alignment, and file pages start on a page.
class Block {
 public:
  Block() : bytes_(static_cast<std::uint8_t*>(::operator new(kBlockSize, kAlignment))) {}
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() { ::operator delete(bytes_, kAlignment); }
  std::span<std::uint8_t> All() { return {bytes_, kBlockSize}; }
  std::uint8_t* data() { return bytes_; }

 private:
  static constexpr std::align_val_t kAlignment{4096};
  std::uint8_t* bytes_;
};

// The target's bytes at any position through one cached block: runs come
// in offset order, so each block is read at most once.
class BlockReader {
 public:
  explicit BlockReader(const ByteSource& source) : source_(source) {}

  // The bytes from `position` to the end of its block; empty at the end of
  // the target or on a read error (then Failed()).
  std::span<const std::uint8_t> At(std::uint64_t position) {
    if (!loaded_ || position < start_ || position - start_ >= length_) {
      start_ = position - position % kBlockSize;
      const std::int64_t got = source_.ReadAt(start_, block_.All());
      loaded_ = got >= 0;
      failed_ = got < 0;
      length_ = got > 0 ? static_cast<std::size_t>(got) : 0;
      if (position - start_ >= length_) return {};
    }
    return std::span<const std::uint8_t>(block_.All())
        .subspan(static_cast<std::size_t>(position - start_), length_ - static_cast<std::size_t>(position - start_));
  }
  bool Failed() const { return failed_; }

 private:
  const ByteSource& source_;
  Block block_;
  std::uint64_t start_ = 0;
  std::size_t length_ = 0;
  bool loaded_ = false;
  bool failed_ = false;
};

// What one run of the target holds.
struct RunContent {
  bool readable = true;
  bool old = true;
  bool applied = true;
  std::vector<std::uint8_t> shown;  // its first bytes, up to kShownBytes
};

RunContent ReadRun(BlockReader& reader, const Patch& patch, const PatchRun& run) {
  RunContent content;
  const std::span<const std::uint8_t> oldBytes = patch.Old(run);
  const std::span<const std::uint8_t> newBytes = patch.New(run);
  for (std::uint64_t done = 0; done < run.length;) {
    const std::span<const std::uint8_t> here = reader.At(run.offset + done);
    if (here.empty()) {
      content.readable = false;
      return content;
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(here.size(), run.length - done));
    const std::size_t at = static_cast<std::size_t>(done);
    content.old = content.old && std::memcmp(here.data(), oldBytes.data() + at, n) == 0;
    content.applied = content.applied && std::memcmp(here.data(), newBytes.data() + at, n) == 0;
    if (content.shown.size() < kShownBytes) {
      const std::size_t take = std::min(n, kShownBytes - content.shown.size());
      content.shown.insert(content.shown.end(), here.begin(), here.begin() + static_cast<std::ptrdiff_t>(take));
    }
    done += n;
  }
  return content;
}

}  // namespace

TargetCheck CheckTarget(const ByteSource& target, const Patch& patch) {
  BlockReader reader(target);
  TargetCheck check;
  // A patch without runs (of two equal files) holds nothing to write.
  if (patch.Runs().empty()) {
    check.state = TargetState::kAlreadyApplied;
    return check;
  }
  for (const PatchRun& run : patch.Runs()) {
    RunContent content = ReadRun(reader, patch, run);
    if (!content.readable) {
      check.state = TargetState::kReadFailed;
      check.run = &run;
      return check;
    }
    ++check.runs;
    if (content.old) {
      if (check.firstOld == nullptr) check.firstOld = &run;
      continue;
    }
    if (check.run == nullptr) {
      check.run = &run;
      check.found = content.shown;
    }
    if (content.applied) {
      ++check.newRuns;
      continue;
    }
    ++check.neitherRuns;
    if (check.firstNeither == nullptr) {
      check.firstNeither = &run;
      check.neitherFound = std::move(content.shown);
    }
  }
  if (check.run == nullptr) return check;
  const bool allApplied = check.newRuns == check.runs;
  check.state = allApplied ? TargetState::kAlreadyApplied : TargetState::kMismatch;
  if (allApplied) check.run = nullptr, check.found.clear();
  return check;
}

namespace {

// Puts the new bytes of the runs from `next` on that start before the
// block's end in place of their old ones, checking those first; moves
// `next` past the runs that end within the block. False when a run does
// not hold its old bytes.
// `oldBytesOf(run)` gives where a run's old bytes (then its new ones) are.
template <typename OldBytesOf>
bool PatchBlock(std::span<std::uint8_t> block, std::uint64_t position, std::span<const PatchRun> runs,
                const OldBytesOf& oldBytesOf, std::size_t& next) {
  const std::uint64_t end = position + block.size();
  for (std::size_t i = next; i < runs.size() && runs[i].offset < end; ++i) {
    const PatchRun& run = runs[i];
    const std::uint64_t from = std::max(run.offset, position);
    const std::uint64_t to = std::min(run.offset + run.length, end);
    std::uint8_t* here = block.data() + (from - position);
    const std::size_t n = static_cast<std::size_t>(to - from);
    const std::size_t at = static_cast<std::size_t>(from - run.offset);
    const std::uint8_t* oldBytes = oldBytesOf(run);
    if (std::memcmp(here, oldBytes + at, n) != 0) return false;
    std::memcpy(here, oldBytes + run.length + at, n);
    if (to == run.offset + run.length) next = i + 1;
  }
  return true;
}

// Writes a patched block at `position` (with WriteAt when `placed`),
// leaving a hole in the copy wherever the target has one and the block
// holds zeros, piece by piece.
bool PutBlock(const ByteSource& target, ByteSink& sink, std::uint64_t position, std::span<const std::uint8_t> block,
              bool placed) {
  const auto* holes = dynamic_cast<const HoleMap*>(&target);
  if (holes == nullptr) return placed ? sink.WriteAt(position, block) : sink.Write(block);
  constexpr std::size_t kPieceSize = 64 << 10;
  for (std::size_t at = 0; at < block.size(); at += kPieceSize) {
    const std::span<const std::uint8_t> piece = block.subspan(at, std::min(kPieceSize, block.size() - at));
    const bool zeros = piece[0] == 0 && std::memcmp(piece.data(), piece.data() + 1, piece.size() - 1) == 0;
    const std::uint64_t here = position + at;
    bool put;
    if (zeros && holes->HoleAt(here, piece.size())) {
      put = placed ? sink.SkipAt(here, piece.size()) : sink.Skip(piece.size());
    } else {
      put = placed ? sink.WriteAt(here, piece) : sink.Write(piece);
    }
    if (!put) return false;
  }
  return true;
}

}  // namespace

CopyResult CopyPatched(const ByteSource& target, const Patch& patch, ByteSink& sink) {
  Block block;
  const std::span<const PatchRun> runs = patch.Runs();
  std::size_t next = 0;  // the first run that does not end before the block
  std::uint64_t position = 0;
  for (;;) {
    const std::int64_t got = target.ReadAt(position, block.All());
    if (got < 0) return CopyResult::kReadFailed;
    if (got == 0) break;
    const std::span<std::uint8_t> read(block.data(), static_cast<std::size_t>(got));
    const auto oldBytesOf = [&patch](const PatchRun& run) { return patch.Old(run).data(); };
    if (!PatchBlock(read, position, runs, oldBytesOf, next)) return CopyResult::kTargetChanged;
    if (!PutBlock(target, sink, position, read, false)) return CopyResult::kWriteFailed;
    position += read.size();
  }
  return next == runs.size() ? CopyResult::kCopied : CopyResult::kTargetChanged;
}

namespace {

// Which part of a patch read in two parts a copy is for.
enum class Part { kEarlier, kLater };

// Copies the target from `position` on, block by block as the runs of
// each block are read into `live`. The earlier part's copy stops where its
// runs end (`live.end`, once known); the later part's writes each block at
// its place.
CopyResult CopyWhileRead(const ByteSource& target, LiveRuns& live, ByteSink& sink, std::uint64_t position, Part part) {
  Block block;
  std::size_t next = 0;
  std::unique_lock<std::mutex> lock(live.mutex);
  for (;;) {
    live.changed.wait(lock, [&] { return live.abandoned || live.ended || part == Part::kLater; });
    if (live.abandoned) return CopyResult::kGaveUp;
    const std::uint64_t end = part == Part::kLater ? UINT64_MAX : live.end;
    if (position >= end) {
      // The rest is another copy's: every run before it must be here.
      live.changed.wait(lock, [&] { return live.finished || !live.inOrder; });
      if (live.abandoned || !live.inOrder) return CopyResult::kGaveUp;
      const bool all = next == live.count || live.runs[next].offset >= end;
      return all ? CopyResult::kCopied : CopyResult::kTargetChanged;
    }
    lock.unlock();
    // Blocks end on a multiple of their size, as the file's pages do.
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize - position % kBlockSize, end - position));
    const std::int64_t got = target.ReadAt(position, block.All().first(want));
    if (got < 0) return CopyResult::kReadFailed;
    const std::span<std::uint8_t> read(block.data(), static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
    const std::uint64_t blockEnd = position + read.size();
    lock.lock();
    // Runs in order: once one starts at or past the block's end, every run
    // of the block is known.
    live.changed.wait(lock, [&] {
      return live.finished || !live.inOrder ||
             (live.count > 0 && live.runs[live.count - 1].offset >= blockEnd && got > 0);
    });
    if (live.abandoned || !live.inOrder) return CopyResult::kGaveUp;
    const std::span<const PatchRun> runs(live.runs, live.count);
    if (got == 0) return next == runs.size() ? CopyResult::kCopied : CopyResult::kTargetChanged;
    const auto oldBytesOf = [&live](const PatchRun& run) { return live.OldBytes(run); };
    if (!PatchBlock(read, position, runs, oldBytesOf, next)) return CopyResult::kTargetChanged;
    lock.unlock();
    if (!PutBlock(target, sink, position, read, part == Part::kLater)) return CopyResult::kWriteFailed;
    position = blockEnd;
    lock.lock();
  }
}

}  // namespace

CopyResult CopyPatchedWhileRead(const ByteSource& target, LiveRuns& live, ByteSink& sink) {
  return CopyWhileRead(target, live, sink, 0, Part::kEarlier);
}

CopyResult CopyLaterPartWhileRead(const ByteSource& target, LiveRuns& live, ByteSink& sink) {
  std::uint64_t start = 0;
  {
    std::unique_lock<std::mutex> lock(live.mutex);
    live.changed.wait(lock, [&] { return live.abandoned || live.finished || live.count > 0; });
    if (live.abandoned) return CopyResult::kGaveUp;
    if (live.count == 0) return CopyResult::kCopied;  // no later part: nothing of the target is this copy's
    start = live.start;
  }
  return CopyWhileRead(target, live, sink, start, Part::kLater);
}

}  // namespace varomby::apply
