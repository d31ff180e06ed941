#include "context/instruction_context.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "common/byte_reader.h"
#include "common/hex_digits.h"
#include "context/file_names.h"
#include "disasm/decoder.h"

namespace varomby {
namespace {

// Without a known code start near a row, its sweep starts at a multiple of
// this step that lies 2 to 4 KiB before the row (or at the section's start):
// x86 code re-synchronises within a few instructions, and rows of the same
// step share the sweep.
constexpr std::uint64_t kResyncStep = kMaxSeedDistance / 2;
// How far past a row (and past each changed stretch after it) the two
// files' boundaries may stay apart before the listing stops looking for
// the place where they meet again.
constexpr std::uint64_t kMeetLimit = 256;
constexpr std::uint64_t kReadChunk = 4096;
constexpr std::uint64_t kMaxInstructionLength = 15;

std::string MasmByte(std::uint8_t value) {
  std::string text = "db ";
  if (value >= 0xA0) text += '0';
  AppendHexByte(value, text);
  text += 'h';
  return text;
}

// One file's linear sweep through a section's bytes from a seed: the
// boundaries of its instructions, bounds_[k] to bounds_[k + 1] being
// instruction k. A byte that starts no instruction counts as one of its
// own. Bytes are read as the sweep needs them and kept from the seed on.
class Sweep {
 public:
  Sweep(const ByteSource& source, const InstructionDecoder& decoder) : source_(source), decoder_(decoder) {}

  // Starts a new sweep unless this one already runs from `seed` to `limit`.
  void Start(std::uint64_t seed, std::uint64_t limit) {
    if (started_ && seed == seed_ && limit == sectionEnd_) return;
    started_ = true;
    seed_ = seed;
    sectionEnd_ = limit;
    limit_ = limit;
    bounds_.assign(1, seed);
    bytes_.clear();
    texts_.clear();
  }

  std::uint64_t operator[](std::size_t k) const { return bounds_[k]; }

  // The last boundary at or before `offset` (which lies at or after the
  // seed), decoding on as far as needed.
  std::size_t IndexAtOrBefore(std::uint64_t offset) {
    while (bounds_.back() <= offset && Step()) {
    }
    const auto it = std::upper_bound(bounds_.begin(), bounds_.end(), offset);
    return static_cast<std::size_t>(it - bounds_.begin()) - 1;
  }

  // The first boundary at or after `offset`, or the sweep's last one when
  // it ends before.
  std::size_t IndexAtOrAfter(std::uint64_t offset) {
    while (bounds_.back() < offset && Step()) {
    }
    const auto it = std::lower_bound(bounds_.begin(), bounds_.end(), offset);
    return it == bounds_.end() ? bounds_.size() - 1 : static_cast<std::size_t>(it - bounds_.begin());
  }

  // Moves `k` to the next boundary; false at the sweep's end.
  bool Advance(std::size_t& k) {
    if (k + 1 == bounds_.size() && !Step()) return false;
    ++k;
    return true;
  }

  std::span<const std::uint8_t> InstructionBytes(std::size_t k) const {
    return std::span(bytes_).subspan(static_cast<std::size_t>(bounds_[k] - seed_),
                                     static_cast<std::size_t>(bounds_[k + 1] - bounds_[k]));
  }

  // The text of instruction k, which lies at `address`; decoded once, as
  // neighbouring rows list the same instructions again.
  // `names`, when given, names the addresses the instruction refers to.
  const AnsiText& Text(std::size_t k, std::uint64_t address, const TargetNames* names) {
    if (texts_.size() <= k) texts_.resize(bounds_.size() - 1);
    AnsiText& text = texts_[k];
    if (!text.empty()) return text;
    const auto bytes = InstructionBytes(k);
    DecodedInstruction decoded;
    if (decoder_.Decode(bytes, address, decoded) == static_cast<int>(bytes.size())) {
      text = std::move(decoded.text);
      if (names != nullptr) text += names->Suffix(bytes, address);
    } else {
      text = MasmByte(bytes.front());  // a byte that starts no instruction
    }
    return text;
  }

