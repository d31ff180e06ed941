/*
 * Decides which numbers in an instruction name addresses in the image, and for i386
 * position-independent code finds and follows the GOT's address. OperandAddresses caches in
 * `thunks_` which register each called PC thunk loads. FindPicBase uses that cache to find the
 * thunk call and `add` that compute the GOT, and AddressOf turns an operand into an address,
 * adding that base for the registers that hold it. PicTracker is driven once per instruction in
 * address order: Before is called ahead of each instruction and After once it is followed. States
 * carried by forward jumps wait in `ahead_`, keyed by target, until Before reaches that address.
 */
#include "functions/operand_addresses.h"

namespace varomby::functions {
namespace {

// Numbers below this are numbers, not addresses.
constexpr std::uint64_t kSmallestAddress = 0x10000;
constexpr int kAbiGotRegister = 3;        // ebx
constexpr std::int8_t kStackPointer = 4;  // esp
// A base number above the eight registers, so that a slot named by its entry-relative esp distance
// never equals a slot named by a real base register.
constexpr std::int8_t kFrameSlot = 8;     // a slot by its distance from esp at the entry
// The `add REG, imm` follows its PC thunk call within this many instructions.
constexpr std::size_t kThunkToAdd = 4;

}  // namespace

// Every address is decoded once; a -1 answer is cached too, so a call to an ordinary function is
// not decoded again.
int OperandAddresses::PcThunkRegister(std::uint64_t address) {
  if (image_.mode != CodeMode::kBits32) return -1;
  if (auto cached = thunks_.find(address); cached != thunks_.end()) return cached->second;
  int reg = -1;
  const auto bytes = image_.CodeBytes(address);
  // The four bytes match the header's `mov REG, [esp]; ret`, and REG is bits 3 to 5 of the second
  // byte.
  if (bytes.size() >= 4 && bytes[0] == 0x8B && (bytes[1] & 0xC7) == 0x04 && bytes[2] == 0x24 && bytes[3] == 0xC3) {
    reg = (bytes[1] >> 3) & 7;
  }
  thunks_.emplace(address, reg);
  return reg;
}

// Stops one short of the end because the `add` must follow the call. Each thunk call that has its
// `add` within kThunkToAdd instructions adds its register.
PicBase OperandAddresses::FindPicBase(std::span<const InstructionFacts> body) {
  PicBase pic;
  if (image_.mode != CodeMode::kBits32) return pic;
  for (std::size_t i = 0; i + 1 < body.size(); ++i) {
    if (body[i].flow != FlowKind::kCall) continue;
    const int reg = PcThunkRegister(body[i].branchTarget);
    if (reg < 0) continue;
    // The value the thunk leaves in REG; the `add` immediate is counted from here. For example, a
    // 5-byte call at 0x1000 and `add REG, 0x2FFB` give a GOT address of 0x4000.
    const std::uint64_t returnAddress = body[i].address + body[i].length;
    for (std::size_t j = i + 1; j < body.size() && j <= i + kThunkToAdd; ++j) {
      const InstructionFacts& add = body[j];
      if (add.firstRegister == reg && add.valueCount == 1 && add.values[0].kind == ValueKind::kImmediate) {
        // Only the first pair found sets the address; later pairs only add their registers.
        if (pic.registers == 0) pic.address = (returnAddress + add.values[0].value) & 0xFFFFFFFFu;
        // ebx is marked together with the thunk's register whenever any pair is found.
        pic.registers |= static_cast<std::uint8_t>(1u << reg | 1u << kAbiGotRegister);
        break;
      }
    }
  }
  return pic;
}

// Rip-relative and absolute operands are returned as they are, with no section test. Other kinds
// must land inside a section.
std::optional<std::uint64_t> OperandAddresses::AddressOf(const InstructionValue& value, const PicBase& pic) const {
  const std::uint64_t mask = image_.mode == CodeMode::kBits64 ? ~std::uint64_t{0} : 0xFFFFFFFFu;
  switch (value.kind) {
    case ValueKind::kRipRelative:
    case ValueKind::kAbsoluteMemory: return value.value;
    case ValueKind::kBaseDisplacement:
      // A GOT register's displacement wraps in 32 bits: base 0x4000 plus 0xFFFFFFF0 gives 0x3FF0.
      if (pic.Holds(value.baseRegister)) return (pic.address + value.value) & mask;
      [[fallthrough]];  // `[reg + table]`: an array in the image indexed by a register
    case ValueKind::kImmediate: {
      const std::uint64_t address = value.value & mask;
      // Small numbers and numbers outside every section stay numbers.
      if (address >= kSmallestAddress && image_.SectionHolding(address) != nullptr) return address;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Without GOT registers the tracker does nothing. The backward jump targets are sorted so that
// Before can binary_search them.
PicTracker::PicTracker(const PicBase& base, std::span<const InstructionFacts> body) : base_(base), view_(base) {
  if (base_.registers == 0) return;
  for (const InstructionFacts& facts : body) {
    if ((facts.flow == FlowKind::kJump || facts.flow == FlowKind::kConditionalJump) &&
        facts.branchTarget <= facts.address) {
      jumpedBackTo_.push_back(facts.branchTarget);
    }
  }
  std::sort(jumpedBackTo_.begin(), jumpedBackTo_.end());
}

// Registers and slots are unions without duplicates; this state keeps its own stackOffset.
void PicTracker::State::Join(const State& other) {
  registers |= other.registers;
  for (const Slot& slot : other.slots) {
    if (!HoldsSlot(slot)) slots.push_back(slot);
  }
}

// When the address is a forward jump's target, a state that falls in is joined with the jump's
// state; after a jump, return or stop, the jump's state replaces it. The entry is erased so it is
// used once.
const PicBase& PicTracker::Before(const InstructionFacts& facts) {
  if (base_.registers == 0) return base_;
  const auto ahead = ahead_.find(facts.address);
  const bool jumpedTo = ahead != ahead_.end();
  if (jumpedTo) {
    if (fallsThrough_) {
      state_.Join(ahead->second);
    } else {
      state_ = std::move(ahead->second);
    }
    ahead_.erase(ahead);
  }
  if (std::binary_search(jumpedBackTo_.begin(), jumpedBackTo_.end(), facts.address) || (!fallsThrough_ && !jumpedTo)) {
    state_.registers |= everHeld_;
  }
  // `view_` keeps the base's address and takes only the current registers; the returned reference
  // changes on the next call.
  view_.registers = state_.registers;
  return view_;
}

// The memory operand's slots: by its base register and displacement, and
// for esp also by its distance from esp at the entry (the two agree while
// the stack moves as followed; either names the slot).
std::array<PicTracker::Slot, 2> PicTracker::MemoryOf(const InstructionFacts& facts, const State& state) {
  // With no displacement beside the memory base, the slot's displacement is 0.
  Slot slot{facts.memoryBase, 0};
  for (std::uint8_t v = 0; v < facts.valueCount; ++v) {
    const InstructionValue& value = facts.values[v];
    if (value.kind == ValueKind::kBaseDisplacement && value.baseRegister == facts.memoryBase) {
      slot.displacement = value.value & 0xFFFFFFFFu;
    }
  }
  Slot frame = slot;
  // After one push, stackOffset is 0xFFFFFFFC, so `[esp+8]` is also frame slot 4 (8 + 0xFFFFFFFC,
  // masked to 32 bits).
  if (slot.base == kStackPointer) frame = {kFrameSlot, (slot.displacement + state.stackOffset) & 0xFFFFFFFFu};
  return {slot, frame};
}

void PicTracker::Follow(const InstructionFacts& facts, State& state) const {
  // Every read goes through the copy taken before the instruction, so `mov eax, [eax]` tests the
  // slot against the old registers.
  const State before = state;
  const auto holds = [&](int reg) { return reg >= 0 && reg < 8 && ((before.registers >> reg) & 1) != 0; };
  const bool memory = facts.memoryBase >= 0;
  // A store drops both names of the slot, and adds them again only when the stored register held
  // the GOT.
  if (facts.isMove && facts.firstRegister < 0 && memory) {  // a store: mov [slot], reg
    for (const Slot& slot : MemoryOf(facts, before)) {
      std::erase(state.slots, slot);
      if (holds(facts.copiedRegister)) state.slots.push_back(slot);
    }
  }
  for (int reg = 0; reg < 8; ++reg) {
    if (((facts.writtenRegisters >> reg) & 1) == 0) continue;
    bool got = false;
    // A register written by a `mov` keeps the GOT only when the source register or a source slot
    // held it. Any other write clears it.
    if (facts.isMove && reg == facts.firstRegister) {
      got = facts.copiedRegister >= 0 ? holds(facts.copiedRegister)
                                      : memory && std::ranges::any_of(MemoryOf(facts, before), [&](const Slot& slot) {
                                          return before.HoldsSlot(slot);
                                        });
    }
    const auto bit = static_cast<std::uint8_t>(1u << reg);
    state.registers = got ? (state.registers | bit) : (state.registers & ~bit);
  }
  if (facts.flow == FlowKind::kCall || facts.flow == FlowKind::kIndirectCall) {
    state.registers &= static_cast<std::uint8_t>(~0x07u);  // eax, ecx, edx: the callee's to change
  }
  // Set after the clearing above, so the thunk's `add`, which writes its register, still marks it.
  if (SetsBase(facts)) state.registers |= static_cast<std::uint8_t>(1u << facts.firstRegister);
  const std::uint32_t immediate = facts.valueCount == 1 ? static_cast<std::uint32_t>(facts.values[0].value) : 0;
  switch (facts.stackChange) {
    case StackChange::kNone: break;
    case StackChange::kPush: state.stackOffset -= 4; break;
    case StackChange::kPop: state.stackOffset += 4; break;
    // stackOffset is unsigned and wraps, so `sub esp, 16` from entry gives 0xFFFFFFF0.
    case StackChange::kAddImmediate: state.stackOffset += immediate; break;
    case StackChange::kSubtractImmediate: state.stackOffset -= immediate; break;
  }
}

// thunkRegister_ is kept even without GOT registers, so SetsBase can test the next instruction.
void PicTracker::After(const InstructionFacts& facts, int thunkRegister) {
  if (base_.registers != 0) {
    Follow(facts, state_);
    everHeld_ |= state_.registers;
    if ((facts.flow == FlowKind::kJump || facts.flow == FlowKind::kConditionalJump) &&
        facts.branchTarget > facts.address) {
      // Several forward jumps to one target join into one waiting state.
      if (const auto [ahead, added] = ahead_.try_emplace(facts.branchTarget, state_); !added) {
        ahead->second.Join(state_);
      }
    }
    // Decides in Before whether a waiting state is joined with, or replaces, the current one.
    fallsThrough_ = facts.flow != FlowKind::kJump && facts.flow != FlowKind::kIndirectJump &&
                    facts.flow != FlowKind::kReturn && facts.flow != FlowKind::kStop;
  }
  thunkRegister_ = thunkRegister;
}

}  // namespace varomby::functions
