#include "functions/operand_addresses.h"

namespace varomby::functions {
namespace {

// Numbers below this are numbers, not addresses.
constexpr std::uint64_t kSmallestAddress = 0x10000;
constexpr int kAbiGotRegister = 3;  // ebx
// The `add REG, imm` follows its PC thunk call within this many instructions.
constexpr std::size_t kThunkToAdd = 4;

}  // namespace

int OperandAddresses::PcThunkRegister(std::uint64_t address) {
  if (image_.mode != CodeMode::Bits32) return -1;
  if (auto cached = thunks_.find(address); cached != thunks_.end()) return cached->second;
  int reg = -1;
  const auto bytes = image_.CodeBytes(address);
  if (bytes.size() >= 4 && bytes[0] == 0x8B && (bytes[1] & 0xC7) == 0x04 && bytes[2] == 0x24 && bytes[3] == 0xC3) {
    reg = (bytes[1] >> 3) & 7;
  }
  thunks_.emplace(address, reg);
  return reg;
}

PicBase OperandAddresses::FindPicBase(std::span<const InstructionFacts> body) {
  PicBase pic;
  if (image_.mode != CodeMode::Bits32) return pic;
  for (std::size_t i = 0; i + 1 < body.size(); ++i) {
    if (body[i].flow != FlowKind::Call) continue;
    const int reg = PcThunkRegister(body[i].branchTarget);
    if (reg < 0) continue;
    const std::uint64_t returnAddress = body[i].address + body[i].length;
    for (std::size_t j = i + 1; j < body.size() && j <= i + kThunkToAdd; ++j) {
      const InstructionFacts& add = body[j];
      if (add.firstRegister == reg && add.valueCount == 1 && add.values[0].kind == ValueKind::Immediate) {
        if (pic.registers == 0) pic.address = (returnAddress + add.values[0].value) & 0xFFFFFFFFu;
        pic.registers |= static_cast<std::uint8_t>(1u << reg | 1u << kAbiGotRegister);
        break;
      }
    }
  }
  return pic;
}

std::optional<std::uint64_t> OperandAddresses::AddressOf(const InstructionValue& value, const PicBase& pic) const {
  const std::uint64_t mask = image_.mode == CodeMode::Bits64 ? ~std::uint64_t{0} : 0xFFFFFFFFu;
  switch (value.kind) {
    case ValueKind::RipRelative:
    case ValueKind::AbsoluteMemory: return value.value;
    case ValueKind::BaseDisplacement:
      if (pic.Holds(value.baseRegister)) return (pic.address + value.value) & mask;
      [[fallthrough]];  // `[reg + table]`: an array in the image indexed by a register
    case ValueKind::Immediate: {
      const std::uint64_t address = value.value & mask;
      if (address >= kSmallestAddress && image_.SectionHolding(address) != nullptr) return address;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace varomby::functions
