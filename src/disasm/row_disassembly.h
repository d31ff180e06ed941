#pragma once
// The instructions of one side of a listed row, as the window's disassembly
// boxes show them.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "disasm/decoder.h"

namespace varomby {

// The lines (without CR LF) that the window shows for one side of a row:
// `bytes` decoded at the address in `addressCell`; none for a "No PE" row,
// whose boxes the window leaves alone.
std::vector<AnsiText> RowListingLines(std::string_view addressCell, std::span<const std::uint8_t> bytes, CodeMode mode);

}  // namespace varomby
