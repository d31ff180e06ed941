// The instruction context on real DLLs (Debian's MinGW runtime libraries).
//
// Accuracy: at 10,000 random positions inside the functions of .text, the
// boundaries of the instructions that --context=3 lists must equal those of
// a linear disassembly from the enclosing function's start (a .pdata entry
// in PE32+, a COFF function symbol in PE32, read here on their own) in at
// least 99% of rows. Shown with the program's own image model of the DLL
// and, as a harder check of the re-synchronising sweep, with a model that
// knows no code start at all.
//
// Rate: on the PE32+ DLL and a copy with 100,000 seeded one-byte changes in
// .text, the instructions that --context=3 emits per second against a bare
// Zydis decode-and-format loop over the same .text; goal at least 0.5.
// Both are timed in this one run, best of five.
#include <Zydis/Zydis.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/byte_reader.h"
#include "context/instruction_context.h"
#include "disasm/decoder.h"
#include "pe/pe_image_model.h"

namespace varomby {
namespace {

constexpr const char* kDll64 = "/usr/lib/gcc/x86_64-w64-mingw32/12-win32/libstdc++-6.dll";
constexpr const char* kDll32 = "/usr/lib/gcc/i686-w64-mingw32/12-win32/libstdc++-6.dll";
constexpr int kPositions = 10000;
constexpr int kChanges = 100000;
constexpr int kContextCount = 3;

std::optional<ByteBuffer> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return ByteBuffer(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Function {
  std::uint64_t start = 0;  // address
  std::uint64_t end = 0;    // 0 when unknown
};

// What the benchmark needs of a PE file, read here independently of the
// program's own reader so that the truth does not come from the code tested.
struct PeFacts {
  CodeMode mode = CodeMode::kBits32;
  ImageSection text;
  std::vector<ImageSection> sections;
  std::vector<Function> functions;  // sorted by start
};

std::optional<PeFacts> ReadPeFacts(const ByteBuffer& file) {
  const ByteReader pe(file);
  const auto lfanew = pe.Read<std::uint32_t>(0x3C);
  if (!lfanew) return std::nullopt;
  const std::uint64_t header = *lfanew + 4;
  const auto sectionCount = pe.Read<std::uint16_t>(header + 2);
  const auto symbolTable = pe.Read<std::uint32_t>(header + 8);
  const auto symbolCount = pe.Read<std::uint32_t>(header + 12);
  const auto optionalSize = pe.Read<std::uint16_t>(header + 16);
  const auto magic = pe.Read<std::uint16_t>(header + 20);
  if (!sectionCount || !symbolTable || !symbolCount || !optionalSize || !magic) return std::nullopt;
  PeFacts facts;
  const bool plus = *magic == 0x20B;
  facts.mode = plus ? CodeMode::kBits64 : CodeMode::kBits32;
  const std::uint64_t optional = header + 20;
  const std::uint64_t base =
      plus ? pe.Read<std::uint64_t>(optional + 24).value_or(0) : pe.Read<std::uint32_t>(optional + 28).value_or(0);
  const std::uint64_t directories = optional + (plus ? 112 : 96);
  for (std::uint16_t i = 0; i < *sectionCount; ++i) {
    const std::uint64_t at = optional + *optionalSize + 40ull * i;
    ImageSection section;
    section.name = std::string(pe.CString(at, 8).value_or(".?"));
    section.virtualSize = pe.Read<std::uint32_t>(at + 8).value_or(0);
    section.virtualAddress = base + pe.Read<std::uint32_t>(at + 12).value_or(0);
    section.fileSize = std::min<std::uint64_t>(pe.Read<std::uint32_t>(at + 16).value_or(0), section.virtualSize);
    section.fileOffset = pe.Read<std::uint32_t>(at + 20).value_or(0);
    section.holdsCode = (pe.Read<std::uint32_t>(at + 36).value_or(0) & 0x20000020u) != 0;
    if (section.name == ".text") facts.text = section;
    facts.sections.push_back(section);
  }
  const auto fileOffsetOf = [&](std::uint64_t rva) -> std::optional<std::uint64_t> {
    for (const ImageSection& s : facts.sections) {
      const std::uint64_t start = s.virtualAddress - base;
      if (rva >= start && rva < start + s.fileSize) return s.fileOffset + (rva - start);
    }
    return std::nullopt;
  };
  if (plus) {  // .pdata: RUNTIME_FUNCTION entries of 12 bytes
    const auto rva = pe.Read<std::uint32_t>(directories + 3 * 8);
    const auto size = pe.Read<std::uint32_t>(directories + 3 * 8 + 4);
    const auto at = rva ? fileOffsetOf(*rva) : std::nullopt;
    for (std::uint64_t k = 0; at && size && k + 12 <= *size; k += 12) {
      facts.functions.push_back(
          {base + pe.Read<std::uint32_t>(*at + k).value_or(0), base + pe.Read<std::uint32_t>(*at + k + 4).value_or(0)});
    }
  } else {  // COFF symbols of function type in .text
    for (std::uint64_t k = 0; k < *symbolCount; ++k) {
      const std::uint64_t at = *symbolTable + 18 * k;
      const auto value = pe.Read<std::uint32_t>(at + 8);
      const auto section = pe.Read<std::int16_t>(at + 12);
      const auto type = pe.Read<std::uint16_t>(at + 14);
      const auto aux = pe.Read<std::uint8_t>(at + 17);
      if (!value || !section || !type || !aux) break;
      if ((*type & 0xF0) == 0x20 && *section >= 1 && *section <= static_cast<int>(facts.sections.size()) &&
          facts.sections[static_cast<std::size_t>(*section - 1)].name == ".text") {
        facts.functions.push_back({facts.text.virtualAddress + *value, 0});
      }
      k += *aux;
    }
  }
  std::sort(facts.functions.begin(), facts.functions.end(),
            [](const Function& a, const Function& b) { return a.start < b.start; });
  if (facts.text.fileSize == 0 || facts.functions.empty()) return std::nullopt;
  return facts;
}

// The program's model of the file, or one of its sections alone.
ImageModel ModelOf(const ByteBuffer& file, const PeFacts& facts, bool withStarts) {
  if (withStarts) return MakeImageModel(ReadPeImageModel(MemorySource(file), file.size()));
  ImageModelParts parts;
  parts.format = ImageFormat::kPe;
  parts.codeMode = facts.mode;
  parts.sections = facts.sections;
  for (const ImageSection& s : facts.sections) parts.mappings.push_back({s.fileOffset, s.fileSize, s.virtualAddress});
  return MakeImageModel(std::move(parts));
}

// The instruction starts of a linear sweep from `from` to past `to` (file
// offsets); a byte that starts no instruction counts as one.
std::set<std::uint64_t> SweepStarts(const ByteBuffer& file, const InstructionDecoder& decoder, std::uint64_t from,
                                    std::uint64_t to, std::uint64_t limit) {
  std::set<std::uint64_t> starts;
  for (std::uint64_t at = from; at <= to && at < limit;) {
    starts.insert(at);
    const int length = decoder.Length(std::span(file).subspan(at, std::min<std::uint64_t>(15, limit - at)));
    at += length > 0 ? static_cast<std::uint64_t>(length) : 1;
  }
  return starts;
}

double Accuracy(const ByteBuffer& file, const PeFacts& facts, bool withStarts) {
  const ImageModel model = ModelOf(file, facts, withStarts);
  const MemorySource source(file);
  ContextEngine engine(model, source, source, file.size());
  const InstructionDecoder decoder(facts.mode);
  const ImageSection& text = facts.text;
  const std::uint64_t textEnd = text.fileOffset + text.fileSize;
  std::mt19937_64 random(12345);
  int agreeing = 0;
  int rows = 0;
  while (rows < kPositions) {
    const std::uint64_t address = text.virtualAddress + random() % text.fileSize;
    auto it = std::upper_bound(facts.functions.begin(), facts.functions.end(), address,
                               [](std::uint64_t a, const Function& f) { return a < f.start; });
    if (it == facts.functions.begin()) continue;
    const Function& function = *(it - 1);
    if (function.end != 0 && address >= function.end) continue;  // between .pdata functions
    ++rows;
    const std::uint64_t offset = text.fileOffset + (address - text.virtualAddress);
    const std::uint64_t functionOffset = text.fileOffset + (function.start - text.virtualAddress);
    const InstructionContext context = engine.Around(offset, 1, kContextCount);
    if (context.first.empty()) continue;
    const std::uint64_t last = context.first.back().fileOffset;
    const auto truth = SweepStarts(file, decoder, functionOffset, last, textEnd);
    std::set<std::uint64_t> listed;
    for (const ContextInstruction& instruction : context.first) {
      if (instruction.fileOffset >= functionOffset) listed.insert(instruction.fileOffset);
    }
    const std::uint64_t from = std::max(functionOffset, context.first.front().fileOffset);
    std::set<std::uint64_t> expected(truth.lower_bound(from), truth.upper_bound(last));
    if (listed == expected) ++agreeing;
  }
  return 100.0 * agreeing / rows;
}

// A bare Zydis loop: decode and format every instruction of `code`.
std::size_t BareLoop(std::span<const std::uint8_t> code, std::uint64_t address, CodeMode mode) {
  ZydisDecoder decoder;
  ZydisDecoderInit(&decoder, mode == CodeMode::kBits64 ? ZYDIS_MACHINE_MODE_LONG_64 : ZYDIS_MACHINE_MODE_LEGACY_32,
                   mode == CodeMode::kBits64 ? ZYDIS_STACK_WIDTH_64 : ZYDIS_STACK_WIDTH_32);
  ZydisFormatter formatter;
  ZydisFormatterInit(&formatter, ZYDIS_FORMATTER_STYLE_INTEL_MASM);
  ZydisDecodedInstruction instruction;
  ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
  char text[256];
  std::size_t count = 0;
  for (std::size_t at = 0; at < code.size();) {
    if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, code.data() + at, code.size() - at, &instruction, operands))) {
      ++at;
      continue;
    }
    ZydisFormatterFormatInstruction(&formatter, &instruction, operands, instruction.operand_count_visible, text,
                                    sizeof text, address + at, nullptr);
    at += instruction.length;
    ++count;
  }
  return count;
}

