#pragma once
// A comparison's runs without those whose every byte lies in ignored
// places (a reproducible-build check's timestamps, checksums, ...).
#include <cstdint>
#include <span>

#include "common/byte_source.h"
#include "compare/diff_engine.h"
#include "image/noise_places.h"

namespace varomby {

// Passes each run to `rows` unless `ignored` covers it whole; a run only
// partly covered passes whole. A run that comes in pieces is held back
// while its pieces stay inside the stretch that holds its start; once one
// reaches past it, the bytes held back are read again from the compared
// sources and passed on first, so that memory stays bounded.
class IgnoredRunsFilter final : public DiffSink {
 public:
  IgnoredRunsFilter(const IgnoredStretches& ignored, DiffSink& rows, const ByteSource& first, const ByteSource& second)
      : ignored_(ignored), rows_(rows), first_(first), second_(second) {}

  bool OnRun(std::uint64_t offset, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) override;
  bool OnProgress(std::uint64_t done) override { return rows_.OnProgress(done); }
  bool TakesRunPieces() const override { return rows_.TakesRunPieces(); }
  bool OnRunPiece(std::uint64_t runOffset, std::span<const std::uint8_t> first,
                  std::span<const std::uint8_t> second) override;
  bool OnRunEnd(std::uint64_t runOffset, std::uint64_t length) override;

  // Runs left out.
  std::uint64_t Dropped() const { return dropped_; }
  // kFirstChanged or kSecondChanged when the bytes held back could not be
  // read again from that source (the comparison then stopped); else kCompleted.
  DiffStatus Status() const { return status_; }

 private:
  // Reads the run's first `length` bytes again and hands them to `rows`.
  bool PassHeldBytes(std::uint64_t runOffset, std::uint64_t length);

  const IgnoredStretches& ignored_;
  DiffSink& rows_;
  const ByteSource& first_;
  const ByteSource& second_;
  std::uint64_t dropped_ = 0;
  DiffStatus status_ = DiffStatus::kCompleted;
  // The run whose pieces are coming: whether one is, where its pieces end
  // so far, where the stretch that holds its start ends, and whether its
  // pieces go on to `rows` (false while they are held back).
  bool inRun_ = false;
  std::uint64_t piecesEnd_ = 0;
  std::uint64_t coveredEnd_ = 0;
  bool passing_ = false;
};

}  // namespace varomby
