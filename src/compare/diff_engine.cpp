#include "compare/diff_engine.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/growing_bytes.h"

namespace varomby {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the word scans take the lowest-addressed byte from the low bits");

constexpr std::uint64_t kLowBits = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
// Equal stretches are skipped with memcmp (vectorised in the C library)
// in steps of this size before the word scan locates the difference.
constexpr std::size_t kSkipStep = 512;

std::uint64_t LoadWord(const std::uint8_t* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Index of the first byte in [from, n) where a and b differ, or n.
std::size_t FindFirstDifference(const std::uint8_t* a, const std::uint8_t* b, std::size_t from, std::size_t n) {
  std::size_t i = from;
  // Dense differences lie within a word: found before memcmp is called.
  if (n - i >= 8) {
    const std::uint64_t diff = LoadWord(a + i) ^ LoadWord(b + i);
    if (diff != 0) return i + static_cast<std::size_t>(std::countr_zero(diff) / 8);
  }
  while (n - i >= kSkipStep && std::memcmp(a + i, b + i, kSkipStep) == 0) i += kSkipStep;
  for (; n - i >= 8; i += 8) {
    const std::uint64_t diff = LoadWord(a + i) ^ LoadWord(b + i);
    if (diff != 0) return i + static_cast<std::size_t>(std::countr_zero(diff) / 8);
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// Index of the first byte in [from, n) where a and b agree, or n. A zero
// byte of a^b marks agreement; the classic zero-byte test is exact for the
// lowest such byte, which is the one wanted.
std::size_t FindFirstEqual(const std::uint8_t* a, const std::uint8_t* b, std::size_t from, std::size_t n) {
  std::size_t i = from;
  for (; n - i >= 8; i += 8) {
    const std::uint64_t diff = LoadWord(a + i) ^ LoadWord(b + i);
    const std::uint64_t zeroBytes = (diff - kLowBits) & ~diff & kHighBits;
    if (zeroBytes != 0) return i + static_cast<std::size_t>(std::countr_zero(zeroBytes) / 8);
  }
  while (i < n && a[i] != b[i]) ++i;
  return i;
}

// The runs of differing bytes inside one block: [start, end) in order.
using BlockRuns = std::vector<std::pair<std::size_t, std::size_t>>;

void FindRuns(const std::uint8_t* a, const std::uint8_t* b, std::size_t n, BlockRuns& runs) {
  runs.clear();
  for (std::size_t i = FindFirstDifference(a, b, 0, n); i < n; i = FindFirstDifference(a, b, i, n)) {
    const std::size_t end = FindFirstEqual(a, b, i, n);
    runs.emplace_back(i, end);
    i = end;
  }
}

// Walks the blocks and joins runs that cross block boundaries.
class RunWalker {
 public:
  explicit RunWalker(DiffSink& sink) : sink_(sink), inPieces_(sink.TakesRunPieces()) {}

  // Scans one block starting at file offset `base`; false when the sink stopped.
  bool ScanBlock(std::uint64_t base, const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
      if (!carryOpen_) {
        i = FindFirstDifference(a, b, i, n);
        if (i == n) break;
      }
      const std::size_t end = FindFirstEqual(a, b, i, n);
      if (!ContinueRun(base + i, a + i, b + i, end - i, end < n)) return false;
      i = end;
    }
    return true;
  }

  // Delivers the runs that FindRuns found in one block, exactly as
  // ScanBlock would; false when the sink stopped.
  bool DeliverRuns(std::uint64_t base, const std::uint8_t* a, const std::uint8_t* b, std::size_t n,
                   const BlockRuns& runs) {
    // A run open from the block before ends at this block's first byte
    // unless that byte differs too.
    if (carryOpen_ && (runs.empty() || runs.front().first != 0) && !ContinueRun(base, a, b, 0, true)) return false;
    for (const auto& [start, end] : runs) {
      if (!ContinueRun(base + start, a + start, b + start, end - start, end < n)) return false;
    }
    return true;
  }

  // Delivers a run still open after the last block.
  bool Finish() {
    if (!carryOpen_) return true;
    carryOpen_ = false;
    if (inPieces_) return sink_.OnRunEnd(carryOffset_, carryLength_);
    return Deliver(carryOffset_, carryFirst_.Bytes(), carrySecond_.Bytes());
  }

  DiffSummary summary;

 private:
  // Extends or starts the run with `count` differing bytes; `closed` when
  // an equal byte follows inside the block.
  bool ContinueRun(std::uint64_t offset, const std::uint8_t* a, const std::uint8_t* b, std::size_t count, bool closed) {
    if (!carryOpen_ && closed) return Deliver(offset, {a, count}, {b, count});
    if (!carryOpen_) {
      carryOpen_ = true;
      carryOffset_ = offset;
      carryLength_ = 0;
      carryFirst_.Clear();
      carrySecond_.Clear();
      if (inPieces_) ++summary.runs;
    }
    carryLength_ += count;
    if (inPieces_) {
      summary.differing += count;
      if (!sink_.OnRunPiece(carryOffset_, {a, count}, {b, count})) return false;
    } else {
      carryFirst_.Append(a, count);
      carrySecond_.Append(b, count);
    }
    return closed ? Finish() : true;
  }

  bool Deliver(std::uint64_t offset, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
    ++summary.runs;
    summary.differing += first.size();
    return sink_.OnRun(offset, first, second);
  }

  DiffSink& sink_;
  const bool inPieces_;
  bool carryOpen_ = false;
  std::uint64_t carryOffset_ = 0;
  std::uint64_t carryLength_ = 0;
  GrowingBytes carryFirst_;  // the bytes of a run that crosses blocks
  GrowingBytes carrySecond_;
};

bool ReadExactly(const ByteSource& source, std::uint64_t offset, std::span<std::uint8_t> out) {
  return source.ReadAt(offset, out) == static_cast<std::int64_t>(out.size());
}

// A source that still yields a byte at `length` grew while it was read.
bool EndsAt(const ByteSource& source, std::uint64_t length) {
  std::uint8_t probe = 0;
  return source.ReadAt(length, {&probe, 1}) == 0;
}

// The end of a comparison whose every block was compared: the last run
// delivered, unless a source turns out to have changed.
DiffSummary Conclude(const ByteSource& first, const ByteSource& second, std::uint64_t length, RunWalker& walker,
                     DiffSink& sink) {
  const auto ended = [&walker](DiffStatus status) {
    walker.summary.status = status;
    return walker.summary;
  };
  // After the last read: a file written meanwhile, even in place with its
  // length kept, may have been read half old and half new.
  if (!EndsAt(first, length) || !first.Unchanged()) return ended(DiffStatus::kFirstChanged);
  if (!EndsAt(second, length) || !second.Unchanged()) return ended(DiffStatus::kSecondChanged);
  if (!walker.Finish()) return ended(DiffStatus::kStopped);
  sink.OnProgress(length);
  return ended(DiffStatus::kCompleted);
}

}  // namespace

namespace {

// Reads and scans both sides' blocks one after the other on the calling thread.
DiffSummary CompareInTurn(const ByteSource& first, const ByteSource& second, std::uint64_t length, DiffSink& sink,
                          std::size_t blockSize) {
  const std::size_t bufferSize = static_cast<std::size_t>(std::min<std::uint64_t>(blockSize, length));
  std::vector<std::uint8_t> blockA(bufferSize);
  std::vector<std::uint8_t> blockB(bufferSize);
  RunWalker walker(sink);
  auto ended = [&walker](DiffStatus status) {
    walker.summary.status = status;
    return walker.summary;
  };

  for (std::uint64_t done = 0; done < length;) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(bufferSize, length - done));
    if (!ReadExactly(first, done, {blockA.data(), count})) return ended(DiffStatus::kFirstChanged);
    if (!ReadExactly(second, done, {blockB.data(), count})) return ended(DiffStatus::kSecondChanged);
    if (!walker.ScanBlock(done, blockA.data(), blockB.data(), count)) return ended(DiffStatus::kStopped);
    done += count;
    if (done < length && !sink.OnProgress(done)) return ended(DiffStatus::kStopped);
  }
  return Conclude(first, second, length, walker, sink);
}

// One block of both sides, read and scanned for its runs.
struct ScannedBlock {
  std::vector<std::uint8_t> a;
  std::vector<std::uint8_t> b;
  BlockRuns runs;
  std::size_t count = 0;  // bytes of the block
  // Reads block `index` and finds its runs; the status of a side that
  // could not give all of its bytes, else kCompleted.
  DiffStatus Scan(const ByteSource& first, const ByteSource& second, std::uint64_t length, std::size_t blockSize,
                  std::uint64_t index) {
    const std::uint64_t offset = index * blockSize;
    count = static_cast<std::size_t>(std::min<std::uint64_t>(blockSize, length - offset));
    if (!ReadExactly(first, offset, {a.data(), count})) return DiffStatus::kFirstChanged;
    if (!ReadExactly(second, offset, {b.data(), count})) return DiffStatus::kSecondChanged;
    FindRuns(a.data(), b.data(), count, runs);
    return DiffStatus::kCompleted;
  }
};

// Blocks read and scanned ahead on a thread of their own, into a ring of
// slots, while the calling thread scans blocks too and delivers every
// block's runs in order: the two files are read and compared on two cores.
// Each block is scanned once, by whichever thread claims it first. The
// calling thread waits for a block the helper is scanning only briefly:
// on a busy machine the helper may not run for many milliseconds, and the
// block is then scanned again by the calling thread rather than waited for.
class BlocksAhead {
 public:
  BlocksAhead(const ByteSource& first, const ByteSource& second, std::uint64_t length, std::size_t blockSize)
      : first_(first),
        second_(second),
        length_(length),
        blockSize_(blockSize),
        blocks_(length / blockSize + (length % blockSize != 0 ? 1 : 0)) {
    for (Slot& slot : slots_) {
      slot.block.a.resize(blockSize);
      slot.block.b.resize(blockSize);
    }
    helper_ = std::thread([this] { ScanAhead(); });
  }
  BlocksAhead(const BlocksAhead&) = delete;
  BlocksAhead& operator=(const BlocksAhead&) = delete;
  ~BlocksAhead() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
    helper_.join();
  }

