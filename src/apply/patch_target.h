#pragma once
// Checking a target against a patch and writing its patched copy, streamed
// in blocks so that memory does not grow with the target.
#include <cstdint>
#include <span>
#include <vector>

#include "apply/patch.h"
#include "common/byte_source.h"

namespace varomby::apply {

// What the target holds where the patch's runs are.
enum class TargetState {
  kApplies,         // every run's old bytes
  kAlreadyApplied,  // every run's new bytes (so also for a patch without runs)
  kMismatch,        // anything else
  kReadFailed,      // the target could not be read (or ended early)
};

// How many bytes of a run a mismatch shows.
inline constexpr std::size_t kShownBytes = 16;

struct TargetCheck {
  TargetState state = TargetState::kApplies;
  // For a mismatch: the first run, by offset, that does not hold its old
  // bytes, and up to kShownBytes of what it holds.
  const PatchRun* run = nullptr;
  std::vector<std::uint8_t> found;
  // How far the target got: of all runs, those that hold their new bytes
  // and those that match neither side; the first, by offset, that holds
  // its old bytes and the first that matches neither side, with up to
  // kShownBytes of what it holds.
  std::uint64_t runs = 0;
  std::uint64_t newRuns = 0;
  std::uint64_t neitherRuns = 0;
  const PatchRun* firstOld = nullptr;
  const PatchRun* firstNeither = nullptr;
  std::vector<std::uint8_t> neitherFound;
};

// Reads the runs' bytes of `target` (only the blocks that hold runs) and
// tells whether the patch applies and what each run holds.
TargetCheck CheckTarget(const ByteSource& target, const Patch& patch);

// Where a patched copy goes.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all of `bytes`; false on failure.
  virtual bool Write(std::span<const std::uint8_t> bytes) = 0;
  // Writes all of `bytes` at `position`, whatever was written before; false
  // on failure or where that is not possible. Safe beside Write on another
  // thread when the two write different bytes.
  virtual bool WriteAt(std::uint64_t position, std::span<const std::uint8_t> bytes) {
    static_cast<void>(position), static_cast<void>(bytes);
    return false;
  }
  // Leaves the next `count` bytes a hole (as Write of zeros would read
  // back); false on failure.
  virtual bool Skip(std::uint64_t count) { return Write(std::vector<std::uint8_t>(count)); }
  // The same at `position`, as WriteAt.
  virtual bool SkipAt(std::uint64_t position, std::uint64_t count) {
    return WriteAt(position, std::vector<std::uint8_t>(count));
  }
};

// A target that can tell where it holds holes: the bytes a patched copy
// reads as zeros there are left holes in the copy too.
class HoleMap {
 public:
  virtual ~HoleMap() = default;
  virtual bool HoleAt(std::uint64_t offset, std::uint64_t length) const = 0;
};

enum class CopyResult { kCopied, kReadFailed, kTargetChanged, kWriteFailed, kGaveUp };

// Copies `target` from start to end into `sink`, with every run's new bytes
// in place of its old ones. The old bytes are checked again as they pass,
// so only checked bytes are replaced: a run that no longer holds them, or a
// target that now ends before a run, gives kTargetChanged.
CopyResult CopyPatched(const ByteSource& target, const Patch& patch, ByteSink& sink);

// CopyPatched while another thread still reads the patch into `live`:
// each block waits until its runs are read. Stops where the runs shared
// in `live` end (live.end) when the patch is read in two parts. kGaveUp
// when the patch was refused or its runs are out of order (the copy must
// then wait for the whole patch). kCopied only when every run held its old
// bytes.
CopyResult CopyPatchedWhileRead(const ByteSource& target, LiveRuns& live, ByteSink& sink);

// The same for the later part of a patch read in two parts (see ReadPatch):
// copies the target from the part's first run on, with WriteAt, while
// CopyPatchedWhileRead copies what lies before. kCopied without writing
// anything when no later part comes.
CopyResult CopyLaterPartWhileRead(const ByteSource& target, LiveRuns& live, ByteSink& sink);

}  // namespace varomby::apply
