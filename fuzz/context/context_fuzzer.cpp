// Fuzzed image model parts and two fuzzed files of one length through the
// context engine and the listing, for rows at fuzzed offsets and counts.
// Besides the sanitizers, a broken invariant aborts: every instruction lies
// inside the file and holds that file's bytes at its place, each side's
// instructions run in file order, nothing is listed outside code, and a row
// gets the same context from an engine that answered other rows first as
// from a fresh one.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "common/byte_source.h"
#include "context/instruction_context.h"
#include "context/row_listing.h"
#include "image/image_model.h"

namespace {

using namespace varomby;

constexpr std::size_t kMaxFileSize = 3 * kMaxContextRowBytes;

void Require(bool condition) {
  if (!condition) std::abort();
}

// A number near the file (an offset, a size), or now and then any number.
std::uint64_t NearFile(FuzzedDataProvider& in, std::uint64_t fileSize) {
  if (in.ConsumeIntegralInRange(0, 15) == 0) return in.ConsumeIntegral<std::uint64_t>();
  return in.ConsumeIntegralInRange<std::uint64_t>(0, fileSize + 16);
}

// An address near a base shared by the parts, so that names, sections and
// code starts meet; now and then any address.
std::uint64_t NearBase(FuzzedDataProvider& in, std::uint64_t base, std::uint64_t fileSize) {
  if (in.ConsumeIntegralInRange(0, 15) == 0) return in.ConsumeIntegral<std::uint64_t>();
  return base + in.ConsumeIntegralInRange<std::uint64_t>(0, fileSize + 16);
}

ImageModelParts FuzzedParts(FuzzedDataProvider& in, std::uint64_t fileSize) {
  ImageModelParts parts;
  parts.format = in.ConsumeBool() ? ImageFormat::kPe : ImageFormat::kElf;
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: parts.codeMode = CodeMode::kBits32; break;
    case 1: parts.codeMode = CodeMode::kBits64; break;
    default: break;
  }
  parts.sizedNamesEndAtTheirSize = in.ConsumeBool();
  const std::uint64_t base = in.ConsumeBool() ? 0x400000 : in.ConsumeIntegral<std::uint64_t>();
  for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) {
    parts.mappings.push_back({NearFile(in, fileSize), NearFile(in, fileSize), NearBase(in, base, fileSize),
                              in.ConsumeIntegralInRange(0, 7) != 0});
  }
  for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) {
    ImageSection section;
    section.name = ".s" + std::to_string(n);
    section.fileOffset = NearFile(in, fileSize);
    section.fileSize = NearFile(in, fileSize);
    section.virtualAddress = NearBase(in, base, fileSize);
    section.virtualSize = NearFile(in, fileSize);
    section.holdsCode = in.ConsumeIntegralInRange(0, 3) != 0;
    parts.sections.push_back(std::move(section));
  }
  for (int n = in.ConsumeIntegralInRange(0, 6); n > 0; --n) {
    parts.symbols.push_back({NearBase(in, base, fileSize), NearFile(in, fileSize), "f" + std::to_string(n),
                             in.ConsumeIntegralInRange(0, 4), in.ConsumeBool()});
  }
  for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) {
    parts.records.push_back({NearFile(in, fileSize), NearFile(in, fileSize), "r" + std::to_string(n)});
  }
  for (int n = in.ConsumeIntegralInRange(0, 8); n > 0; --n) parts.codeStarts.push_back(NearBase(in, base, fileSize));
  return parts;
}

// Each side's instructions lie inside the file, in file order, with its bytes.
void CheckSide(const std::vector<ContextInstruction>& side, std::span<const std::uint8_t> file) {
  std::uint64_t next = 0;
  for (const ContextInstruction& instruction : side) {
    Require(instruction.fileOffset >= next && !instruction.bytes.empty() && !instruction.text.empty());
    Require(instruction.fileOffset <= file.size() && instruction.bytes.size() <= file.size() - instruction.fileOffset);
    Require(std::equal(instruction.bytes.begin(), instruction.bytes.end(), file.begin() + instruction.fileOffset));
    next = instruction.fileOffset + instruction.bytes.size();
  }
}

bool SameSide(const std::vector<ContextInstruction>& a, const std::vector<ContextInstruction>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.fileOffset == y.fileOffset && x.address == y.address && x.bytes == y.bytes && x.text == y.text &&
           x.changed == y.changed;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::size_t fileSize = in.ConsumeIntegralInRange<std::size_t>(0, kMaxFileSize);
  const ImageModel model = MakeImageModel(FuzzedParts(in, fileSize));
  // Rows: an offset, a length and a count each, up to eight.
  struct Row {
    std::uint64_t offset;
    std::uint64_t length;
    int count;
  };
  std::vector<Row> rows;
  for (int n = in.ConsumeIntegralInRange(0, 8); n > 0 && fileSize > 0; --n) {
    const auto offset = in.ConsumeIntegralInRange<std::uint64_t>(0, fileSize - 1);
    const auto length = in.ConsumeIntegralInRange<std::uint64_t>(1, fileSize - offset);
    rows.push_back({offset, length, in.ConsumeIntegralInRange(0, kMaxContextCount)});
  }
  // The first file from the input's remaining bytes, zero-padded; the second
  // differs from it where a mask byte is not zero.
  std::vector<std::uint8_t> first = in.ConsumeBytes<std::uint8_t>(fileSize);
  first.resize(fileSize);
  std::vector<std::uint8_t> second = first;
  const std::vector<std::uint8_t> mask = in.ConsumeRemainingBytes<std::uint8_t>();
  for (std::size_t i = 0; i < mask.size() && i < second.size(); ++i) second[i] ^= mask[i];

  const MemorySource firstSource(first);
  const MemorySource secondSource(second);
  ContextEngine engine(model, firstSource, secondSource, fileSize);
  for (const Row& row : rows) {
    const InstructionContext context = engine.Around(row.offset, row.length, row.count);
    CheckSide(context.first, first);
    CheckSide(context.second, second);
    Require(context.inCode || (context.first.empty() && context.second.empty()));
    Require(context.cut == (row.length > kMaxContextRowBytes) || !context.inCode);
    ContextEngine fresh(model, firstSource, secondSource, fileSize);
    const InstructionContext alone = fresh.Around(row.offset, row.length, row.count);
    Require(alone.inCode == context.inCode && alone.cut == context.cut);
    Require(SameSide(alone.first, context.first) && SameSide(alone.second, context.second));

    const ListedRow listed{row.offset, row.length, "00000000", "401000", "90", "CC"};
    Require(!RowListing(engine, model, listed, row.count, row.count % 2 == 0).empty());
  }
  return 0;
}