  // Block `index` (the next in order) as the helper scanned it, with the
  // status of its reading in `status`; nothing when the calling thread is
  // to scan it itself. The block stays the caller's until Done(index).
  const ScannedBlock* Take(std::uint64_t index, DiffStatus& status) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (nextClaim_ == index) {
      ++nextClaim_;  // not claimed by the helper: the caller's own
      return nullptr;
    }
    Slot& slot = SlotOf(index);
    if (slot.state == SlotState::kScanning) {
      changed_.wait_for(lock, kPatience, [&] { return slot.state != SlotState::kScanning; });
    }
    if (slot.state == SlotState::kScanning) {
      slot.state = SlotState::kAbandoned;
      return nullptr;
    }
    status = slot.status;
    return &slot.block;
  }

  // The caller is done with block `index`: its slot may take a later block.
  void Done(std::uint64_t index) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      consumed_ = index + 1;
    }
    changed_.notify_all();
  }

 private:
  static constexpr std::size_t kSlots = 4;
  static constexpr std::chrono::microseconds kPatience{250};
  enum class SlotState { kScanning, kReady, kAbandoned };
  struct Slot {
    ScannedBlock block;
    SlotState state = SlotState::kReady;
    DiffStatus status = DiffStatus::kCompleted;
  };

  Slot& SlotOf(std::uint64_t index) { return slots_[index % kSlots]; }

  void ScanAhead() {
    for (;;) {
      std::uint64_t index = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || nextClaim_ >= blocks_ || nextClaim_ < consumed_ + kSlots; });
        if (stopped_ || nextClaim_ >= blocks_) return;
        index = nextClaim_++;
        SlotOf(index).state = SlotState::kScanning;
      }
      Slot& slot = SlotOf(index);
      const DiffStatus status = slot.block.Scan(first_, second_, length_, blockSize_, index);
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (slot.state == SlotState::kScanning) {
          slot.state = SlotState::kReady;
          slot.status = status;
        }
      }
      changed_.notify_all();
      if (status != DiffStatus::kCompleted) return;  // the comparison ends at this block at the latest
    }
  }

  const ByteSource& first_;
  const ByteSource& second_;
  const std::uint64_t length_;
  const std::size_t blockSize_;
  const std::uint64_t blocks_;
  std::array<Slot, kSlots> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t nextClaim_ = 0;  // the first block neither thread has claimed
  std::uint64_t consumed_ = 0;   // blocks the caller is done with
  bool stopped_ = false;
  std::thread helper_;  // last: started once everything it reads is set up
};

