#include "apply/patch.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "common/memory_advice.h"

namespace varomby::apply {
namespace {

// Value of each hexadecimal digit; 0xFF for any other character.
constexpr std::array<std::uint8_t, 256> MakeHexDigits() {
  std::array<std::uint8_t, 256> digits{};
  digits.fill(0xFF);
  for (int i = 0; i < 10; ++i) digits['0' + i] = static_cast<std::uint8_t>(i);
  for (int i = 0; i < 6; ++i) {
    digits['A' + i] = static_cast<std::uint8_t>(10 + i);
    digits['a' + i] = static_cast<std::uint8_t>(10 + i);
  }
  return digits;
}
constexpr std::array<std::uint8_t, 256> kHexDigits = MakeHexDigits();

bool IsBlank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

std::string ParseErrorText(simdjson::error_code error) {
  switch (error) {
    case simdjson::NUMBER_ERROR: return "not valid JSON (a number is malformed or does not fit 64 bits)";
    case simdjson::UTF8_ERROR: return "not valid JSON (not UTF-8)";
    default: return "not valid JSON";
  }
}

// The fields of one line that a run is made of.
struct LineFields {
  std::optional<simdjson::dom::element> offset, length, hex1, hex2;
};

// Finds the four fields; an error text for a field given twice.
std::optional<std::string> FindFields(simdjson::dom::object object, LineFields& fields) {
  for (const simdjson::dom::key_value_pair field : object) {
    std::optional<simdjson::dom::element>* slot = nullptr;
    if (field.key == "offset")
      slot = &fields.offset;
    else if (field.key == "length")
      slot = &fields.length;
    else if (field.key == "hex1")
      slot = &fields.hex1;
    else if (field.key == "hex2")
      slot = &fields.hex2;
    if (slot == nullptr) continue;
    if (slot->has_value()) return std::string(field.key) + " is given twice";
    *slot = field.value;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> WholeNumber(simdjson::dom::element value) {
  std::uint64_t number = 0;
  if (value.get_uint64().get(number) != simdjson::SUCCESS) return std::nullopt;
  return number;
}

std::string BytesText(std::uint64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

}  // namespace

bool AppendHexBytes(std::string_view hex, std::vector<std::uint8_t>& out) {
  if (hex.size() % 2 != 0) return false;
  const std::size_t start = out.size();
  out.resize(start + hex.size() / 2);
  std::uint8_t* to = out.data() + start;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const std::uint8_t high = kHexDigits[static_cast<unsigned char>(hex[i])];
    const std::uint8_t low = kHexDigits[static_cast<unsigned char>(hex[i + 1])];
    if (high > 15 || low > 15) {
      out.resize(start);
      return false;
    }
    *to++ = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

// One simdjson parser, reused for every line, and the padded copy of the
// line that it reads.
class PatchBuilder::LineParser {
 public:
  simdjson::simdjson_result<simdjson::dom::element> Parse(std::string_view line, std::size_t readable) {
    if (readable >= line.size() + simdjson::SIMDJSON_PADDING) return parser_.parse(line.data(), line.size(), false);
    padded_.resize(line.size() + simdjson::SIMDJSON_PADDING);
    if (!line.empty()) std::memcpy(padded_.data(), line.data(), line.size());
    return parser_.parse(padded_.data(), line.size(), false);
  }

 private:
  simdjson::dom::parser parser_;
  std::string padded_;
};

PatchBuilder::PatchBuilder(bool revert, std::uint64_t targetSize)
    : revert_(revert), targetSize_(targetSize), parser_(std::make_unique<LineParser>()) {}

PatchBuilder::~PatchBuilder() {
  if (live_ == nullptr) return;
  // Refused: the runs go with the builder, so whoever shares them stops.
  {
    const std::lock_guard<std::mutex> lock(live_->mutex);
    live_->abandoned = true;
    live_->finished = true;
  }
  live_->changed.notify_all();
}

void PatchBuilder::MakeRoomForLine(std::size_t lineBytes) {
  // A line's runs take at most half its bytes (two digits a byte). Growing
  // the store moves it, which must not happen while it is being read.
  const std::size_t need = lineBytes / 2 + 1;
  if (runs_.size() < runs_.capacity() && bytes_.capacity() - bytes_.size() >= need) return;
  const std::lock_guard<std::mutex> lock(live_->mutex);
  if (runs_.size() == runs_.capacity()) runs_.reserve(std::max<std::size_t>(runs_.capacity() * 2, 1 << 12));
  if (bytes_.capacity() - bytes_.size() < need) {
    bytes_.reserve(std::max(bytes_.capacity() * 2, bytes_.size() + need));
  }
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

const std::size_t PatchBuilder::kLinePadding = simdjson::SIMDJSON_PADDING;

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

std::optional<PatchError> PatchBuilder::AddLine(std::string_view line, std::uint64_t lineNumber, std::size_t readable) {
  if (IsBlank(line)) return std::nullopt;
  if (live_ != nullptr) MakeRoomForLine(line.size());
  if (std::optional<std::string> error = AddRun(line, readable)) return PatchError{lineNumber, std::move(*error)};
  runs_.back().line = lineNumber;
  if (live_ == nullptr) return std::nullopt;
  // Lines come in order, so runs stay sorted while offsets do not fall.
  const bool wasInOrder = inOrder_;
  inOrder_ = inOrder_ && (runs_.size() < 2 || runs_[runs_.size() - 2].offset <= runs_.back().offset);
  constexpr std::size_t kPublishEvery = 1 << 10;
  if (runs_.size() - published_ >= kPublishEvery || inOrder_ != wasInOrder) Publish(false);
  return std::nullopt;
}

std::optional<std::string> PatchBuilder::AddRun(std::string_view line, std::size_t readable) {
  simdjson::dom::element document;
  if (const simdjson::error_code error = parser_->Parse(line, readable).get(document)) return ParseErrorText(error);
  simdjson::dom::object object;
  if (document.get_object().get(object) != simdjson::SUCCESS) return "not a JSON object";
  LineFields fields;
  if (std::optional<std::string> error = FindFields(object, fields)) return error;

  if (!fields.offset) return "no offset";
  const std::optional<std::uint64_t> offset = WholeNumber(*fields.offset);
  if (!offset) return "offset is not a whole number from 0 up";
  if (!fields.hex1) return "no hex1";
  if (!fields.hex2) return "no hex2";
  std::string_view hex1, hex2;
  if (fields.hex1->get_string().get(hex1) != simdjson::SUCCESS) return "hex1 is not a string";
  if (fields.hex2->get_string().get(hex2) != simdjson::SUCCESS) return "hex2 is not a string";
  for (const auto& [name, hex] : {std::pair{"hex1", hex1}, std::pair{"hex2", hex2}}) {
    if (hex.size() % 2 != 0) return std::string(name) + " has an odd number of digits";
  }
  if (hex1.size() != hex2.size()) {
    return "hex1 and hex2 differ in length (" + BytesText(hex1.size() / 2) + " and " + BytesText(hex2.size() / 2) + ")";
  }
  const std::uint64_t length = hex1.size() / 2;
  if (length == 0) return "hex1 and hex2 are empty";
  if (fields.length) {
    const std::optional<std::uint64_t> given = WholeNumber(*fields.length);
    if (!given) return "length is not a whole number from 0 up";
    if (*given != length) return "length " + std::to_string(*given) + " does not match the run's " + BytesText(length);
  }
  if (*offset > UINT64_MAX - length) {
    return "offset " + std::to_string(*offset) + " plus " + BytesText(length) + " overflows";
  }
  if (*offset + length > targetSize_) {
    return "run of " + BytesText(length) + " at offset " + std::to_string(*offset) +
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
  runs_.push_back({*offset, length, start, 0});
  return std::nullopt;
}

std::variant<Patch, PatchError> PatchBuilder::Finish() {
  const auto byOffset = [](const PatchRun& a, const PatchRun& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.line < b.line;
  };
  // Whoever shares the runs stops reading them before they are sorted.
  if (live_ != nullptr && !inOrder_) Publish(false);
  // A comparison lists its runs in order already.
  if (!std::is_sorted(runs_.begin(), runs_.end(), byOffset)) std::sort(runs_.begin(), runs_.end(), byOffset);
  for (std::size_t i = 1; i < runs_.size(); ++i) {
    const PatchRun& before = runs_[i - 1];
    const PatchRun& run = runs_[i];
    // Ends cannot overflow: every run ends within the target.
    if (run.offset < before.offset + before.length) {
      const PatchRun& later = run.line > before.line ? run : before;
      const PatchRun& earlier = run.line > before.line ? before : run;
      return PatchError{later.line, "overlaps the run of line " + std::to_string(earlier.line)};
    }
  }
  if (live_ != nullptr) Publish(true);
  live_ = nullptr;  // the runs now belong to the patch, which keeps them in place
  return Patch(std::move(runs_), std::move(bytes_));
}

namespace {

// The bytes left in `in` when it can seek (a file); nothing for a pipe.
std::optional<std::uint64_t> BytesLeft(std::FILE* in) {
  const long start = std::ftell(in);
  if (start < 0 || std::fseek(in, 0, SEEK_END) != 0) return std::nullopt;
  const long end = std::ftell(in);
  if (std::fseek(in, start, SEEK_SET) != 0 || end < start) return std::nullopt;
  return static_cast<std::uint64_t>(end - start);
}

}  // namespace

std::variant<Patch, PatchError> ReadPatch(std::FILE* in, bool revert, std::uint64_t targetSize, LiveRuns* live) {
  constexpr std::size_t kChunkSize = 1 << 20;
  PatchBuilder builder(revert, targetSize);
  builder.ShareWith(live);
  if (const std::optional<std::uint64_t> size = BytesLeft(in)) builder.ExpectPatchSize(*size);
  // The padding lets the parser read past a line's end without a copy.
  std::vector<char> chunk(kChunkSize + PatchBuilder::kLinePadding);
  std::string carried;  // the start of a line that a chunk's end cut
  std::uint64_t lineNumber = 0;
  for (;;) {
    const std::size_t got = std::fread(chunk.data(), 1, kChunkSize, in);
    if (got == 0) {
      if (std::ferror(in)) return PatchError{0, "cannot be read"};
      break;
    }
    std::string_view rest(chunk.data(), got);
    for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
      std::string_view line = rest.substr(0, end);
      std::size_t readable = chunk.size() - static_cast<std::size_t>(line.data() - chunk.data());
      if (!carried.empty()) {
        carried.append(line);
        line = carried;
        readable = 0;
      }
      if (auto error = builder.AddLine(line, ++lineNumber, readable)) return std::move(*error);
      carried.clear();
    }
    carried.append(rest);
  }
  if (!carried.empty()) {
    if (auto error = builder.AddLine(carried, ++lineNumber)) return std::move(*error);
  }
  return builder.Finish();
}

}  // namespace varomby::apply
