/*
 * Sits between the comparison and the row writer, so that reading the model and comparing overlap.
 * The constructor starts the read. OnRun packs each run into held_ while the model is not ready
 * and there is room. The first run that cannot be held, any run piece or run end, or Finish calls
 * Release, which installs the model and replays the held runs to rows_ in their order. After that
 * every call passes straight through. The destructor waits on the future, so the read never
 * outlives the sink.
 */
#include "cli/rows_awaiting_model.h"

#include <chrono>
#include <system_error>
#include <utility>

namespace varomby::cli {

RowsAwaitingModel::RowsAwaitingModel(std::function<ImageModel()> read, std::function<void(ImageModel)> install,
                                     DiffSink& rows, std::size_t heldBytes)
    : install_(std::move(install)), rows_(rows), heldBytes_(heldBytes) {
  try {
    // std::async with launch::async throws std::system_error when no thread can be started; a
    // deferred future then runs `read` inside reading_.get() in Release.
    reading_ = std::async(std::launch::async, read);
  } catch (const std::system_error&) {
    reading_ = std::async(std::launch::deferred, std::move(read));  // read on the first need instead
  }
}

RowsAwaitingModel::~RowsAwaitingModel() {
  if (reading_.valid()) reading_.wait();
}

bool RowsAwaitingModel::ModelReady() const {
  // A deferred future reports deferred, never ready, so with no thread every run is held until the
  // store fills or Finish is called.
  return reading_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

namespace {

// Seven bits a byte, low group first, with the top bit set on every byte but the last: 300 (0x12C)
// becomes 0xAC 0x02.
void PutNumber(std::vector<std::uint8_t>& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

// The number PutNumber wrote at `at`, which moves past it.
std::uint64_t TakeNumber(const std::vector<std::uint8_t>& in, std::size_t& at) {
  std::uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    const std::uint8_t byte = in[at++];
    value |= std::uint64_t{byte & 0x7Fu} << shift;
    if (byte < 0x80) return value;
  }
}

// The most bytes PutNumber writes for a 64-bit number.
constexpr std::size_t kMostNumberBytes = 10;

}  // namespace

bool RowsAwaitingModel::Release() {
  if (released_) return true;
  // Set before install_ and get(), which a future allows only once, so a later call (Finish after
  // a run already released) returns true without installing again.
  released_ = true;
  install_(reading_.get());
  bool go = true;
  std::uint64_t end = 0;
  for (std::size_t at = 0; go && at < held_.size();) {
    // Offsets are held as the distance from the end of the run before: runs at 100 (3 bytes) and
    // 110 store 100 and 7, and adding them back gives 110.
    const std::uint64_t offset = end + TakeNumber(held_, at);
    const auto size = static_cast<std::size_t>(TakeNumber(held_, at));
    // Both sides are stored back to back, `size` bytes each, so one span covers them and
    // first/last split it.
    const std::span<const std::uint8_t> bytes(held_.data() + at, 2 * size);
    at += 2 * size;
    end = offset + size;
    go = rows_.OnRun(offset, bytes.first(size), bytes.last(size));
  }
  // Assigning an empty vector gives back the reserved store, which clear() would keep.
  held_ = {};
  return go;
}

bool RowsAwaitingModel::OnRun(std::uint64_t offset, std::span<const std::uint8_t> first,
                              std::span<const std::uint8_t> second) {
  if (!released_) {
    // The worst case this run takes: two numbers of up to 10 bytes each, plus both sides; a
    // 100-byte run needs room for 220.
    const std::size_t most = 2 * kMostNumberBytes + 2 * first.size();
    const bool fits = first.size() <= kHeldRunBytes && held_.size() + most <= heldBytes_;
    if (fits && !ModelReady()) {
      // All the room at once: pages are touched only as rows fill them,
      // and the store is never copied to grow.
      if (held_.capacity() == 0) held_.reserve(heldBytes_);
      PutNumber(held_, offset - heldEnd_);
      PutNumber(held_, first.size());
      held_.insert(held_.end(), first.begin(), first.end());
      held_.insert(held_.end(), second.begin(), second.end());
      heldEnd_ = offset + first.size();
      return true;
    }
    // A run that cannot be held releases the held ones first, so it reaches rows_ after them.
    if (!Release()) return false;
  }
  return rows_.OnRun(offset, first, second);
}

bool RowsAwaitingModel::OnRunPiece(std::uint64_t runOffset, std::span<const std::uint8_t> first,
                                   std::span<const std::uint8_t> second) {
  // Pieces are never held; releasing first keeps them after the held runs.
  if (!Release()) return false;
  return rows_.OnRunPiece(runOffset, first, second);
}

bool RowsAwaitingModel::OnRunEnd(std::uint64_t runOffset, std::uint64_t length) {
  if (!Release()) return false;
  return rows_.OnRunEnd(runOffset, length);
}

}  // namespace varomby::cli
