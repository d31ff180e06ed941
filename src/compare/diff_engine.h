#pragma once
// The streaming comparison of two byte sources of one measured length.
// Both are read once, front to back, in blocks; memory stays at a few
// blocks plus the bytes of one run that crosses a block boundary (none for
// a sink that takes such runs in pieces).
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/byte_source.h"

namespace varomby {

// Receives the runs of differing bytes in increasing order of offset.
class DiffSink {
 public:
  virtual ~DiffSink() = default;
  // One maximal run: its 0-based offset and the bytes of both sides (equal
  // lengths, never empty). Returns false to stop the comparison.
  virtual bool OnRun(std::uint64_t offset, std::span<const std::uint8_t> first,
                     std::span<const std::uint8_t> second) = 0;
  // Called after each block with the number of bytes compared so far.
  // Returns false to stop the comparison.
  virtual bool OnProgress(std::uint64_t /*done*/) { return true; }

  // A run that crosses a block boundary is joined by the engine and handed
  // whole to OnRun, which holds all of its bytes however long it is. A sink
  // that returns true here takes such a run in pieces instead: each piece
  // goes to OnRunPiece as soon as it is read (the run's offset, the piece's
  // bytes of both sides), then OnRunEnd closes the run. OnRun then sees
  // only the runs that lie within one block. Each returns false to stop.
  virtual bool TakesRunPieces() const { return false; }
  virtual bool OnRunPiece(std::uint64_t /*runOffset*/, std::span<const std::uint8_t> /*first*/,
                          std::span<const std::uint8_t> /*second*/) {
    return true;
  }
  virtual bool OnRunEnd(std::uint64_t /*runOffset*/, std::uint64_t /*length*/) { return true; }
};

enum class DiffStatus {
  kCompleted,      // every byte compared, every run delivered
  kStopped,        // the sink asked to stop
  kFirstChanged,   // the first source held fewer or more bytes than measured, failed to read or was written
  kSecondChanged,  // the same for the second source
};

struct DiffSummary {
  DiffStatus status = DiffStatus::kCompleted;
  std::uint64_t runs = 0;       // runs delivered (taken in pieces: begun)
  std::uint64_t differing = 0;  // bytes in the delivered runs (and pieces)
};

// Sees every byte of one side, in order, as the comparison reads it.
class BlockObserver {
 public:
  virtual ~BlockObserver() = default;
  virtual void OnBlock(std::span<const std::uint8_t> bytes) = 0;
};

// Both blocks stay in the processor's cache between the read that copies
// them in and the scan that compares them: larger blocks are compared from
// memory, which cost the sparse comparison a fifth of its time.
inline constexpr std::size_t kDefaultDiffBlockSize = 256 * 1024;

// Compares `length` bytes of both sources and hands each run to `sink`.
// A source that ends early, reads with an error or still has bytes at
// `length` ends the comparison with the matching *Changed status; a run
// still open at that point is not delivered. Blocks are read and scanned
// on the calling thread and, a few blocks ahead, on a thread of its own
// (the sources are read from both at once); the sink is called from the
// calling thread only, in order of offset.
DiffSummary CompareSources(const ByteSource& first, const ByteSource& second, std::uint64_t length, DiffSink& sink,
                           std::size_t blockSize = kDefaultDiffBlockSize);

// CompareSources that also hands each side's bytes, in order, to its
// observer, so that work on every byte of both files (a hash) rides on the
// comparison's one read. The first side is read and observed on a thread
// of its own, a few blocks ahead, the second on the calling thread before
// its block is compared: two costly observers run on two cores, the
// comparison hidden behind them. The sink is called from the calling
// thread only. Observers have seen all of both files only when the
// comparison completes.
DiffSummary CompareSourcesObserved(const ByteSource& first, const ByteSource& second, std::uint64_t length,
                                   DiffSink& sink, BlockObserver& firstObserver, BlockObserver& secondObserver,
                                   std::size_t blockSize = kDefaultDiffBlockSize);

}  // namespace varomby
