/*
 * Holds back the rows of short runs while an image model is read on another thread, then installs
 * the model and replays the held runs in order before any later call. The constructor starts the
 * read. OnRun holds a run only while the model is not ready and the held bytes stay within the
 * budget. Any other call, or a run that does not fit, goes through Release, which waits for the
 * model. Each held run's offset and size go in held_, and both sides' bytes go back to back in
 * bytes_.
 */
#include "cli/held_rows.h"

#include <chrono>
#include <system_error>
#include <utility>

namespace varomby::cli {

RowsAwaitingModel::RowsAwaitingModel(std::function<ImageModel()> read, std::function<void(ImageModel)> install,
                                     DiffSink& rows, std::size_t heldBytes)
    : install_(std::move(install)), rows_(rows), heldBytes_(heldBytes) {
  // When no thread can be started, the read is deferred. ModelReady then stays false, so runs are
  // held until the budget runs out, and the get in Release runs the read on the calling thread.
  try {
    reading_ = std::async(std::launch::async, read);
  } catch (const std::system_error&) {
    reading_ = std::async(std::launch::deferred, std::move(read));  // read on the first need instead
  }
}

RowsAwaitingModel::~RowsAwaitingModel() {
  // Waits for a read still running; on a deferred read that was never needed, wait runs it here.
  if (reading_.valid()) reading_.wait();
}

bool RowsAwaitingModel::ModelReady() const {
  return reading_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

bool RowsAwaitingModel::Release() {
  if (released_) return true;
  // Set before the get, because a future yields its value only once: a second Release must not
  // reach the get again.
  released_ = true;
  install_(reading_.get());
  bool go = true;
  std::size_t at = 0;
  for (const HeldRun& run : held_) {
    // Each held run owns 2 * size bytes, first side then second. Sizes 3 and 5 take bytes 0–5 and
    // 6–15.
    const std::span<const std::uint8_t> bytes(bytes_.data() + at, 2 * run.size);
    at += 2 * run.size;
    go = rows_.OnRun(run.offset, bytes.first(run.size), bytes.last(run.size));
    if (!go) break;
  }
  held_ = {};
  bytes_ = {};
  return go;
}

bool RowsAwaitingModel::OnRun(std::uint64_t offset, std::span<const std::uint8_t> first,
                              std::span<const std::uint8_t> second) {
  if (!released_) {
    const std::size_t used = bytes_.size() + held_.size() * sizeof(HeldRun);
    // With heldBytes_ 100, 10 used and a HeldRun of 16 bytes, a 30-byte run needs 10 + 60 + 16 =
    // 86 and is held; a 40-byte run would need 106 and forces Release.
    const bool fits = first.size() <= kHeldRunBytes && used + 2 * first.size() + sizeof(HeldRun) <= heldBytes_;
    if (fits && !ModelReady()) {
      held_.push_back({offset, first.size()});
      bytes_.insert(bytes_.end(), first.begin(), first.end());
      bytes_.insert(bytes_.end(), second.begin(), second.end());
      return true;
    }
    if (!Release()) return false;
  }
  return rows_.OnRun(offset, first, second);
}

bool RowsAwaitingModel::OnRunPiece(std::uint64_t runOffset, std::span<const std::uint8_t> first,
                                   std::span<const std::uint8_t> second) {
  if (!Release()) return false;
  return rows_.OnRunPiece(runOffset, first, second);
}

bool RowsAwaitingModel::OnRunEnd(std::uint64_t runOffset, std::uint64_t length) {
  if (!Release()) return false;
  return rows_.OnRunEnd(runOffset, length);
}

}  // namespace varomby::cli
