// Which instruction bytes only the operating system may run.
#include "memmodule/machine/privileged_instruction.h"

#include <gtest/gtest.h>

#include <vector>

namespace varomby {
namespace {

TEST(PrivilegedInstruction, TellsTheSystemsInstructionsFromTheOthers) {
  // Besides single-byte opcodes, the table covers the 0F 00 and 0F 01 groups, where the same
  // opcode is privileged or not depending on the byte after it. It also covers prefixes that come
  // before the opcode.
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool privileged;
  } cases[] = {
      {"cli", {0xFA}, true},
      {"sti", {0xFB}, true},
      {"in al, dx", {0xEC}, true},
      {"out 0x80, al", {0xE6, 0x80}, true},
      {"insb", {0x6C}, true},
      {"mov eax, cr0", {0x0F, 0x20, 0xC0}, true},
      {"mov cr3, eax", {0x0F, 0x22, 0xD8}, true},
      {"mov eax, dr7", {0x0F, 0x21, 0xF8}, true},
      {"lgdt [esp]", {0x0F, 0x01, 0x14, 0x24}, true},
      {"lidt [esp]", {0x0F, 0x01, 0x1C, 0x24}, true},
      {"lmsw ax", {0x0F, 0x01, 0xF0}, true},
      {"invlpg [eax]", {0x0F, 0x01, 0x38}, true},
      {"xsetbv", {0x0F, 0x01, 0xD1}, true},
      {"ltr ax", {0x0F, 0x00, 0xD8}, true},
      {"lldt ax", {0x0F, 0x00, 0xD0}, true},
      {"rdmsr", {0x0F, 0x32}, true},
      {"wrmsr", {0x0F, 0x30}, true},
      {"invd", {0x0F, 0x08}, true},
      {"wbinvd after prefixes", {0x66, 0x2E, 0x0F, 0x09}, true},
      {"clts", {0x0F, 0x06}, true},
      {"hlt, told apart elsewhere", {0xF4}, false},
      {"mov eax, ebx", {0x89, 0xD8}, false},
      {"cpuid", {0x0F, 0xA2}, false},
      {"rdtsc", {0x0F, 0x31}, false},
      {"rdtscp", {0x0F, 0x01, 0xF9}, false},
      {"xgetbv", {0x0F, 0x01, 0xD0}, false},
      {"sgdt [eax]", {0x0F, 0x01, 0x00}, false},
      {"sldt ax", {0x0F, 0x00, 0xC0}, false},
      {"int 0x2E, told apart elsewhere", {0xCD, 0x2E}, false},
      {"prefixes only", {0x66, 0xF3}, false},
      {"0F cut short", {0x0F}, false},
      {"nothing", {}, false},
  };
  // Truncated input, from nothing to a lone 0F or prefixes without an opcode, must give false.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsPrivilegedInstruction(c.bytes), c.privileged);
  }
}

}  // namespace
}  // namespace varomby