template <typename Work>
double BestSeconds(Work&& work) {
  double best = 1e30;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void Rate(const ByteBuffer& file, const PeFacts& facts) {
  const ImageSection& text = facts.text;
  ByteBuffer patched = file;
  std::mt19937_64 random(777);
  for (int n = 0; n < kChanges; ++n) {
    const std::uint64_t at = text.fileOffset + random() % text.fileSize;
    patched[at] = static_cast<std::uint8_t>(patched[at] ^ (1 + random() % 255));
  }
  struct Run {
    std::uint64_t offset, length;
  };
  std::vector<Run> runs;
  for (std::uint64_t at = 0; at < file.size(); ++at) {
    if (file[at] == patched[at]) continue;
    std::uint64_t end = at;
    while (end < file.size() && file[end] != patched[end]) ++end;
    runs.push_back({at, end - at});
    at = end;
  }
  const ImageModel model = ModelOf(file, facts, true);
  const MemorySource first(file);
  const MemorySource second(patched);
  std::size_t emitted = 0;
  const double contextSeconds = BestSeconds([&] {
    ContextEngine engine(model, first, second, file.size());
    emitted = 0;
    for (const Run& run : runs) {
      const InstructionContext context = engine.Around(run.offset, run.length, kContextCount);
      emitted += context.first.size() + context.second.size();
    }
  });
  std::size_t bare = 0;
  const auto code = std::span(file).subspan(text.fileOffset, text.fileSize);
  const double bareSeconds = BestSeconds([&] { bare = BareLoop(code, text.virtualAddress, facts.mode); });
  const double contextRate = static_cast<double>(emitted) / contextSeconds;
  const double bareRate = static_cast<double>(bare) / bareSeconds;
  std::printf(
      "rate: %zu runs, --context=%d emits %.2f M instructions/s; bare Zydis loop %.2f M/s; ratio %.2f "
      "(goal >= 0.5)\n",
      runs.size(), kContextCount, contextRate / 1e6, bareRate / 1e6, contextRate / bareRate);
}

}  // namespace
}  // namespace varomby

int main() {
  using namespace varomby;
  int status = 0;
  for (const char* path : {kDll64, kDll32}) {
    const auto file = ReadFile(path);
    const auto facts = file ? ReadPeFacts(*file) : std::nullopt;
    if (!facts) {
      std::printf("%s: missing or unreadable, skipped\n", path);
      continue;
    }
    const double known = Accuracy(*file, *facts, true);
    const double none = Accuracy(*file, *facts, false);
    std::printf("%s (%zu functions): accuracy %.2f%% with known starts (goal >= 99%%), %.2f%% with none\n", path,
                facts->functions.size(), known, none);
    if (known < 99.0) status = 1;
    if (facts->mode == CodeMode::kBits64) Rate(*file, *facts);
  }
  return status;
}