// Below this many blocks a second thread costs more than it saves.
constexpr std::uint64_t kLeastBlocksForTwoThreads = 4;

}  // namespace

DiffSummary CompareSources(const ByteSource& first, const ByteSource& second, std::uint64_t length, DiffSink& sink,
                           std::size_t blockSize) {
  blockSize = std::max<std::size_t>(blockSize, 1);
  if (length / blockSize < kLeastBlocksForTwoThreads) return CompareInTurn(first, second, length, sink, blockSize);
  std::optional<BlocksAhead> ahead;
  try {
    ahead.emplace(first, second, length, blockSize);
  } catch (const std::system_error&) {
    return CompareInTurn(first, second, length, sink, blockSize);  // no second thread
  }
  RunWalker walker(sink);
  auto ended = [&walker](DiffStatus status) {
    walker.summary.status = status;
    return walker.summary;
  };
  ScannedBlock own;
  own.a.resize(blockSize);
  own.b.resize(blockSize);
  for (std::uint64_t index = 0, done = 0; done < length; ++index) {
    DiffStatus status = DiffStatus::kCompleted;
    const ScannedBlock* block = ahead->Take(index, status);
    if (block == nullptr) {
      status = own.Scan(first, second, length, blockSize, index);
      block = &own;
    }
    if (status != DiffStatus::kCompleted) return ended(status);
    const bool delivered = walker.DeliverRuns(done, block->a.data(), block->b.data(), block->count, block->runs);
    done += block->count;
    ahead->Done(index);  // the block's bytes are not looked at again
    if (!delivered) return ended(DiffStatus::kStopped);
    if (done < length && !sink.OnProgress(done)) return ended(DiffStatus::kStopped);
  }
  ahead.reset();  // the helper has nothing left to read
  return Conclude(first, second, length, walker, sink);
}

