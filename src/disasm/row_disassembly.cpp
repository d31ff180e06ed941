/*
 * Decodes one side of a listed row at the runtime address read from its address cell and returns
 * each instruction's text as one line.
 */
#include "disasm/row_disassembly.h"

#include "common/texts.h"

namespace varomby {

std::vector<AnsiText> RowListingLines(std::string_view addressCell, std::span<const std::uint8_t> bytes,
                                      CodeMode mode) {
  std::vector<AnsiText> lines;
  // A row whose cell holds texts::kNoPe gets no lines at all.
  if (addressCell == texts::kNoPe) return lines;
  const auto instructions = DecodeInstructions(bytes, RuntimeAddressFromCell(addressCell), mode);
  lines.reserve(instructions->size());
  for (const auto& instruction : *instructions) lines.push_back(instruction.text);
  return lines;
}

}  // namespace varomby
