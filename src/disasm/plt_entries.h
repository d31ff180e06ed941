#pragma once
// The entries of an ELF procedure linkage table (.plt, .plt.sec, .plt.got):
// each jumps through a GOT slot, which the relocation filling it names.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/code_mode.h"

namespace varomby {

struct PltEntry {
  std::uint64_t address = 0;  // the entry's jump, or the endbr right before it
  std::uint64_t slot = 0;     // the slot it jumps through
};

// The entries among the code `bytes` that lie at `address`: every jump
// through memory, in order. i386 position-independent entries address
// their slot from the GOT register, which holds `globalOffsetTable`.
std::vector<PltEntry> FindPltEntries(std::span<const std::uint8_t> bytes, std::uint64_t address, CodeMode mode,
                                     std::optional<std::uint64_t> globalOffsetTable);

}  // namespace varomby
