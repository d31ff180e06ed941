#pragma once
// A patch: runs of bytes to replace, each with the bytes it expects to find
// (old) and the bytes it puts in their place (new), read from the JSON Lines
// that `varomby-cli --json` writes.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "apply/patch_line.h"

namespace varomby::apply {

// One run: `length` bytes at `offset` (counted from 0). Its old and new
// bytes sit in the patch's byte store; `line` is the patch line it came from.
struct PatchRun {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  // Old bytes at bytesAt, new bytes right after them. The top bits tell
  // the store: 0 for the patch's own, k for its kept store k (see
  // kStoreShift), so that a part read on its own is not copied.
  std::uint64_t bytesAt = 0;
  std::uint64_t line = 0;
};

// Where the store number sits in PatchRun::bytesAt; no store comes near
// 2^56 bytes.
inline constexpr unsigned kStoreShift = 56;

// Runs and the bytes they hold.
struct PatchStore {
  std::vector<PatchRun> runs;
  std::vector<std::uint8_t> bytes;
};

// The runs of a patch's later part, read on their own, in order and
// after every run of the earlier part: they join the patch's runs only
// when these are asked for, which a copy made while the patch was read
// never needs.
struct LaterRuns {
  std::vector<PatchRun> runs;
  std::uint64_t store = 0;        // the kept store of their bytes
  std::uint64_t linesBefore = 0;  // the lines before the part
};

// Runs sorted by offset, none overlapping another, all inside the target.
class Patch {
 public:
  Patch() = default;
  Patch(std::vector<PatchRun> runs, std::vector<std::uint8_t> bytes)
      : runs_(std::move(runs)), bytes_(std::move(bytes)) {}
  // `kept`: stores that a copy made while the patch was read may still use.
  Patch(std::vector<PatchRun> runs, std::vector<std::uint8_t> bytes, std::vector<PatchStore> kept)
      : runs_(std::move(runs)), bytes_(std::move(bytes)), kept_(std::move(kept)) {}
  Patch(std::vector<PatchRun> runs, std::vector<std::uint8_t> bytes, std::vector<PatchStore> kept, LaterRuns later)
      : runs_(std::move(runs)), bytes_(std::move(bytes)), kept_(std::move(kept)), later_(std::make_unique<Later>()) {
    later_->part = std::move(later);
  }

  // The sizes and SHA-256 of the two files the patch was made from, when
  // its files line gives them.
  const std::optional<FilesLine>& Files() const { return files_; }
  void SetFiles(std::optional<FilesLine> files) { files_ = files; }

  std::span<const PatchRun> Runs() const {
    if (later_ != nullptr) std::call_once(later_->joined, [this] { JoinLater(); });
    return runs_;
  }
  bool Empty() const { return runs_.empty() && (later_ == nullptr || Runs().empty()); }
  std::span<const std::uint8_t> Old(const PatchRun& run) const { return Bytes(run.bytesAt, run.length); }
  // (Within a store, so the store number stays.)
  std::span<const std::uint8_t> New(const PatchRun& run) const { return Bytes(run.bytesAt + run.length, run.length); }

 private:
  struct Later {
    std::once_flag joined;
    LaterRuns part;
  };

  std::span<const std::uint8_t> Bytes(std::uint64_t at, std::uint64_t length) const {
    constexpr std::uint64_t kAtMask = (std::uint64_t{1} << kStoreShift) - 1;
    const std::size_t store = static_cast<std::size_t>(at >> kStoreShift);
    const std::vector<std::uint8_t>& bytes = store == 0 ? bytes_ : kept_[store - 1].bytes;
    return std::span<const std::uint8_t>(bytes).subspan(static_cast<std::size_t>(at & kAtMask),
                                                        static_cast<std::size_t>(length));
  }

  void JoinLater() const {
    const LaterRuns& part = later_->part;
    runs_.reserve(runs_.size() + part.runs.size());
    for (PatchRun run : part.runs) {
      run.bytesAt |= part.store << kStoreShift;
      run.line += part.linesBefore;
      runs_.push_back(run);
    }
    later_->part.runs = {};
  }

  mutable std::vector<PatchRun> runs_;  // with the later part's once they are asked for
  std::vector<std::uint8_t> bytes_;
  std::vector<PatchStore> kept_;
  std::unique_ptr<Later> later_;
  std::optional<FilesLine> files_;
};

// Why a patch was refused: the line (counted from 1; 0 when the patch could
// not be read at all) and what is wrong with it.
struct PatchError {
  std::uint64_t line = 0;
  std::string text;
  // The text ends where the target's name belongs ("hex1 is longer than").
  bool namesTarget = false;
  // For a run that overlaps another: the line of that other run, which
  // the text names.
  std::uint64_t overlappedLine = 0;
};

// The error of a run on line `line` that overlaps the run of line `earlier`.
PatchError OverlapError(std::uint64_t line, std::uint64_t earlier);

// The runs of a patch as it is being read, shared with a thread that uses
// them meanwhile. Everything here is read and written with `mutex` held;
// the runs and their bytes stay where they are while it is held.
struct LiveRuns {
  std::mutex mutex;
  std::condition_variable changed;
  const PatchRun* runs = nullptr;
  const std::uint8_t* bytes = nullptr;    // the store the runs' bytesAt count in
  std::vector<const std::uint8_t*> kept;  // the kept stores of appended runs (store 1 on)
  std::size_t count = 0;                  // runs read so far, in the order of their lines
  bool inOrder = true;                    // each of them starts at or after the one before
  bool finished = false;                  // the patch is read: no more runs come
  bool abandoned = false;                 // the patch was refused: the runs are gone
  // A patch read in two parts shares each part's runs on its own: the
  // earlier part's runs stand before `end`, the later part's from `start`
  // (the offset of its first run). `ended` tells that `end` is known.
  bool ended = false;
  std::uint64_t end = UINT64_MAX;
  std::uint64_t start = 0;

  // The old bytes of one of the runs (its new bytes follow them).
  const std::uint8_t* OldBytes(const PatchRun& run) const {
    const std::size_t store = static_cast<std::size_t>(run.bytesAt >> kStoreShift);
    const std::uint64_t at = run.bytesAt & ((std::uint64_t{1} << kStoreShift) - 1);
    return (store == 0 ? bytes : kept[store - 1]) + at;
  }
};

}  // namespace varomby::apply
