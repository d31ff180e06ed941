/*
 * Forwards a comparison's runs to another sink, dropping those inside ignored stretches. Whole
 * runs are checked at once with Covers. A run in pieces is followed across OnRunPiece calls
 * through inRun_, piecesEnd_, coveredEnd_ and passing_, and OnRunEnd resets it. Pieces held back
 * are not stored; they are read again from both sources once the run leaves the covered stretch.
 */
#include "compare/ignored_runs.h"

#include <algorithm>
#include <vector>

namespace varomby {
namespace {

// Bytes read again at a time.
constexpr std::uint64_t kRereadBytes = 64 * 1024;

}  // namespace

bool IgnoredRunsFilter::OnRun(std::uint64_t offset, std::span<const std::uint8_t> first,
                              std::span<const std::uint8_t> second) {
  // A dropped run is counted and returns true, so the comparison goes on.
  if (ignored_.Covers(offset, first.size())) {
    ++dropped_;
    return true;
  }
  return rows_.OnRun(offset, first, second);
}

bool IgnoredRunsFilter::OnRunPiece(std::uint64_t runOffset, std::span<const std::uint8_t> first,
                                   std::span<const std::uint8_t> second) {
  // On a run's first piece, an end equal to runOffset means its start is not covered, so pieces
  // pass from the first one.
  if (!inRun_) {
    inRun_ = true;
    piecesEnd_ = runOffset;
    coveredEnd_ = ignored_.CoveredFrom(runOffset);
    passing_ = coveredEnd_ == runOffset;
  }
  const std::uint64_t end = piecesEnd_ + first.size();
  if (!passing_) {
    // Example: a run at 100 with cover to 150 and 30-byte pieces. The piece ending at 130 is held.
    // The one ending at 160 first passes the 30 held bytes, then itself.
    if (end <= coveredEnd_) {
      piecesEnd_ = end;
      return true;
    }
    passing_ = true;
    // The held bytes go first so rows sees the run's bytes in order. A failure stops the
    // comparison.
    if (!PassHeldBytes(runOffset, piecesEnd_ - runOffset)) return false;
  }
  piecesEnd_ = end;
  return rows_.OnRunPiece(runOffset, first, second);
}

bool IgnoredRunsFilter::OnRunEnd(std::uint64_t runOffset, std::uint64_t length) {
  inRun_ = false;
  // Every piece stayed covered, so rows never saw this run and it counts as dropped.
  if (!passing_) {
    ++dropped_;
    return true;
  }
  return rows_.OnRunEnd(runOffset, length);
}

bool IgnoredRunsFilter::PassHeldBytes(std::uint64_t runOffset, std::uint64_t length) {
  // Buffers are capped at kRereadBytes, so memory does not grow with the held length.
  std::vector<std::uint8_t> first(static_cast<std::size_t>(std::min(length, kRereadBytes)));
  std::vector<std::uint8_t> second(first.size());
  for (std::uint64_t done = 0; done < length;) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(first.size(), length - done));
    const std::uint64_t at = runOffset + done;
    // A short or failed read means the source no longer matches what was compared; status_ names
    // the side.
    if (first_.ReadAt(at, {first.data(), count}) != static_cast<std::int64_t>(count)) {
      status_ = DiffStatus::kFirstChanged;
      return false;
    }
    if (second_.ReadAt(at, {second.data(), count}) != static_cast<std::int64_t>(count)) {
      status_ = DiffStatus::kSecondChanged;
      return false;
    }
    if (!rows_.OnRunPiece(runOffset, {first.data(), count}, {second.data(), count})) return false;
    done += count;
  }
  return true;
}

}  // namespace varomby
