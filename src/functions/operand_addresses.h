#pragma once
// Which numbers of an instruction are addresses in the image, the same rule
// for the normalised bodies and the listing's lines: rip-relative and bare
// memory operands, displacements beside registers and immediates that fall
// inside a section, and in i386 position-independent code the GOT
// registers' displacements.
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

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

// Follows the GOT's address through an i386 function, instruction by
// instruction in address order: the `add REG, imm` after a PC thunk call
// loads it (its immediate is the distance from the code to the GOT, which
// moves with every build, not a number of the program), `mov` copies it to
// other registers and to stack slots and back, and any other write to a
// register (a call: eax, ecx, edx) ends it there; slots below esp are
// known by their distance from esp at the entry, through push, pop and
// `add`/`sub esp, imm`. Where jumps meet, a
// register holds it when it does on any way in; a block reached only by a
// jump back, or by none seen, takes every register that held it so far.
class PicTracker {
 public:
  PicTracker(const PicBase& base, std::span<const InstructionFacts> body);

  // The GOT registers as `facts`, the next instruction, reads them.
  const PicBase& Before(const InstructionFacts& facts);
  // Whether `facts` is the `add REG, imm` right after a PC thunk call for REG.
  bool SetsBase(const InstructionFacts& facts) const {
    return facts.firstRegister == thunkRegister_ && thunkRegister_ >= 0 && facts.valueCount == 1 &&
           facts.values[0].kind == ValueKind::kImmediate;
  }
  // Follows `facts`; `thunkRegister` is the register the PC thunk it calls
  // loads, or -1.
  void After(const InstructionFacts& facts, int thunkRegister);

 private:
  struct Slot {
    std::int8_t base = -1;
    std::uint64_t displacement = 0;
    bool operator==(const Slot&) const = default;
  };
  struct State {
    std::uint8_t registers = 0;
    std::uint32_t stackOffset = 0;  // esp minus its value at the function's entry
    std::vector<Slot> slots;        // stack slots (or other memory) holding the GOT's address
    void Join(const State& other);
    bool HoldsSlot(const Slot& slot) const { return std::find(slots.begin(), slots.end(), slot) != slots.end(); }
  };
  static std::array<Slot, 2> MemoryOf(const InstructionFacts& facts, const State& state);
  void Follow(const InstructionFacts& facts, State& state) const;

  PicBase base_;
  PicBase view_;
  State state_;
  std::uint8_t everHeld_ = 0;
  bool fallsThrough_ = true;
  std::map<std::uint64_t, State> ahead_;  // states carried by jumps to later addresses
  std::vector<std::uint64_t> jumpedBackTo_;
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