 private:
  // Decodes one more instruction; false at the end of the section or of
  // the bytes that could be read.
  bool Step() {
    const std::uint64_t position = bounds_.back();
    if (position >= limit_) return false;
    Fill(std::min(limit_, position + kMaxInstructionLength));
    const std::uint64_t end = std::min(limit_, seed_ + bytes_.size());
    if (position >= end) return false;
    const auto rest =
        std::span(bytes_).subspan(static_cast<std::size_t>(position - seed_), static_cast<std::size_t>(end - position));
    const int length = decoder_.Length(rest);
    bounds_.push_back(position + static_cast<std::uint64_t>(length > 0 ? length : 1));
    return true;
  }

  // Reads on, a chunk at a time, until the bytes reach `end`; a source that
  // answers short ends the sweep where its bytes end.
  void Fill(std::uint64_t end) {
    const std::uint64_t have = seed_ + bytes_.size();
    if (have >= end) return;
    const std::uint64_t want = std::min(limit_, std::max(end, have + kReadChunk));
    const std::size_t kept = bytes_.size();
    bytes_.resize(kept + static_cast<std::size_t>(want - have));
    const std::int64_t read = source_.ReadAt(have, std::span(bytes_).subspan(kept));
    const auto got = static_cast<std::size_t>(std::max<std::int64_t>(read, 0));
    bytes_.resize(kept + got);
    if (kept + got < kept + static_cast<std::size_t>(want - have)) limit_ = seed_ + bytes_.size();
  }

  const ByteSource& source_;
  const InstructionDecoder& decoder_;
  bool started_ = false;
  std::uint64_t seed_ = 0;
  std::uint64_t sectionEnd_ = 0;
  std::uint64_t limit_ = 0;
  std::vector<std::uint64_t> bounds_;
  std::vector<std::uint8_t> bytes_;
  std::vector<AnsiText> texts_;  // by instruction, empty until asked for
};

// A place where both sweeps have a boundary (or, when they never met, the
// ends of what each lists).
struct Junction {
  std::size_t first = 0;
  std::size_t second = 0;
};

// The last boundary the sweeps share at or before `offset`; the seed is one.
Junction SharedAtOrBefore(Sweep& a, Sweep& b, std::size_t i, std::size_t j) {
  while (a[i] != b[j]) {
    if (a[i] > b[j]) {
      --i;
    } else {
      --j;
    }
  }
  return {i, j};
}

// From boundaries i and j on, the first boundary both sweeps share, unless
// they stay apart past `limit` or end; `met` tells which.
Junction SharedFrom(Sweep& a, Sweep& b, std::size_t i, std::size_t j, std::uint64_t limit, bool& met) {
  met = true;
  while (a[i] != b[j]) {
    const bool moveFirst = a[i] < b[j];
    if (std::min(a[i], b[j]) >= limit || !(moveFirst ? a.Advance(i) : b.Advance(j))) {
      met = false;
      break;
    }
  }
  return {i, j};
}

}  // namespace

struct ContextEngine::State {
  State(const ImageModel& imageModel, const ByteSource& first, const ByteSource& second, std::uint64_t size,
        ContextNaming textNaming)
      : model(imageModel),
        firstSource(first),
        fileSize(size),
        naming(textNaming),
        decoder(imageModel.Code().value_or(CodeMode::kBits32)),
        sweeps{Sweep(first, decoder), Sweep(second, decoder)} {}

  // The first file's names, read when the first text asks for them.
  const TargetNames* Names() {
    if (!naming.names) return nullptr;
    if (!names) names.emplace(ReadFileTargetNames(model, firstSource, fileSize, naming.demangle));
    return &*names;
  }

  std::uint64_t SeedFor(const ImageSection& section, std::uint64_t offset) const;
  void AddInstructions(const ImageSection& section, int side, std::size_t from, std::size_t to,
                       std::vector<ContextInstruction>& out);

