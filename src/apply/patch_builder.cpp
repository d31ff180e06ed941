#include "apply/patch_builder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "apply/patch_line.h"
#include "common/hex_digits.h"
#include "common/memory_advice.h"

namespace varomby::apply {
namespace {

bool IsBlank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

std::string BytesText(std::uint64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

}  // namespace

bool AppendHexBytes(std::string_view hex, std::vector<std::uint8_t>& out) {
  if (hex.size() % 2 != 0) return false;
  const std::size_t start = out.size();
  out.resize(start + hex.size() / 2);
  std::uint8_t* to = out.data() + start;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const std::uint8_t high = kHexDigitValues[static_cast<unsigned char>(hex[i])];
    const std::uint8_t low = kHexDigitValues[static_cast<unsigned char>(hex[i + 1])];
    if (high > 15 || low > 15) {
      out.resize(start);
      return false;
    }
    *to++ = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

PatchBuilder::PatchBuilder(bool revert, std::uint64_t targetSize) : revert_(revert), targetSize_(targetSize) {}

PatchBuilder::~PatchBuilder() {
  // Refused: the runs go with the builder, so whoever shares them stops
  // before they are freed.
  if (live_ != nullptr) Abandon(*live_);
  for (LiveRuns* share : laterShares_) Abandon(*share);
}

void PatchBuilder::Abandon(LiveRuns& live) {
  {
    const std::lock_guard<std::mutex> lock(live.mutex);
    live.abandoned = true;
    live.finished = true;
  }
  live.changed.notify_all();
}

void PatchBuilder::MakeRoom(std::size_t moreRuns, std::size_t moreBytes) {
  // Growing the store moves it, which must not happen while it is being read.
  if (runs_.capacity() - runs_.size() >= moreRuns && bytes_.capacity() - bytes_.size() >= moreBytes) return;
  std::unique_lock<std::mutex> lock;
  if (live_ != nullptr) lock = std::unique_lock<std::mutex>(live_->mutex);
  if (runs_.capacity() - runs_.size() < moreRuns) {
    runs_.reserve(std::max({runs_.capacity() * 2, runs_.size() + moreRuns, std::size_t{1} << 12}));
  }
  if (bytes_.capacity() - bytes_.size() < moreBytes) {
    bytes_.reserve(std::max(bytes_.capacity() * 2, bytes_.size() + moreBytes));
  }
  if (live_ == nullptr) return;
  live_->runs = runs_.data();
  live_->bytes = bytes_.data();
}

void PatchBuilder::Publish(bool finished) {
  {
    const std::lock_guard<std::mutex> lock(live_->mutex);
    live_->runs = runs_.data();
    live_->bytes = bytes_.data();
    live_->count = runs_.size();
    live_->inOrder = inOrder_;
    live_->finished = finished;
  }
  live_->changed.notify_all();
  published_ = runs_.size();
}

const std::size_t PatchBuilder::kLinePadding = LineParser::kPadding;

void PatchBuilder::ExpectPatchSize(std::uint64_t bytes) {
  // A line of `varomby-cli --json` takes some 100 bytes besides its hex
  // digits, which give half their number in bytes. Only address space is
  // set aside: pages are touched as runs arrive.
  // Larger patches grow the store as they go.
  constexpr std::uint64_t kLineBytes = 100;
  constexpr std::uint64_t kMostRuns = 1 << 23;
  constexpr std::uint64_t kMostBytes = 1 << 28;
  try {
    runs_.reserve(static_cast<std::size_t>(std::min(bytes / kLineBytes, kMostRuns)));
    bytes_.reserve(static_cast<std::size_t>(std::min(bytes / 2, kMostBytes)));
  } catch (const std::bad_alloc&) {
    return;  // only a hint: the store then grows as runs arrive
  }
  AdviseLargePages(runs_.data(), runs_.capacity() * sizeof(PatchRun));
  AdviseLargePages(bytes_.data(), bytes_.capacity());
}

PatchError OverlapError(std::uint64_t line, std::uint64_t earlier) {
  return PatchError{line, "overlaps the run of line " + std::to_string(earlier), false, earlier};
}

namespace {

// hex1 and hex2 of a run hold at most two digits for each byte of the target.
std::uint64_t MostHexDigits(std::uint64_t targetSize) {
  return targetSize > UINT64_MAX / 2 ? UINT64_MAX : targetSize * 2;
}

}  // namespace

StreamedLine PatchBuilder::StartStreamedLine() const {
  // Whatever a line carries besides its run (its text, its instructions,
  // its context) grows with the run, which fits in the target: a line
  // longer than this bound is no line of a patch for it.
  constexpr std::uint64_t kLineBytesPerTargetByte = 64;
  constexpr std::uint64_t kLineBytesBeyond = 64 << 20;
  const std::uint64_t mostLineBytes = targetSize_ > (UINT64_MAX - kLineBytesBeyond) / kLineBytesPerTargetByte
                                          ? UINT64_MAX
                                          : targetSize_ * kLineBytesPerTargetByte + kLineBytesBeyond;
  return StreamedLine(MostHexDigits(targetSize_), mostLineBytes);
}

std::optional<PatchError> PatchBuilder::AddStreamedLine(StreamedLine& line, std::uint64_t lineNumber) {
  if (line.Blank()) return std::nullopt;
  std::variant<LineFields, LineError> read = line.End();
  if (auto* error = std::get_if<LineError>(&read)) return PatchError{lineNumber, error->text, error->namesTarget};
  const LineFields& fields = std::get<LineFields>(read);
  if (live_ != nullptr) MakeRoom(1, fields.hex1.size() / 2 + fields.hex2.size() / 2 + 1);
  const std::size_t bytesBefore = bytes_.size();
  if (std::optional<LineError> error = AddFields(fields)) {
    return PatchError{lineNumber, std::move(error->text), error->namesTarget};
  }
  return Added(lineNumber, bytesBefore);
}

std::optional<std::uint64_t> PatchBuilder::OverlappedByNewest() {
  const std::size_t newest = runs_.size() - 1;
  const PatchRun& run = runs_[newest];
  // Ends cannot overflow: every run ends within the target.
  if (sorted_ && newest > 0 && runs_[newest - 1].offset > run.offset) {
    sorted_ = false;
    for (std::size_t i = 0; i < newest; ++i) byOffset_.emplace(runs_[i].offset, i);
  }
  if (sorted_) {
    if (newest > 0 && run.offset < runs_[newest - 1].offset + runs_[newest - 1].length) return runs_[newest - 1].line;
    return std::nullopt;
  }
  auto after = byOffset_.lower_bound(run.offset);
  if (after != byOffset_.begin()) {
    const PatchRun& before = runs_[std::prev(after)->second];
    if (run.offset < before.offset + before.length) return before.line;
  }
  if (after != byOffset_.end() && runs_[after->second].offset < run.offset + run.length) {
    return runs_[after->second].line;
  }
  byOffset_.emplace(run.offset, newest);
  return std::nullopt;
}

std::optional<PatchError> PatchBuilder::AddLine(std::string_view line, std::uint64_t lineNumber, std::size_t readable) {
  if (IsBlank(line)) return std::nullopt;
  // A line's run takes at most half its bytes (two digits a byte).
  if (live_ != nullptr) MakeRoom(1, line.size() / 2 + 1);
  const std::size_t bytesBefore = bytes_.size();
  const std::size_t runsBefore = runs_.size();
  if (std::optional<LineError> error = AddRun(line, readable, lineNumber)) {
    return PatchError{lineNumber, std::move(error->text), error->namesTarget};
  }
  if (runs_.size() == runsBefore) return std::nullopt;  // the files line
  return Added(lineNumber, bytesBefore);
}

std::optional<PatchError> PatchBuilder::Added(std::uint64_t lineNumber, std::size_t bytesBefore) {
  runs_.back().line = lineNumber;
  // Repeated or overlapping runs are refused as soon as they are read,
  // before an endless patch of them fills the memory.
  if (const std::optional<std::uint64_t> earlier = OverlappedByNewest()) {
    runs_.pop_back();
    bytes_.resize(bytesBefore);
    return OverlapError(lineNumber, *earlier);
  }
  if (earlier_ != nullptr) EndEarlierShare(runs_.back().offset);
  if (live_ == nullptr) return std::nullopt;
  // Lines come in order, so runs stay sorted while offsets do not fall.
  const bool wasInOrder = inOrder_;
  inOrder_ = inOrder_ && (runs_.size() < 2 || runs_[runs_.size() - 2].offset <= runs_.back().offset);
  constexpr std::size_t kPublishEvery = 1 << 10;
  if (runs_.size() - published_ >= kPublishEvery || inOrder_ != wasInOrder) Publish(false);
  return std::nullopt;
}

std::optional<LineError> PatchBuilder::AddRun(std::string_view line, std::size_t readable, std::uint64_t lineNumber) {
  // Lines as a comparison writes them take the quick way; the parser
  // reads (and judges) any other.
  if (const std::optional<LineFields> plain = ReadPlainLine(line)) return AddFields(*plain);
  std::variant<LineFields, std::string, FilesLine> read = parser_.Read(line, readable);
  if (auto* error = std::get_if<std::string>(&read)) return LineError(std::move(*error));
  if (const auto* files = std::get_if<FilesLine>(&read)) return AddFilesLine(*files, lineNumber);
  return AddFields(std::get<LineFields>(read));
}

std::optional<LineError> PatchBuilder::AddFilesLine(const FilesLine& files, std::uint64_t lineNumber) {
  // Two lines naming files would leave it open which to check.
  if (files_) return LineError("a second files line (the first is line " + std::to_string(filesLine_) + ")");
  files_ = files;
  filesLine_ = lineNumber;
  return std::nullopt;
}

std::optional<PatchError> PatchBuilder::TakeFilesOf(const PatchBuilder& later, std::uint64_t linesBefore) {
  if (!later.files_) return std::nullopt;
  if (files_) {
    return PatchError{later.filesLine_ + linesBefore,
                      "a second files line (the first is line " + std::to_string(filesLine_) + ")"};
  }
  files_ = later.files_;
  filesLine_ = later.filesLine_ + linesBefore;
  return std::nullopt;
}

Patch PatchBuilder::WithFiles(Patch patch) const {
  patch.SetFiles(files_);
  return patch;
}

std::optional<LineError> PatchBuilder::AddFields(const LineFields& fields) {
  const std::string_view hex1 = fields.hex1, hex2 = fields.hex2;
  for (const auto& [name, hex] : {std::pair{"hex1", hex1}, std::pair{"hex2", hex2}}) {
    if (hex.size() > MostHexDigits(targetSize_)) return LineError(std::string(name) + " is longer than", true);
  }
  for (const auto& [name, hex] : {std::pair{"hex1", hex1}, std::pair{"hex2", hex2}}) {
    if (hex.size() % 2 != 0) return std::string(name) + " has an odd number of digits";
  }
  if (hex1.size() != hex2.size()) {
    return "hex1 and hex2 differ in length (" + BytesText(hex1.size() / 2) + " and " + BytesText(hex2.size() / 2) + ")";
  }
  const std::uint64_t length = hex1.size() / 2;
  if (length == 0) return LineError("hex1 and hex2 are empty");
  if (fields.hasLength) {
    if (!fields.length) return LineError("length is not a whole number from 0 up");
    if (*fields.length != length) {
      return "length " + std::to_string(*fields.length) + " does not match the run's " + BytesText(length);
    }
  }
  const std::uint64_t offset = fields.offset;
  if (offset > UINT64_MAX - length) {
    return "offset " + std::to_string(offset) + " plus " + BytesText(length) + " overflows";
  }
  if (offset + length > targetSize_) {
    return "run of " + BytesText(length) + " at offset " + std::to_string(offset) +
           " ends past the end of the target (" + BytesText(targetSize_) + ")";
  }

  const std::size_t start = bytes_.size();
  const std::string_view oldHex = revert_ ? hex2 : hex1;
  const std::string_view newHex = revert_ ? hex1 : hex2;
  for (const auto& [name, hex] :
       {std::pair{revert_ ? "hex2" : "hex1", oldHex}, std::pair{revert_ ? "hex1" : "hex2", newHex}}) {
    if (!AppendHexBytes(hex, bytes_)) {
      bytes_.resize(start);
      return std::string(name) + " is not hexadecimal text";
    }
  }
  runs_.push_back({offset, length, start, 0});
  return std::nullopt;
}

void PatchBuilder::EndEarlierShare(std::uint64_t end) {
  {
    const std::lock_guard<std::mutex> lock(earlier_->mutex);
    earlier_->end = end;
    earlier_->ended = true;
  }
  earlier_->changed.notify_all();
  earlier_ = nullptr;
  // Set before this share's first run is published.
  if (live_ == nullptr) return;
  const std::lock_guard<std::mutex> lock(live_->mutex);
  live_->start = end;
}

void PatchBuilder::EndLaterShare() {
  if (earlier_ != nullptr) EndEarlierShare(UINT64_MAX);
  if (live_ == nullptr) return;
  // The share stays this builder's until its runs are handed on.
  Publish(true);
}

void PatchBuilder::TakeShareOf(PatchBuilder& later) {
  if (later.live_ != nullptr) laterShares_.push_back(later.live_);
  later.live_ = nullptr;
}

void PatchBuilder::Append(PatchBuilder&& later, std::uint64_t linesBefore) {
  MakeRoom(later.runs_.size(), 0);
  // The later part's bytes stay in its own store, which the patch keeps.
  const std::uint64_t store = static_cast<std::uint64_t>(kept_.size() + 1) << kStoreShift;
  for (PatchRun run : later.runs_) {
    run.bytesAt |= store;
    run.line += linesBefore;
    inOrder_ = inOrder_ && (runs_.empty() || runs_.back().offset <= run.offset);
    runs_.push_back(run);
  }
  kept_.push_back({std::move(later.runs_), std::move(later.bytes_)});
  TakeShareOf(later);
  if (live_ == nullptr) return;
  {
    const std::lock_guard<std::mutex> lock(live_->mutex);
    live_->kept.push_back(kept_.back().bytes.data());
  }
  Publish(false);
}

namespace {

bool ByOffset(const PatchRun& a, const PatchRun& b) {
  return a.offset != b.offset ? a.offset < b.offset : a.line < b.line;
}

}  // namespace

std::optional<PatchError> PatchBuilder::FindOverlap(std::span<const PatchRun> runs, std::uint64_t linesBefore) {
  for (std::size_t i = 1; i < runs.size(); ++i) {
    const PatchRun& before = runs[i - 1];
    const PatchRun& run = runs[i];
    // Ends cannot overflow: every run ends within the target.
    if (run.offset < before.offset + before.length) {
      const PatchRun& later = run.line > before.line ? run : before;
      const PatchRun& earlier = run.line > before.line ? before : run;
      return OverlapError(later.line + linesBefore, earlier.line + linesBefore);
    }
  }
  return std::nullopt;
}

std::variant<Patch, PatchError> PatchBuilder::Finish() {
  // Whoever shares the runs stops reading them before they are sorted.
  if (live_ != nullptr && !inOrder_) Publish(false);
  // A comparison lists its runs in order already.
  if (!std::is_sorted(runs_.begin(), runs_.end(), ByOffset)) std::sort(runs_.begin(), runs_.end(), ByOffset);
  if (std::optional<PatchError> overlap = FindOverlap(runs_, 0)) return std::move(*overlap);
  if (live_ != nullptr) Publish(true);
  // The runs now belong to the patch, which keeps them in place.
  live_ = nullptr;
  laterShares_.clear();
  return WithFiles(Patch(std::move(runs_), std::move(bytes_), std::move(kept_)));
}

std::variant<Patch, PatchError> PatchBuilder::FinishWith(PatchBuilder&& later, std::uint64_t linesBefore) {
  if (std::optional<PatchError> twice = TakeFilesOf(later, linesBefore)) return std::move(*twice);
  const std::vector<PatchRun>& next = later.runs_;
  // Lines number each part from 1, so the order within a part is the
  // order in the patch.
  const bool apart = !runs_.empty() && !next.empty() && runs_.back().offset <= next.front().offset &&
                     std::is_sorted(runs_.begin(), runs_.end(), ByOffset) &&
                     std::is_sorted(next.begin(), next.end(), ByOffset);
  if (!apart) {
    Append(std::move(later), linesBefore);
    return Finish();
  }
  // In order, the first overlap is the earlier part's, then the one where
  // the parts meet, then the later part's.
  if (std::optional<PatchError> overlap = FindOverlap(runs_, 0)) return std::move(*overlap);
  if (next.front().offset < runs_.back().offset + runs_.back().length) {
    return OverlapError(next.front().line + linesBefore, runs_.back().line);
  }
  if (std::optional<PatchError> overlap = FindOverlap(next, linesBefore)) return std::move(*overlap);
  if (live_ != nullptr) Publish(true);
  live_ = nullptr;
  later.live_ = nullptr;
  LaterRuns part{std::move(later.runs_), kept_.size() + 1, linesBefore};
  kept_.push_back({{}, std::move(later.bytes_)});
  return WithFiles(Patch(std::move(runs_), std::move(bytes_), std::move(kept_), std::move(part)));
}

}  // namespace varomby::apply
