/*
 * Wraps one x86 decoder and one formatter, set up for 32- or 64-bit code, behind
 * InstructionDecoder. Its Decode gives an instruction's length, bytes and MASM-like text, and its
 * Length gives the length alone. DecodeInstructions sweeps a run with one decoder from its first
 * byte, placing each instruction at the runtime address of its offset and asking a checkpoint
 * between blocks. JoinInstructionLines and DisassembleToText turn such a sweep into text with CR
 * LF after each line.
 */
#include "disasm/decoder.h"

#include <Zydis/Zydis.h>

#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "common/hex_digits.h"

namespace varomby {
namespace {

// Instructions decoded between two checkpoints.
constexpr std::size_t kInstructionsPerCheckpoint = 4096;
// Room for one formatted instruction. A text that does not fit makes formatting fail, and Decode
// then reports no instruction.
constexpr std::size_t kTextCapacity = 256;

// Every mode but kBits64 decodes as 32-bit legacy-mode code.
ZydisMachineMode MachineMode(CodeMode mode) {
  return mode == CodeMode::kBits64 ? ZYDIS_MACHINE_MODE_LONG_64 : ZYDIS_MACHINE_MODE_LEGACY_32;
}

ZydisStackWidth StackWidth(CodeMode mode) {
  return mode == CodeMode::kBits64 ? ZYDIS_STACK_WIDTH_64 : ZYDIS_STACK_WIDTH_32;
}

// Absolute addresses of branch targets and memory operands. Targets of
// 32-bit code wrap at 4 GiB, as the CPU computes them ("jmp $-2" at 0 goes
// to 0FFFFFFFEh), where the library would carry them into 64 bits.
ZyanStatus PrintAbsoluteAddress(const ZydisFormatter*, ZydisFormatterBuffer* buffer, ZydisFormatterContext* context) {
  ZyanU64 address = 0;
  // Resolves relative branches and memory operands against the runtime address that Decode passed
  // in.
  ZYAN_CHECK(ZydisCalcAbsoluteAddress(context->instruction, context->operand, context->runtime_address, &address));
  if (context->instruction->machine_mode != ZYDIS_MACHINE_MODE_LONG_64) address &= 0xFFFFFFFFu;
  std::array<char, 20> digits;
  const std::string_view text = MasmHex(address, digits);
  ZYAN_CHECK(ZydisFormatterBufferAppend(buffer, ZYDIS_TOKEN_ADDRESS_ABS));
  ZyanString* string = nullptr;
  ZYAN_CHECK(ZydisFormatterBufferGetString(buffer, &string));
  ZyanStringView view;
  ZYAN_CHECK(ZyanStringViewInsideBufferEx(&view, text.data(), text.size()));
  return ZyanStringAppend(string, &view);
}

// MASM-like Intel text: lower case, "dword ptr [ebp-4h]", hexadecimal
// numbers with an "h" suffix and a leading 0 before a letter, immediates
// unsigned, displacements signed. The MASM style prints branch targets
// relative to "$"; the plain Intel routine for the instruction and our own
// for absolute addresses are used instead so that targets come out absolute.
void ConfigureFormatter(ZydisFormatter& formatter) {
  ZydisFormatterInit(&formatter, ZYDIS_FORMATTER_STYLE_INTEL_MASM);
  ZydisFormatter intel;
  // This formatter only supplies the plain Intel instruction routine; it formats nothing itself.
  ZydisFormatterInit(&intel, ZYDIS_FORMATTER_STYLE_INTEL);
  const void* formatInstruction = reinterpret_cast<const void*>(intel.func_format_instruction);
  // The hook call takes the address of a pointer to the new routine and writes the replaced
  // routine back into it. That old value is not needed here.
  ZydisFormatterSetHook(&formatter, ZYDIS_FORMATTER_FUNC_FORMAT_INSTRUCTION, &formatInstruction);
  const void* printAbsolute = reinterpret_cast<const void*>(&PrintAbsoluteAddress);
  ZydisFormatterSetHook(&formatter, ZYDIS_FORMATTER_FUNC_PRINT_ADDRESS_ABS, &printAbsolute);
  ZydisFormatterSetProperty(&formatter, ZYDIS_FORMATTER_PROP_IMM_SIGNEDNESS, ZYDIS_SIGNEDNESS_UNSIGNED);
  ZydisFormatterSetProperty(&formatter, ZYDIS_FORMATTER_PROP_HEX_FORCE_LEADING_NUMBER, ZYAN_TRUE);
  ZydisFormatterSetProperty(&formatter, ZYDIS_FORMATTER_PROP_UPPERCASE_MNEMONIC, ZYAN_FALSE);
  ZydisFormatterSetProperty(&formatter, ZYDIS_FORMATTER_PROP_UPPERCASE_REGISTERS, ZYAN_FALSE);
}

// Leading and trailing blanks removed: the ASCII space and the double-byte
// space A1 A1 of code page 936; tabs and inner blanks stay.
std::string_view TrimBlanks(std::string_view text) {
  constexpr std::string_view kWideSpace = "\xA1\xA1";
  // Removes one blank per pass until neither end has one, so "  nop " becomes "nop". A lone A1
  // byte without its partner is kept.
  for (;;) {
    if (text.starts_with(' ')) {
      text.remove_prefix(1);
    } else if (text.starts_with(kWideSpace)) {
      text.remove_prefix(kWideSpace.size());
    } else if (text.ends_with(' ')) {
      text.remove_suffix(1);
    } else if (text.ends_with(kWideSpace)) {
      text.remove_suffix(kWideSpace.size());
    } else {
      return text;
    }
  }
}

}  // namespace

// Keeps the library's types behind a pointer so the header never names them; a move hands the
// pointer over.
struct InstructionDecoder::State {
  ZydisDecoder decoder;
  ZydisFormatter formatter;
};

InstructionDecoder::InstructionDecoder(CodeMode mode) : state_(std::make_unique<State>()) {
  ZydisDecoderInit(&state_->decoder, MachineMode(mode), StackWidth(mode));
  ConfigureFormatter(state_->formatter);
}

InstructionDecoder::~InstructionDecoder() = default;
InstructionDecoder::InstructionDecoder(InstructionDecoder&&) noexcept = default;
InstructionDecoder& InstructionDecoder::operator=(InstructionDecoder&&) noexcept = default;

// Running out of bytes mid-instruction gives kDecodeStoppedAtLimit. Any other decoding failure, or
// a formatting failure, gives kDecodeNoInstruction. `out` is written only after both steps
// succeed, and only the visible operands are formatted.
int InstructionDecoder::Decode(std::span<const std::uint8_t> bytes, std::uint64_t runtimeAddress,
                               DecodedInstruction& out) const {
  if (bytes.empty()) return kDecodeStoppedAtLimit;
  ZydisDecodedInstruction instruction;
  std::array<ZydisDecodedOperand, ZYDIS_MAX_OPERAND_COUNT> operands;
  const ZyanStatus decoded =
      ZydisDecoderDecodeFull(&state_->decoder, bytes.data(), bytes.size(), &instruction, operands.data());
  if (decoded == ZYDIS_STATUS_NO_MORE_DATA) return kDecodeStoppedAtLimit;
  if (!ZYAN_SUCCESS(decoded)) return kDecodeNoInstruction;

  std::array<char, kTextCapacity> text;
  if (!ZYAN_SUCCESS(ZydisFormatterFormatInstruction(&state_->formatter, &instruction, operands.data(),
                                                    instruction.operand_count_visible, text.data(), text.size(),
                                                    runtimeAddress, nullptr))) {
    return kDecodeNoInstruction;
  }
  out.address = runtimeAddress;
  out.length = instruction.length;
  out.bytes.assign(bytes.begin(), bytes.begin() + instruction.length);
  out.text.assign(TrimBlanks(std::string_view(text.data())));
  return instruction.length;
}

// Skips operands and formatting but maps the decoder's statuses as Decode does.
int InstructionDecoder::Length(std::span<const std::uint8_t> bytes) const {
  if (bytes.empty()) return kDecodeStoppedAtLimit;
  ZydisDecoderContext context;
  ZydisDecodedInstruction instruction;
  const ZyanStatus decoded =
      ZydisDecoderDecodeInstruction(&state_->decoder, &context, bytes.data(), bytes.size(), &instruction);
  if (decoded == ZYDIS_STATUS_NO_MORE_DATA) return kDecodeStoppedAtLimit;
  if (!ZYAN_SUCCESS(decoded)) return kDecodeNoInstruction;
  return instruction.length;
}

std::optional<std::vector<DecodedInstruction>> DecodeInstructions(std::span<const std::uint8_t> bytes,
                                                                  std::uint64_t runtimeAddress, CodeMode mode,
                                                                  const WorkCheckpoint& checkpoint) {
  std::vector<DecodedInstruction> instructions;
  if (bytes.empty()) return instructions;  // no first byte to read
  const InstructionDecoder decoder(mode);
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    DecodedInstruction instruction;
    const int length = decoder.Decode(bytes.subspan(offset), runtimeAddress + offset, instruction);
    // Both 0 and -1 end the sweep; instructions decoded so far are kept.
    if (length <= 0) break;
    instructions.push_back(std::move(instruction));
    offset += static_cast<std::size_t>(length);
    // The checkpoint is consulted after every 4096th instruction, so twice for a run of 10000. A
    // false answer discards everything decoded.
    if (checkpoint && instructions.size() % kInstructionsPerCheckpoint == 0 && !checkpoint()) return std::nullopt;
  }
  return instructions;
}

AnsiText JoinInstructionLines(const std::vector<DecodedInstruction>& instructions) {
  std::size_t size = 0;
  // Sums each text plus two bytes for CR LF, so the text is reserved once.
  for (const auto& instruction : instructions) size += instruction.text.size() + 2;
  AnsiText text;
  text.reserve(size);
  for (const auto& instruction : instructions) {
    text += instruction.text;
    text += "\r\n";
  }
  return text;
}

AnsiText DisassembleToText(std::span<const std::uint8_t> bytes, std::uint64_t runtimeAddress, CodeMode mode) {
  // Without a checkpoint DecodeInstructions cannot return nothing, so the dereference always finds
  // a value.
  return JoinInstructionLines(*DecodeInstructions(bytes, runtimeAddress, mode));
}

std::uint64_t RuntimeAddressFromCell(std::string_view cell) {
  constexpr std::size_t kMaxDigits = 16;
  // Sixteen hex digits fill 64 bits. A longer cell gives 0 before any parsing, as does any text
  // ParseHexNumber rejects.
  if (cell.size() > kMaxDigits) return 0;
  return ParseHexNumber(cell).value_or(0);
}

}  // namespace varomby
