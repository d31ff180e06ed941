/*
 * Decodes one x86 instruction with Zydis and reduces it to an InstructionFacts record with no
 * text. Decode runs the decoder and then fills the record. DescribeOperands sets the operand hash,
 * the first register and the branch target, and stores up to three numbers through AddMemoryValue
 * and AddValue. FlowOf then classifies how control leaves the instruction. In 32-bit mode only,
 * DescribeRegisterFlow adds the written registers, the memory base, the copied register and the
 * stack movement. The padding flag is set last.
 */
#include "disasm/instruction_facts.h"

#include <Zydis/Zydis.h>

namespace varomby {
namespace {

// The 32-bit FNV prime. With the offset basis 0x811C9DC5 used in DescribeOperands it gives FNV-1a,
// applied to whole words rather than bytes.
constexpr std::uint32_t kMixPrime = 0x01000193u;

// One step of an FNV-1a style hash over 32-bit words.
std::uint32_t Mix(std::uint32_t hash, std::uint32_t word) { return (hash ^ word) * kMixPrime; }

// A general-purpose register's number (0..15), or -1 for any other register.
std::int8_t GeneralRegisterNumber(ZydisRegister reg) {
  // Only the 32- and 64-bit classes pass, so al, ax or an xmm register give -1. The id is the
  // register's place within its class, for example eax and rax give 0.
  const ZydisRegisterClass registerClass = ZydisRegisterGetClass(reg);
  if (registerClass != ZYDIS_REGCLASS_GPR32 && registerClass != ZYDIS_REGCLASS_GPR64) return -1;
  return static_cast<std::int8_t>(ZydisRegisterGetId(reg));
}

// A call or branch counts as direct only when its first visible operand is a relative immediate,
// so `call eax` or `jmp [rip+x]` get the indirect kinds. A conditional branch without such an
// operand is reported as kIndirectJump.
FlowKind FlowOf(const ZydisDecodedInstruction& instruction, const ZydisDecodedOperand* operands) {
  const bool direct = instruction.operand_count_visible > 0 && operands[0].type == ZYDIS_OPERAND_TYPE_IMMEDIATE &&
                      operands[0].imm.is_relative;
  switch (instruction.meta.category) {
    case ZYDIS_CATEGORY_CALL: return direct ? FlowKind::kCall : FlowKind::kIndirectCall;
    case ZYDIS_CATEGORY_UNCOND_BR: return direct ? FlowKind::kJump : FlowKind::kIndirectJump;
    case ZYDIS_CATEGORY_COND_BR: return direct ? FlowKind::kConditionalJump : FlowKind::kIndirectJump;
    case ZYDIS_CATEGORY_RET: return FlowKind::kReturn;
    default: break;
  }
  switch (instruction.mnemonic) {
    case ZYDIS_MNEMONIC_INT3:
    case ZYDIS_MNEMONIC_HLT:
    case ZYDIS_MNEMONIC_UD2: return FlowKind::kStop;
    default: return FlowKind::kNext;
  }
}

// Only three numbers fit, so a fourth or later one is dropped and valueCount never passes 3.
void AddValue(InstructionFacts& out, const InstructionValue& value) {
  if (out.valueCount < out.values.size()) out.values[out.valueCount++] = value;
}

// The memory operand's number: an absolute address where it has one
// (rip-relative, or a bare displacement outside fs/gs), else its displacement.
void AddMemoryValue(const ZydisDecodedInstruction& instruction, const ZydisDecodedOperand& operand,
                    std::uint64_t address, std::uint8_t index, InstructionFacts& out) {
  const ZydisDecodedOperandMem& mem = operand.mem;
  // Without a displacement, as in `mov eax, [ebx]`, no number is recorded for the operand.
  if (!mem.disp.has_displacement) return;
  InstructionValue value;
  value.operand = index;
  value.isLoadedAddress = instruction.mnemonic == ZYDIS_MNEMONIC_LEA;
  // An fs- or gs-based operand is addressed from a segment base, so its displacement is never
  // taken for an absolute address and its base register is reported as -1.
  const bool segmentBased = mem.segment == ZYDIS_REGISTER_FS || mem.segment == ZYDIS_REGISTER_GS;
  if (mem.base == ZYDIS_REGISTER_RIP || mem.base == ZYDIS_REGISTER_EIP) {
    ZyanU64 absolute = 0;
    // Zydis adds the displacement to the end of the instruction. If that calculation fails,
    // nothing is recorded.
    if (!ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&instruction, &operand, address, &absolute))) return;
    value.kind = ValueKind::kRipRelative;
    value.value = absolute;
  } else if (mem.base == ZYDIS_REGISTER_NONE && mem.index == ZYDIS_REGISTER_NONE && !segmentBased) {
    value.kind = ValueKind::kAbsoluteMemory;
    value.value = static_cast<std::uint64_t>(mem.disp.value);
    // Outside 64-bit mode the sign-extended displacement is cut to 32 bits: -16 becomes
    // 0xFFFFFFF0, not 0xFFFFFFFFFFFFFFF0.
    if (instruction.machine_mode != ZYDIS_MACHINE_MODE_LONG_64) value.value &= 0xFFFFFFFFu;
  } else {
    value.kind = ValueKind::kBaseDisplacement;
    value.value = static_cast<std::uint64_t>(mem.disp.value);
    // An index-only operand, or a base outside the 32/64-bit general-purpose classes, gives -1
    // here.
    value.baseRegister = segmentBased ? -1 : GeneralRegisterNumber(mem.base);
  }
  AddValue(out, value);
}

