#pragma once
// Building a patch line by line: each line's run is checked as it comes,
// then the runs are sorted and checked as a whole.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "apply/patch.h"
#include "apply/patch_line.h"
#include "apply/streamed_line.h"

namespace varomby::apply {

// Decodes hexadecimal text (two digits per byte, either case) and appends
// the bytes to `out`; false, with `out` unchanged, for an odd length or a
// character that is not a hexadecimal digit.
bool AppendHexBytes(std::string_view hex, std::vector<std::uint8_t>& out);

// Collects a patch line by line, then sorts and checks the runs as a whole.
class PatchBuilder {
 public:
  // `revert` swaps each run's sides (hex2 becomes the old bytes); every run
  // must end within `targetSize` bytes.
  PatchBuilder(bool revert, std::uint64_t targetSize);
  ~PatchBuilder();
  PatchBuilder(const PatchBuilder&) = delete;
  PatchBuilder& operator=(const PatchBuilder&) = delete;

  // Makes room for the runs of a patch text of `bytes` bytes, so that the
  // store grows without being copied.
  void ExpectPatchSize(std::uint64_t bytes);

  // Adds the run of one line (without its line end). An empty or blank line
  // adds nothing. `readable` bytes from the line's start may be read (the
  // parser reads ahead); with fewer than the line and kLinePadding, the
  // line is copied first.
  std::optional<PatchError> AddLine(std::string_view line, std::uint64_t lineNumber, std::size_t readable = 0);

  // Shares the runs with `live` as they are read (before any line is
  // added). Finish then publishes the whole patch; a builder destroyed
  // without a patch marks `live` abandoned.
  void ShareWith(LiveRuns* live) { live_ = live; }

  // For the builder of a patch's later part, sharing its runs: its first
  // run ends the runs shared by `earlier`, the earlier part's share.
  void FollowShareOf(LiveRuns* earlier) { earlier_ = earlier; }

  // The end of a later part's reading: tells the earlier part's share that
  // it ends here unless a run did and marks the share finished, leaving
  // the runs in place for Append or FinishWith. Until they take the runs,
  // a builder destroyed marks the share abandoned.
  void EndLaterShare();

  // Bytes after a line that the parser may read without copying the line.
  static const std::size_t kLinePadding;

  // A line longer than this is read as it streams (see StreamedLine), not
  // held whole.
  static constexpr std::size_t kMostHeldLineBytes = 8 << 20;

  // A reader for one line too long to hold, with this patch's bounds.
  StreamedLine StartStreamedLine() const;

  // Adds the run of a line read by StartStreamedLine's reader, which has
  // been fed the whole line.
  std::optional<PatchError> AddStreamedLine(StreamedLine& line, std::uint64_t lineNumber);

  // Adds the runs of `later`, read from the lines that follow the first
  // `linesBefore` lines of the patch (its line numbers count from there).
  // Its own store is kept with the patch, as a copy may still read it.
  void Append(PatchBuilder&& later, std::uint64_t linesBefore);

  // Takes the files line of `later` (as for Append); an error when both
  // have one.
  std::optional<PatchError> TakeFilesOf(const PatchBuilder& later, std::uint64_t linesBefore);

  // The runs sorted by offset; an error naming the later line of the first
  // two runs that overlap.
  std::variant<Patch, PatchError> Finish();

  // Finish for the runs of this builder and then `later`'s (as for
  // Append). When both parts are in order, one after the other, the later
  // part's runs are not copied but joined only once asked for.
  std::variant<Patch, PatchError> FinishWith(PatchBuilder&& later, std::uint64_t linesBefore);

 private:
  std::optional<LineError> AddRun(std::string_view line, std::size_t readable, std::uint64_t lineNumber);
  std::optional<LineError> AddFilesLine(const FilesLine& files, std::uint64_t lineNumber);
  Patch WithFiles(Patch patch) const;
  std::optional<LineError> AddFields(const LineFields& fields);
  std::optional<PatchError> Added(std::uint64_t lineNumber, std::size_t bytesBefore);
  std::optional<std::uint64_t> OverlappedByNewest();
  void EndEarlierShare(std::uint64_t end);
  void MakeRoom(std::size_t moreRuns, std::size_t moreBytes);
  void Publish(bool finished);
  static void Abandon(LiveRuns& live);
  void TakeShareOf(PatchBuilder& later);
  static std::optional<PatchError> FindOverlap(std::span<const PatchRun> runs, std::uint64_t linesBefore);

  bool revert_;
  std::uint64_t targetSize_;
  std::optional<FilesLine> files_;
  std::uint64_t filesLine_ = 0;  // the line it came from
  LineParser parser_;
  std::vector<PatchRun> runs_;
  std::vector<std::uint8_t> bytes_;
  LiveRuns* live_ = nullptr;
  LiveRuns* earlier_ = nullptr;
  std::vector<LiveRuns*> laterShares_;  // the shares of appended runs, until the patch takes them
  std::vector<PatchStore> kept_;
  std::size_t published_ = 0;
  bool inOrder_ = true;
  // Runs seen out of order, by offset (run index), to find an overlap as
  // soon as a run is read; empty while they come in order.
  bool sorted_ = true;
  std::map<std::uint64_t, std::size_t> byOffset_;
};

}  // namespace varomby::apply
