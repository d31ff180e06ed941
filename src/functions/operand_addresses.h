#pragma once
// Which numbers of an instruction are addresses in the image, the same rule
// for the normalised bodies and the listing's lines: rip-relative and bare
// memory operands, displacements beside registers and immediates that fall
// inside a section, and in i386 position-independent code the GOT
// registers' displacements.
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>

#include "disasm/instruction_facts.h"
#include "functions/binary_image.h"

namespace varomby::functions {

// The registers that hold the GOT's address in an i386 position-independent
// function, and that address. A register that the function loads with the
// GOT (`call PC_THUNK; add REG, imm`) is taken to hold it wherever the
// function addresses memory through it, and so is ebx, where the i386 ABI
// keeps it (a function spills and reloads it there).
struct PicBase {
  std::uint8_t registers = 0;  // bit n: general-purpose register n
  std::uint64_t address = 0;

  bool Holds(int reg) const { return reg >= 0 && reg < 8 && ((registers >> reg) & 1) != 0; }
};

// Follows a function's instructions for the `add REG, imm` after each PC
// thunk call: its immediate is the distance from the code to the GOT,
// which moves with every build, not a number of the program.
class PicTracker {
 public:
  explicit PicTracker(const PicBase& base) : base_(base) {}

  const PicBase& Base() const { return base_; }
  // Whether `facts` is the `add REG, imm` right after a PC thunk call for REG.
  bool SetsBase(const InstructionFacts& facts) const {
    return facts.firstRegister == thunkRegister_ && thunkRegister_ >= 0 && facts.valueCount == 1 &&
           facts.values[0].kind == ValueKind::Immediate;
  }
  // Follows an instruction; `thunkRegister` is the register the PC thunk
  // it calls loads, or -1.
  void After(int thunkRegister) { thunkRegister_ = thunkRegister; }

 private:
  PicBase base_;
  int thunkRegister_ = -1;
};

class OperandAddresses {
 public:
  explicit OperandAddresses(const BinaryImage& image) : image_(image) {}

  // The register the PC thunk at `address` (`mov REG, [esp]; ret`) loads, or -1.
  int PcThunkRegister(std::uint64_t address);
  // The function's GOT registers (see PicBase); none in a function that
  // does not compute the GOT's address.
  PicBase FindPicBase(std::span<const InstructionFacts> body);
  // The address that `value` names, if it names one.
  std::optional<std::uint64_t> AddressOf(const InstructionValue& value, const PicBase& pic) const;

 private:
  const BinaryImage& image_;
  std::unordered_map<std::uint64_t, int> thunks_;
};

}  // namespace varomby::functions
