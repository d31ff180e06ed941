// Pairs of ELF files on the command line: addresses in the PE form, the
// rows' meaning, and instructions only for the machines Varomby decodes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/compare_command.h"
#include "support/golden.h"
#include "support/minimal_elf.h"
#include "support/program_output.h"
#include "support/temp_dir.h"

namespace varomby::cli {
namespace {

using varomby::testing::TempDir;

// The --json --disasm lines for the code pair of `machine`.
std::vector<std::string> JsonLines(std::uint16_t machine, const TempDir& dir) {
  const auto [first, second] = varomby::testing::ElfCodePair(machine);
  const std::string name = std::to_string(machine);
  const auto result = varomby::testing::RunCommand(
      RunCompareCommand, {"--json", "--disasm", dir.Write(name + "a", first), dir.Write(name + "b", second)});
  EXPECT_EQ(result.status, kExitDiffer);
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = result.out.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(result.out.substr(start, end - start));
  }
  return lines;
}

TEST(ElfPairTest, RowsShowAddressesMeaningAndTheMachinesCode) {
  TempDir dir;
  struct Case {
    std::uint16_t machine;
    const char* asm1[2];
    const char* asm2[2];
  };
  const Case cases[] = {
      {62,
       {R"("asm1":["call 402116h"])", R"("asm1":["mov rax, rcx"])"},
       {R"("asm2":["jmp 1413227h"])", R"("asm2":["mov rax, r9"])"}},
      {3,
       {R"("asm1":["call 402116h"])", R"("asm1":["dec eax","mov eax, ecx"])"},
       {R"("asm2":["jmp 1413227h"])", R"("asm2":["dec ecx","mov eax, ecx"])"}},
      {40, {R"("asm1":[])", R"("asm1":[])"}, {R"("asm2":[])", R"("asm2":[])"}},  // ARM: not decoded
  };
  const char* addresses[] = {R"("address":"00401000")", R"("address":"00401010")"};
  const char* symbols[] = {R"("symbol":"main")", R"("symbol":"helper")"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machine);
    const std::vector<std::string> lines = JsonLines(c.machine, dir);
    ASSERT_EQ(lines.size(), 2u);
    for (std::size_t row = 0; row < 2; ++row) {
      SCOPED_TRACE(lines[row]);
      for (const char* part :
           {addresses[row], R"("section":".text","field":"")", symbols[row], c.asm1[row], c.asm2[row]}) {
        EXPECT_NE(lines[row].find(part), std::string::npos) << part;
      }
    }
  }
}

TEST(ElfPairTest, OnlyPairsOfElfFilesHaveAddresses) {
  TempDir dir;
  const auto [elf, patched] = varomby::testing::ElfCodePair(62);
  std::vector<std::uint8_t> notElf = patched;
  notElf[1] = 'X';  // no longer the ELF magic
  const std::string elfPath = dir.Write("elf", elf);
  const std::string patchedPath = dir.Write("patched", patched);
  const std::string notElfPath = dir.Write("notelf", notElf);
  const auto log = varomby::testing::RunCommand(RunCompareCommand, {elfPath, patchedPath});
  EXPECT_EQ(log.out.substr(0, 18), "00001001\t00401000\t");
  for (const auto& pair : {std::pair(elfPath, notElfPath), std::pair(notElfPath, elfPath)}) {
    const auto mixed = varomby::testing::RunCommand(RunCompareCommand, {pair.first, pair.second});
    EXPECT_EQ(mixed.out.substr(0, 15), "00000002\tNo PE\t") << pair.first;
  }
}

// --listing of an ELF pair whose header fields and a string changed: each
// field's value on both sides by its elf.h names, the string whole and the
// lines around each row.
TEST(ElfPairTest, ListingDecodesHeaderFieldsAndShowsDataInContext) {
  varomby::testing::TestElf elf;
  elf.entry = 0x401000;
  elf.segments = {{1, 0, 0x400000, 0x1000, 0x1000}, {1, 0x1000, 0x401000, 0x100, 0x100}};
  elf.sections = {{".text", 1, 0x6, 0x401000, 0x1000, 0x40}, {".rodata", 1, 0x2, 0x401040, 0x1040, 0x40}};
  elf.symbols = {{"main", 0x401000, 0x10, 0x12, 1}, {"usage", 0x401040, 0x20, 0x11, 2}};
  elf.dynamic = {{1, 1}, {0x6FFFFEF5, 0x401000}, {0, 0}};
  elf.content = {{0x1000, {0xC3}},
                 {0x1048, {'u', 's', 'a', 'g', 'e', ':', ' ', '%', 's', ' ', 'F', 'I', 'L', 'E', '\n'}}};
  varomby::testing::TestElf patched = elf;
  patched.type = 3;                       // ET_DYN
  patched.sections[1].flags = 0x3;        // SHF_WRITE|SHF_ALLOC
  patched.symbols[1].info = 0x21;         // STB_WEAK|STT_OBJECT
  patched.dynamic[1].first = 0x6FFFFFF0;  // DT_VERSYM
  patched.content[1].second[0] = 'U';
  std::vector<std::uint8_t> firstBytes = elf.Build().bytes;
  std::vector<std::uint8_t> secondBytes = patched.Build().bytes;
  // The second segment's p_flags (64-bit: 4 bytes into its header at 64 + 56).
  firstBytes[64 + 56 + 4] = 0x5;   // PF_R|PF_X
  secondBytes[64 + 56 + 4] = 0x7;  // PF_R|PF_W|PF_X
  TempDir dir;
  const std::string first = dir.Write("elf", firstBytes);
  const std::string second = dir.Write("patched", secondBytes);
  const auto result = varomby::testing::RunCommand(RunCompareCommand, {"--listing", first, second});
  EXPECT_EQ(result.status, kExitDiffer) << result.err;
  varomby::testing::ExpectMatchesGolden(std::filesystem::path(VAROMBY_CLI_GOLDEN_DIR) / "elf_listing.txt", result.out);
}

}  // namespace
}  // namespace varomby::cli