namespace {

// The first side's blocks, read and observed on a thread of their own into
// a ring of slots, each taken by the comparison in order and then given back.
class ReadAhead {
 public:
  ReadAhead(const ByteSource& source, BlockObserver& observer, std::uint64_t length, std::size_t blockSize)
      : source_(source), observer_(observer), length_(length), blockSize_(blockSize) {
    for (Slot& slot : slots_) slot.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(blockSize, length)));
    reader_ = std::thread([this] { ReadAll(); });
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
    reader_.join();
  }

  // Block `index`'s bytes, once read and observed; nothing when the source
  // could not give them all.
  const std::vector<std::uint8_t>* Take(std::uint64_t index) {
    Slot& slot = slots_[index % kSlots];
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return failed_ || (slot.full && slot.index == index); });
    if (slot.full && slot.index == index) return &slot.bytes;
    return nullptr;
  }

  // Gives block `index`'s slot back for a later block.
  void Release(std::uint64_t index) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      slots_[index % kSlots].full = false;
    }
    changed_.notify_all();
  }

 private:
  static constexpr std::size_t kSlots = 4;
  struct Slot {
    std::vector<std::uint8_t> bytes;
    std::uint64_t index = 0;
    bool full = false;
  };

  void ReadAll() {
    std::uint64_t index = 0;
    for (std::uint64_t done = 0; done < length_; done += blockSize_, ++index) {
      Slot& slot = slots_[index % kSlots];
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || !slot.full; });
        if (stopped_) return;
      }
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(blockSize_, length_ - done));
      slot.bytes.resize(count);
      const bool read = ReadExactly(source_, done, slot.bytes);
      if (read) observer_.OnBlock(slot.bytes);
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        slot.index = index;
        slot.full = read;
        failed_ = !read;
      }
      changed_.notify_all();
      if (!read) return;
    }
  }

  const ByteSource& source_;
  BlockObserver& observer_;
  const std::uint64_t length_;
  const std::size_t blockSize_;
  std::array<Slot, kSlots> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopped_ = false;
  bool failed_ = false;
  std::thread reader_;  // last: started once everything it reads is set up
};

}  // namespace

DiffSummary CompareSourcesObserved(const ByteSource& first, const ByteSource& second, std::uint64_t length,
                                   DiffSink& sink, BlockObserver& firstObserver, BlockObserver& secondObserver,
                                   std::size_t blockSize) {
  blockSize = std::max<std::size_t>(blockSize, 1);
  std::vector<std::uint8_t> blockB(static_cast<std::size_t>(std::min<std::uint64_t>(blockSize, length)));
  RunWalker walker(sink);
  auto ended = [&walker](DiffStatus status) {
    walker.summary.status = status;
    return walker.summary;
  };
  {
    std::optional<ReadAhead> ahead;
    try {
      ahead.emplace(first, firstObserver, length, blockSize);
    } catch (const std::system_error&) {
      // No thread: both sides are read and observed here, one after the other.
    }
    std::vector<std::uint8_t> blockA(ahead ? 0 : blockB.size());
    std::uint64_t index = 0;
    for (std::uint64_t done = 0; done < length; ++index) {
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(blockB.size(), length - done));
      if (!ReadExactly(second, done, {blockB.data(), count})) return ended(DiffStatus::kSecondChanged);
      secondObserver.OnBlock({blockB.data(), count});
      const std::uint8_t* a = blockA.data();
      if (ahead) {
        const std::vector<std::uint8_t>* taken = ahead->Take(index);
        if (taken == nullptr) return ended(DiffStatus::kFirstChanged);
        a = taken->data();
      } else {
        if (!ReadExactly(first, done, {blockA.data(), count})) return ended(DiffStatus::kFirstChanged);
        firstObserver.OnBlock({blockA.data(), count});
      }
      const bool scanned = walker.ScanBlock(done, a, blockB.data(), count);
      if (ahead) ahead->Release(index);
      if (!scanned) return ended(DiffStatus::kStopped);
      done += count;
      if (done < length && !sink.OnProgress(done)) return ended(DiffStatus::kStopped);
    }
  }
  return Conclude(first, second, length, walker, sink);
}

}  // namespace varomby
