/*
 * Walks PLT code one instruction at a time and records each indirect jump that carries a memory
 * number as an entry with its GOT slot. Bytes that decode to nothing make the walk skip to the
 * next 16-byte boundary.
 */
#include "disasm/plt_entries.h"

#include "disasm/instruction_facts.h"

namespace varomby {
namespace {

// PLT entries are this long; a byte that starts no instruction is passed
// over to the next entry.
constexpr std::uint64_t kPltEntrySize = 16;

bool IsEndbr(std::span<const std::uint8_t> bytes, std::uint64_t at) {
  // These four bytes are endbr64 (F3 0F 1E FA) or endbr32 (F3 0F 1E FB). An offset below 4 cannot
  // follow one.
  return at >= 4 && bytes[at - 4] == 0xF3 && bytes[at - 3] == 0x0F && bytes[at - 2] == 0x1E &&
         (bytes[at - 1] == 0xFA || bytes[at - 1] == 0xFB);
}

}  // namespace

std::vector<PltEntry> FindPltEntries(std::span<const std::uint8_t> bytes, std::uint64_t address, CodeMode mode,
                                     std::optional<std::uint64_t> globalOffsetTable) {
  std::vector<PltEntry> entries;
  const InstructionFactsDecoder decoder(mode);
  std::uint64_t offset = 0;
  while (offset < bytes.size()) {
    InstructionFacts facts;
    const int length = decoder.Decode(bytes.subspan(static_cast<std::size_t>(offset)), address + offset, facts);
    if (length <= 0) {
      // For example, a failure at offset 0x23 moves on to 0x30.
      offset = (offset / kPltEntrySize + 1) * kPltEntrySize;  // resynchronise at the next entry
      continue;
    }
    // `jmp eax` and `jmp [ebx]` record no number, so they add no entry.
    if (facts.flow == FlowKind::kIndirectJump && facts.valueCount > 0) {
      const InstructionValue& value = facts.values[0];
      std::uint64_t slot = value.value;
      if (value.kind == ValueKind::kBaseDisplacement && globalOffsetTable) {
        // An i386 PIC entry such as `jmp [ebx+0Ch]` gets slot GOT + 0x0C, wrapped to 32 bits.
        // Without a GOT address the bare displacement stays.
        slot = (*globalOffsetTable + value.value) & 0xFFFFFFFFu;
      }
      entries.push_back({address + (IsEndbr(bytes, offset) ? offset - 4 : offset), slot});
    }
    offset += static_cast<std::uint64_t>(length);
  }
  return entries;
}

}  // namespace varomby