// The operands' shape and numbers.
void DescribeOperands(const ZydisDecodedInstruction& instruction, const ZydisDecodedOperand* operands,
                      std::uint64_t address, InstructionFacts& out) {
  // The hash starts from the FNV offset basis. It mixes the visible operand count, then the lock
  // and rep prefixes, so `rep movsb` and `movsb` differ. Per operand it adds the type in the high
  // half with the size, then the registers, but never a displacement or immediate value.
  std::uint32_t shape = Mix(0x811C9DC5u, instruction.operand_count_visible);
  shape =
      Mix(shape, static_cast<std::uint32_t>(instruction.attributes & (ZYDIS_ATTRIB_HAS_LOCK | ZYDIS_ATTRIB_HAS_REP |
                                                                      ZYDIS_ATTRIB_HAS_REPE | ZYDIS_ATTRIB_HAS_REPNE)));
  for (std::uint8_t i = 0; i < instruction.operand_count_visible; ++i) {
    const ZydisDecodedOperand& operand = operands[i];
    shape = Mix(shape, static_cast<std::uint32_t>(operand.type) << 16 | operand.size);
    switch (operand.type) {
      case ZYDIS_OPERAND_TYPE_REGISTER:
        shape = Mix(shape, operand.reg.value);
        // Only operand 0 sets this: `mov eax, 5` gives 0, while `mov [ebx], eax` leaves -1.
        if (i == 0) out.firstRegister = GeneralRegisterNumber(operand.reg.value);
        break;
      case ZYDIS_OPERAND_TYPE_MEMORY:
        shape = Mix(shape, static_cast<std::uint32_t>(operand.mem.base) << 16 | operand.mem.index);
        shape = Mix(shape, static_cast<std::uint32_t>(operand.mem.segment) << 8 | operand.mem.scale);
        AddMemoryValue(instruction, operand, address, i, out);
        break;
      case ZYDIS_OPERAND_TYPE_IMMEDIATE:
        if (operand.imm.is_relative) {
          ZyanU64 target = 0;
          if (ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&instruction, &operand, address, &target))) {
            // A relative immediate yields only the branch target, never an entry in `values`.
            // Outside 64-bit mode the target wraps to 32 bits.
            out.branchTarget = instruction.machine_mode == ZYDIS_MACHINE_MODE_LONG_64 ? target : target & 0xFFFFFFFFu;
          }
        } else {
          std::uint64_t value = operand.imm.value.u;
          // The immediate is kept to its operand size, so an 8-bit -1 becomes 0xFF. Sizes 0 and 64
          // leave it as decoded.
          if (operand.size < 64 && operand.size > 0) value &= (std::uint64_t{1} << operand.size) - 1;
          AddValue(out, {value, ValueKind::kImmediate, i, -1, false});
        }
        break;
      default: break;
    }
  }
  out.shape = shape;
}

