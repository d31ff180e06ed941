#pragma once
// One x86 instruction decoded into a compact record of what an analysis of
// code needs (its length, how control leaves it, the addresses and numbers
// it names, a fingerprint of its operands), without any text. Much cheaper
// than the texts of decoder.h; the library stays inside this folder.
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "common/code_mode.h"

namespace varomby {

// How control leaves an instruction.
enum class FlowKind : std::uint8_t {
  kNext,             // on to the next instruction
  kCall,             // direct call: branchTarget, then on
  kIndirectCall,     // call through a register or memory, then on
  kJump,             // direct jump: branchTarget only
  kIndirectJump,     // jump through a register or memory (a table, a tail call)
  kConditionalJump,  // direct: branchTarget or on
  kReturn,
  kStop,  // int3, hlt, ud2: nothing follows
};

// What one number that an instruction holds is.
enum class ValueKind : std::uint8_t {
  kImmediate,         // an immediate operand
  kRipRelative,       // a memory operand [rip+disp]: `value` is the absolute address
  kAbsoluteMemory,    // a memory operand [disp] without base or index register
  kBaseDisplacement,  // the displacement of a memory operand with a base or index register
};

struct InstructionValue {
  std::uint64_t value = 0;
  ValueKind kind = ValueKind::kImmediate;
  std::uint8_t operand = 0;  // which visible operand holds it
  // For BaseDisplacement: the base register as a general-purpose register
  // number (0 eax/rax .. 7 edi/rdi, 8..15 r8..r15), or -1 for another base.
  std::int8_t baseRegister = -1;
  bool isLoadedAddress = false;  // the operand of `lea` (an address, not a load)
};

// How an instruction moves the stack pointer, where a function follows it.
enum class StackChange : std::uint8_t {
  kNone,               // leaves it, or moves it some other way
  kPush,               // down by 4
  kPop,                // up by 4
  kAddImmediate,       // `add esp, imm`: up by values[0]
  kSubtractImmediate,  // `sub esp, imm`: down by values[0]
};

struct InstructionFacts {
  std::uint64_t address = 0;
  std::uint8_t length = 0;
  FlowKind flow = FlowKind::kNext;
  std::uint16_t mnemonic = 0;  // an opaque number per mnemonic
  // A hash of the operands' kinds, sizes and registers and of the prefixes
  // that change meaning; it leaves out every number in `values` and the
  // branch target, so moved code keeps its shape.
  std::uint32_t shape = 0;
  std::uint64_t branchTarget = 0;  // for Call, Jump, ConditionalJump
  // The first operand as a general-purpose register number (see
  // InstructionValue::baseRegister) when it is one, else -1.
  std::int8_t firstRegister = -1;
  // Filler between functions: nop in any of its forms, int3.
  bool padding = false;
  std::uint8_t valueCount = 0;
  // In 32-bit code only (0 / -1 in 64-bit code), for following a register's
  // value through a function: bit n set when the instruction writes
  // general-purpose register n (any part of it, hidden operands included),
  std::uint8_t writtenRegisters = 0;
  // the base register of its memory operand (-1: none or not a
  // general-purpose register; its displacement is in `values`, or 0),
  std::int8_t memoryBase = -1;
  // and for `mov`, the register it copies (to a register or to memory), or -1.
  std::int8_t copiedRegister = -1;
  bool isMove = false;
  StackChange stackChange = StackChange::kNone;
  std::array<InstructionValue, 3> values{};
};

class InstructionFactsDecoder {
 public:
  explicit InstructionFactsDecoder(CodeMode mode);
  ~InstructionFactsDecoder();
  InstructionFactsDecoder(InstructionFactsDecoder&&) noexcept;
  InstructionFactsDecoder& operator=(InstructionFactsDecoder&&) noexcept;
  InstructionFactsDecoder(const InstructionFactsDecoder&) = delete;
  InstructionFactsDecoder& operator=(const InstructionFactsDecoder&) = delete;

  // Decodes the instruction at the start of `bytes`, which lies at
  // `address`; reads nothing beyond `bytes`. The length (1..15) with `out`
  // filled, or 0 when the bytes end inside an instruction or hold none.
  int Decode(std::span<const std::uint8_t> bytes, std::uint64_t address, InstructionFacts& out) const;

  CodeMode Mode() const { return mode_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  CodeMode mode_;
};

}  // namespace varomby
