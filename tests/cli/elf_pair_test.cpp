// Pairs of ELF files on the command line: addresses in the PE form, the
// rows' meaning, and instructions only for the machines Varomby decodes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/compare_command.h"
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

}  // namespace
}  // namespace varomby::cli
