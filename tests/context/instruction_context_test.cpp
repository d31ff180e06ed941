#include "context/instruction_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace varomby {
namespace {

// A file whose one code section starts at file offset 0x200 and loads at
// 401000h; `code` is put at its start.
constexpr std::uint64_t kCodeOffset = 0x200;
constexpr std::uint64_t kCodeAddress = 0x401000;

ImageModel CodeModel(std::uint64_t sectionSize, std::vector<std::uint64_t> codeStarts,
                     CodeMode mode = CodeMode::kBits32) {
  ImageModelParts parts;
  parts.format = ImageFormat::kPe;
  parts.codeMode = mode;
  parts.mappings = {{kCodeOffset, sectionSize, kCodeAddress}};
  parts.sections = {{".text", kCodeOffset, sectionSize, kCodeAddress, sectionSize, true},
                    {".data", kCodeOffset + sectionSize, 0x200, kCodeAddress + 0x10000, 0x200, false}};
  parts.codeStarts = std::move(codeStarts);
  return MakeImageModel(std::move(parts));
}

ByteBuffer FileWith(const ByteBuffer& code, std::size_t size = 0x1000) {
  ByteBuffer file(size, 0);
  std::copy(code.begin(), code.end(), file.begin() + kCodeOffset);
  return file;
}

// "address text" per instruction, with a mark for changed ones.
std::vector<std::string> Lines(const std::vector<ContextInstruction>& side) {
  std::vector<std::string> lines;
  for (const ContextInstruction& instruction : side) {
    lines.push_back((instruction.changed ? "* " : "  ") + std::to_string(instruction.address - kCodeAddress) + " " +
                    instruction.text);
  }
  return lines;
}

InstructionContext ContextOf(const ImageModel& model, const ByteBuffer& first, const ByteBuffer& second,
                             std::uint64_t offset, std::uint64_t length, int count) {
  const MemorySource a(first);
  const MemorySource b(second);
  ContextEngine engine(model, a, b, first.size());
  return engine.Around(offset, length, count);
}

// push ebp; mov ebp,esp; mov eax,[ebp+8]; test eax,eax; jz +0Fh; mov eax,1; pop ebp; ret
const ByteBuffer kFunction = {0x55, 0x89, 0xE5, 0x8B, 0x45, 0x08, 0x85, 0xC0, 0x74,
                              0x0F, 0xB8, 0x01, 0x00, 0x00, 0x00, 0x5D, 0xC3};

TEST(InstructionContext, ChangedInstructionWithSharedNeighbours) {
  struct Case {
    const char* name;
    std::size_t at;          // first changed byte in the function
    ByteBuffer replacement;  // its new bytes
    int count;
    std::vector<std::string> first;
    std::vector<std::string> second;
  };
  const std::vector<Case> cases = {
      {"short jcc flip",
       8,
       {0x75},
       2,
       {"  3 mov eax, dword ptr [ebp+8h]", "  6 test eax, eax", "* 8 jz 401019h", "  10 mov eax, 1h", "  15 pop ebp"},
       {"  3 mov eax, dword ptr [ebp+8h]", "  6 test eax, eax", "* 8 jnz 401019h", "  10 mov eax, 1h", "  15 pop ebp"}},
      {"run inside an instruction", 11, {0x02}, 0, {"* 10 mov eax, 1h"}, {"* 10 mov eax, 2h"}},
      {"boundaries part and meet",
       10,
       {0x31, 0xC0, 0xC3},
       1,
       {"  8 jz 401019h", "* 10 mov eax, 1h", "  15 pop ebp"},
       {"  8 jz 401019h", "* 10 xor eax, eax", "* 12 ret", "* 13 add byte ptr [eax], al", "  15 pop ebp"}},
  };
  const ImageModel model = CodeModel(0x400, {kCodeAddress});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteBuffer patched = kFunction;
    std::copy(c.replacement.begin(), c.replacement.end(), patched.begin() + static_cast<std::ptrdiff_t>(c.at));
    const InstructionContext context =
        ContextOf(model, FileWith(kFunction), FileWith(patched), kCodeOffset + c.at, c.replacement.size(), c.count);
    EXPECT_TRUE(context.inCode);
    EXPECT_EQ(Lines(context.first), c.first);
    EXPECT_EQ(Lines(context.second), c.second);
  }
}

TEST(InstructionContext, SeedsFromTheNearestKnownStartNotFromTheSectionStart) {
  // Data before the function would mislead a sweep from the section start:
  // 0B8h swallows the function's first four bytes.
  ByteBuffer code = {0xB8};
  code.insert(code.end(), kFunction.begin(), kFunction.end());
  ByteBuffer patched = code;
  patched[1 + 8] = 0x75;
  const auto context =
      ContextOf(CodeModel(0x400, {kCodeAddress + 1}), FileWith(code), FileWith(patched), kCodeOffset + 9, 1, 5);
  ASSERT_FALSE(context.first.empty());
  EXPECT_EQ(context.first.front().text, "push ebp");
  EXPECT_EQ(context.first.front().address, kCodeAddress + 1);
}