  const ImageModel& model;
  const ByteSource& firstSource;
  std::uint64_t fileSize;
  ContextNaming naming;
  std::optional<TargetNames> names;
  InstructionDecoder decoder;
  std::array<Sweep, 2> sweeps;
};

// The nearest known code start at most kMaxSeedDistance before the row, as
// a file offset; else the row's re-synchronisation point.
std::uint64_t ContextEngine::State::SeedFor(const ImageSection& section, std::uint64_t offset) const {
  const std::uint64_t relative = offset - section.fileOffset;
  if (const auto rowAddress = CheckedAdd(section.virtualAddress, relative)) {
    const auto starts = model.CodeStarts();
    const auto it = std::upper_bound(starts.begin(), starts.end(), *rowAddress);
    if (it != starts.begin()) {
      const std::uint64_t start = *(it - 1);
      if (start >= section.virtualAddress && *rowAddress - start <= kMaxSeedDistance) {
        return section.fileOffset + (start - section.virtualAddress);
      }
    }
  }
  if (relative < 2 * kResyncStep) return section.fileOffset;
  return section.fileOffset + (relative / kResyncStep - 1) * kResyncStep;
}

void ContextEngine::State::AddInstructions(const ImageSection& section, int side, std::size_t from, std::size_t to,
                                           std::vector<ContextInstruction>& out) {
  Sweep& sweep = sweeps[static_cast<std::size_t>(side)];
  out.reserve(to - from);
  for (std::size_t k = from; k < to; ++k) {
    ContextInstruction instruction;
    instruction.fileOffset = sweep[k];
    instruction.address = section.virtualAddress + (sweep[k] - section.fileOffset);
    const auto bytes = sweep.InstructionBytes(k);
    instruction.bytes.assign(bytes.begin(), bytes.end());
    instruction.text = sweep.Text(k, instruction.address, Names());
    out.push_back(std::move(instruction));
  }
}

ContextEngine::ContextEngine(const ImageModel& model, const ByteSource& first, const ByteSource& second,
                             std::uint64_t fileSize, ContextNaming naming)
    : state_(std::make_unique<State>(model, first, second, fileSize, naming)) {}

ContextEngine::~ContextEngine() = default;

namespace {

// Marks each instruction that the other side does not hold at the same
// place with the same bytes.
void MarkChanged(std::vector<ContextInstruction>& first, std::vector<ContextInstruction>& second) {
  std::size_t j = 0;
  for (ContextInstruction& instruction : first) {
    while (j < second.size() && second[j].fileOffset < instruction.fileOffset) second[j++].changed = true;
    const bool same =
        j < second.size() && second[j].fileOffset == instruction.fileOffset && second[j].bytes == instruction.bytes;
    instruction.changed = !same;
    if (j < second.size() && second[j].fileOffset == instruction.fileOffset) second[j++].changed = !same;
  }
  while (j < second.size()) second[j++].changed = true;
}

}  // namespace

InstructionContext ContextEngine::Around(std::uint64_t offset, std::uint64_t length, int count) {
  InstructionContext result;
  count = std::clamp(count, 0, kMaxContextCount);
  const ImageSection* section = state_->model.SectionAt(offset);
  if (section == nullptr || !section->holdsCode || !state_->model.Code() || length == 0) return result;
  const std::uint64_t sectionEnd =
      std::min(CheckedAdd(section->fileOffset, section->fileSize).value_or(UINT64_MAX), state_->fileSize);
  if (offset < section->fileOffset || offset >= sectionEnd) return result;
  result.inCode = true;
  result.cut = length > kMaxContextRowBytes;
  const std::uint64_t rowEnd = offset + std::min({length, kMaxContextRowBytes, sectionEnd - offset});

  const std::uint64_t seed = state_->SeedFor(*section, offset);
  Sweep& a = state_->sweeps[0];
  Sweep& b = state_->sweeps[1];
  a.Start(seed, sectionEnd);
  b.Start(seed, sectionEnd);

  // The shared boundaries that enclose the row's instructions.
  Junction begin = SharedAtOrBefore(a, b, a.IndexAtOrBefore(offset), b.IndexAtOrBefore(offset));
  bool met = true;
  Junction end = SharedFrom(a, b, a.IndexAtOrAfter(rowEnd), b.IndexAtOrAfter(rowEnd), rowEnd + kMeetLimit, met);

  // `count` shared stretches before and after.
  for (int n = 0; n < count && begin.first > 0 && begin.second > 0; ++n) {
    begin = SharedAtOrBefore(a, b, begin.first - 1, begin.second - 1);
  }
  for (int n = 0; met && n < count; ++n) {
    Junction next = end;
    if (!a.Advance(next.first) || !b.Advance(next.second)) break;
    next = SharedFrom(a, b, next.first, next.second, std::max(a[next.first], b[next.second]) + kMeetLimit, met);
    if (!met) break;
    end = next;
  }

  state_->AddInstructions(*section, 0, begin.first, end.first, result.first);
  state_->AddInstructions(*section, 1, begin.second, end.second, result.second);
  MarkChanged(result.first, result.second);
  return result;
}

}  // namespace varomby