// What a 32-bit instruction writes and copies: the registers a function's
// GOT pointer passes through.
void DescribeRegisterFlow(const ZydisDecodedInstruction& instruction, const ZydisDecodedOperand* operands,
                          InstructionFacts& out) {
  // Called only for 32-bit code, whose hidden operands were decoded, so operand_count here covers
  // implicit ones such as the esp of push.
  out.isMove = instruction.mnemonic == ZYDIS_MNEMONIC_MOV;
  // For `add esp, 10h` or `sub esp, 10h` the immediate is the only value recorded, so it lands in
  // values[0], where StackChange expects it.
  const bool espFirst = instruction.operand_count_visible == 2 && operands[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
                        operands[0].reg.value == ZYDIS_REGISTER_ESP && operands[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE;
  switch (instruction.mnemonic) {
    case ZYDIS_MNEMONIC_PUSH:
      // Only a 32-bit push or pop counts, so a 16-bit `push ax` leaves kNone.
      if (instruction.operand_width == 32) out.stackChange = StackChange::kPush;
      break;
    case ZYDIS_MNEMONIC_POP:
      if (instruction.operand_width == 32) out.stackChange = StackChange::kPop;
      break;
    case ZYDIS_MNEMONIC_ADD:
      if (espFirst) out.stackChange = StackChange::kAddImmediate;
      break;
    case ZYDIS_MNEMONIC_SUB:
      if (espFirst) out.stackChange = StackChange::kSubtractImmediate;
      break;
    default: break;
  }
  for (std::uint8_t i = 0; i < instruction.operand_count; ++i) {
    const ZydisDecodedOperand& operand = operands[i];
    // Only explicit memory operands outside fs/gs set memoryBase; a later one overwrites an
    // earlier one.
    if (operand.type == ZYDIS_OPERAND_TYPE_MEMORY && operand.visibility == ZYDIS_OPERAND_VISIBILITY_EXPLICIT &&
        operand.mem.segment != ZYDIS_REGISTER_FS && operand.mem.segment != ZYDIS_REGISTER_GS) {
      out.memoryBase = GeneralRegisterNumber(operand.mem.base);
    }
    if (operand.type != ZYDIS_OPERAND_TYPE_REGISTER) continue;
    // The register is widened first, so writing al or ax sets bit 0 for eax. Only numbers 0..7 fit
    // the 8-bit mask.
    const std::int8_t reg =
        GeneralRegisterNumber(ZydisRegisterGetLargestEnclosing(instruction.machine_mode, operand.reg.value));
    if (reg < 0 || reg > 7) continue;
    if ((operand.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) != 0) out.writtenRegisters |= 1u << reg;
    // The source of a `mov` must be a full 32-bit register: `mov [ebx], ecx` gives 1, while `mov
    // al, cl` gives -1.
    if (out.isMove && i == 1 && ZydisRegisterGetClass(operand.reg.value) == ZYDIS_REGCLASS_GPR32) {
      out.copiedRegister = reg;
    }
  }
}

// `lea esi, [esi+0]` and the like: a nop of several bytes that old
// assemblers pad with.
bool IsSameRegisterLea(const ZydisDecodedOperand* operands) {
  // Matches `lea esi, [esi]` or `lea esi, [esi+0]`. An index register or a non-zero displacement
  // rules it out.
  const ZydisDecodedOperandMem& mem = operands[1].mem;
  return operands[0].type == ZYDIS_OPERAND_TYPE_REGISTER && operands[1].type == ZYDIS_OPERAND_TYPE_MEMORY &&
         mem.base == operands[0].reg.value && mem.index == ZYDIS_REGISTER_NONE && mem.disp.value == 0;
}

}  // namespace

struct InstructionFactsDecoder::State {
  ZydisDecoder decoder;
};

// The mode picks 64-bit long mode with a 64-bit stack, or 32-bit legacy mode with a 32-bit stack.
InstructionFactsDecoder::InstructionFactsDecoder(CodeMode mode) : state_(std::make_unique<State>()), mode_(mode) {
  ZydisDecoderInit(&state_->decoder,
                   mode == CodeMode::kBits64 ? ZYDIS_MACHINE_MODE_LONG_64 : ZYDIS_MACHINE_MODE_LEGACY_32,
                   mode == CodeMode::kBits64 ? ZYDIS_STACK_WIDTH_64 : ZYDIS_STACK_WIDTH_32);
}

InstructionFactsDecoder::~InstructionFactsDecoder() = default;
InstructionFactsDecoder::InstructionFactsDecoder(InstructionFactsDecoder&&) noexcept = default;
InstructionFactsDecoder& InstructionFactsDecoder::operator=(InstructionFactsDecoder&&) noexcept = default;

int InstructionFactsDecoder::Decode(std::span<const std::uint8_t> bytes, std::uint64_t address,
                                    InstructionFacts& out) const {
  // On an empty span or any decode failure, 0 is returned and `out` is left as it was.
  if (bytes.empty()) return 0;
  ZydisDecoderContext context;
  ZydisDecodedInstruction instruction;
  if (!ZYAN_SUCCESS(
          ZydisDecoderDecodeInstruction(&state_->decoder, &context, bytes.data(), bytes.size(), &instruction))) {
    return 0;
  }
  // 32-bit code: the hidden operands too, for the registers it writes.
  const bool bits32 = mode_ == CodeMode::kBits32;
  ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
  // 64-bit code decodes only the visible operands, which is why DescribeRegisterFlow, walking
  // every operand, runs only for 32-bit code.
  if (!ZYAN_SUCCESS(
          ZydisDecoderDecodeOperands(&state_->decoder, &context, &instruction, operands,
                                     bits32 ? instruction.operand_count : instruction.operand_count_visible))) {
    return 0;
  }
  // The record is reset so nothing from an earlier call survives. In 64-bit code this leaves
  // writtenRegisters at 0 and the register fields at -1.
  out = InstructionFacts{};
  out.address = address;
  out.length = instruction.length;
  out.mnemonic = static_cast<std::uint16_t>(instruction.mnemonic);
  DescribeOperands(instruction, operands, address, out);
  out.flow = FlowOf(instruction, operands);
  // This must follow DescribeOperands: the stack change for add or sub esp relies on values[0]
  // being already filled.
  if (bits32) DescribeRegisterFlow(instruction, operands, out);
  out.padding = instruction.mnemonic == ZYDIS_MNEMONIC_NOP || instruction.mnemonic == ZYDIS_MNEMONIC_INT3 ||
                (instruction.mnemonic == ZYDIS_MNEMONIC_LEA && IsSameRegisterLea(operands));
  return instruction.length;
}

}  // namespace varomby