TEST(InstructionContext, ResynchronisesWithoutAnyKnownStart) {
  // 8 KiB of 5-byte moves, no known start: a sweep from a resynchronisation
  // point far before the row finds the true boundaries (multiples of 5).
  ByteBuffer code;
  for (int i = 0; i < 8192 / 5; ++i) code.insert(code.end(), {0xB8, 0x11, 0x22, 0x33, 0x44});
  ByteBuffer patched = code;
  const std::size_t at = 5 * 1500 + 3;
  patched[at] = 0x55;
  const auto first = FileWith(code, 0x4000);
  const auto context = ContextOf(CodeModel(0x2000, {}), first, FileWith(patched, 0x4000), kCodeOffset + at, 1, 1);
  EXPECT_EQ(Lines(context.second), (std::vector<std::string>{"  7495 mov eax, 44332211h", "* 7500 mov eax, 44552211h",
                                                             "  7505 mov eax, 44332211h"}));
}

TEST(InstructionContext, RowsOutsideCodeOrPastTheBytesEndSoundly) {
  const ByteBuffer file = FileWith(kFunction);
  // Not in code: the data section, the headers, a model without code mode.
  const ImageModel model = CodeModel(0x400, {kCodeAddress});
  EXPECT_FALSE(ContextOf(model, file, file, kCodeOffset + 0x400, 1, 3).inCode);
  EXPECT_FALSE(ContextOf(model, file, file, 0x10, 1, 3).inCode);
  ImageModelParts parts;
  parts.sections = {{".text", kCodeOffset, 0x400, kCodeAddress, 0x400, true}};
  EXPECT_FALSE(ContextOf(MakeImageModel(parts), file, file, kCodeOffset, 1, 3).inCode);

  // Hostile models end quickly with sound results: a code start far above
  // the section, an address range at the top of the address space, two
  // sections over the same bytes.
  struct Hostile {
    const char* name;
    ImageModelParts parts;
  };
  std::vector<Hostile> hostile(3);
  for (Hostile& h : hostile) {
    h.parts.format = ImageFormat::kPe;
    h.parts.codeMode = CodeMode::kBits32;
    h.parts.sections = {{".text", kCodeOffset, 0x400, kCodeAddress, 0x400, true}};
  }
  hostile[0].name = "code start outside the section";
  hostile[0].parts.codeStarts = {UINT64_MAX, kCodeAddress - 1};
  hostile[1].name = "addresses at the top";
  hostile[1].parts.sections[0].virtualAddress = UINT64_MAX - 0x10;
  hostile[1].parts.codeStarts = {UINT64_MAX - 0x10, UINT64_MAX};
  hostile[2].name = "overlapping sections";
  hostile[2].parts.sections.push_back({".text2", kCodeOffset + 4, 0x400, kCodeAddress, 0x400, true});
  ByteBuffer flipped = file;
  flipped[kCodeOffset + 8] = 0x75;
  for (Hostile& h : hostile) {
    SCOPED_TRACE(h.name);
    const auto context = ContextOf(MakeImageModel(std::move(h.parts)), file, flipped, kCodeOffset + 8, 1, 3);
    ASSERT_TRUE(context.inCode);
    EXPECT_EQ(context.first.size(), context.second.size());
    EXPECT_EQ(std::count_if(context.second.begin(), context.second.end(), [](auto& i) { return i.changed; }), 1);
  }

  // A section that claims far more bytes than the file has, and a huge
  // count: the sweep ends with the file, the count is clamped.
  const ImageModel huge = CodeModel(UINT64_MAX / 2, {});
  ByteBuffer patched = file;
  patched[file.size() - 1] = 0x90;
  const auto context = ContextOf(huge, file, patched, file.size() - 1, 100, 1000);
  ASSERT_TRUE(context.inCode);
  ASSERT_FALSE(context.second.empty());
  EXPECT_EQ(context.second.back().text, "nop");
  EXPECT_LE(context.first.size(), 2u * kMaxContextCount + 1);
}

TEST(InstructionContext, RowsInAnyOrderGiveTheSameContexts) {
  ByteBuffer code;
  for (int i = 0; i < 600; ++i) code.insert(code.end(), kFunction.begin(), kFunction.end());
  ByteBuffer patched = code;
  std::vector<std::uint64_t> rows;
  for (std::size_t at = 8; at < code.size(); at += 17 * 37) {
    patched[at] = 0x75;
    rows.push_back(kCodeOffset + at);
  }
  const ByteBuffer a = FileWith(code, 0x4000);
  const ByteBuffer b = FileWith(patched, 0x4000);
  const ImageModel model = CodeModel(0x3000, {kCodeAddress + 17 * 100});
  const MemorySource sa(a);
  const MemorySource sb(b);
  ContextEngine forward(model, sa, sb, a.size());
  ContextEngine backward(model, sa, sb, a.size());
  std::vector<std::vector<std::string>> seen;
  for (const std::uint64_t row : rows) seen.push_back(Lines(forward.Around(row, 1, 3).second));
  for (std::size_t k = rows.size(); k-- > 0;) EXPECT_EQ(Lines(backward.Around(rows[k], 1, 3).second), seen[k]);
}

}  // namespace
}  // namespace varomby
