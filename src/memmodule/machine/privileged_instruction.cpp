#include "memmodule/machine/privileged_instruction.h"

#include <algorithm>
#include <array>
#include <optional>

namespace varomby {
namespace {

bool IsPrefix(std::uint8_t byte) {
  constexpr std::array<std::uint8_t, 11> kPrefixes = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3};
  return std::find(kPrefixes.begin(), kPrefixes.end(), byte) != kPrefixes.end();
}

// The one-byte opcodes: cli, sti, and port input and output (in, out,
// ins, outs).
bool IsPrivilegedOneByte(std::uint8_t opcode) {
  return opcode == 0xFA || opcode == 0xFB || (opcode >= 0xE4 && opcode <= 0xE7) || (opcode >= 0xEC && opcode <= 0xEF) ||
         (opcode >= 0x6C && opcode <= 0x6F);
}

// The opcodes after 0F; `modrm` is the byte after them (0 when absent).
bool IsPrivilegedTwoByte(std::uint8_t opcode, std::optional<std::uint8_t> modrm) {
  switch (opcode) {
    case 0x06:  // clts
    case 0x07:  // sysret
    case 0x08:  // invd
    case 0x09:  // wbinvd
    case 0x20:  // mov from a control register
    case 0x21:  // mov from a debug register
    case 0x22:  // mov to a control register
    case 0x23:  // mov to a debug register
    case 0x30:  // wrmsr
    case 0x32:  // rdmsr
    case 0x35:  // sysexit
      return true;
    default: break;
  }
  if (!modrm) return false;
  const unsigned mod = *modrm >> 6;
  const unsigned reg = (*modrm >> 3) & 7;
  // 0F 00 /2 lldt, /3 ltr.
  if (opcode == 0x00) return reg == 2 || reg == 3;
  if (opcode != 0x01) return false;
  // 0F 01 /2 lgdt, /3 lidt, /6 lmsw, /7 invlpg take memory (lmsw a register
  // too); with a register operand /2 /3 /7 encode other instructions, of
  // which xsetbv (0F 01 D1) is privileged.
  if (mod != 3) return reg == 2 || reg == 3 || reg == 6 || reg == 7;
  return reg == 6 || *modrm == 0xD1;
}

}  // namespace

std::size_t PrefixBytes(std::span<const std::uint8_t> bytes) {
  std::size_t at = 0;
  while (at < bytes.size() && IsPrefix(bytes[at])) ++at;
  return at;
}

bool IsPrivilegedInstruction(std::span<const std::uint8_t> bytes) {
  const std::size_t at = PrefixBytes(bytes);
  if (at == bytes.size()) return false;
  if (bytes[at] != 0x0F) return IsPrivilegedOneByte(bytes[at]);
  if (at + 1 == bytes.size()) return false;
  const std::optional<std::uint8_t> modrm =
      at + 2 < bytes.size() ? std::optional<std::uint8_t>(bytes[at + 2]) : std::nullopt;
  return IsPrivilegedTwoByte(bytes[at + 1], modrm);
}

}  // namespace varomby
