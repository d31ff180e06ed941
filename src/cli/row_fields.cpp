#include "cli/row_fields.h"

#include <vector>

#include "common/texts.h"
#include "disasm/instruction_stream.h"
#include "disasm/row_disassembly.h"

namespace varomby::cli {
namespace {

// --disasm: the lines that the window's two disassembly boxes show for the
// row; empty arrays for a "No PE" row, whose boxes the window leaves alone.
void AppendDisassembly(const RowContext& row, JsonLineWriter& json) {
  const CodeMode mode = RowCodeMode(row.state);
  json.Utf8StringArray("asm1", RowListingLines(row.cells[1], row.first, mode));
  json.Utf8StringArray("asm2", RowListingLines(row.cells[1], row.second, mode));
}

// --disasm for a long run: the same lines, decoded through a window.
bool AppendLongRunDisassembly(const LongRowContext& row, JsonLineWriter& json) {
  const CodeMode mode = RowCodeMode(row.state);
  const bool listed = row.cells[1] != texts::kNoPe;
  const std::uint64_t address = RuntimeAddressFromCell(row.cells[1]);
  const ByteSource* sides[] = {&row.first, &row.second};
  const std::string_view keys[] = {"asm1", "asm2"};
  for (int side = 0; side < 2; ++side) {
    json.BeginArray(keys[side]);
    const auto add = [&json](const DecodedInstruction& instruction) {
      json.ArrayString(instruction.text);
      return true;
    };
    if (listed && !DecodeInstructionStream(*sides[side], 0, row.length, address, mode, add)) return false;
    json.EndArray();
  }
  return true;
}

}  // namespace

std::span<const RowFieldExtension> RowFieldExtensions() {
  // Options that add JSON fields to each row; see row_fields.h.
  static const std::vector<RowFieldExtension> extensions = {
      {"--disasm", "with --json: add asm1 and asm2, the instructions of both sides", &AppendDisassembly,
       &AppendLongRunDisassembly},
  };
  return extensions;
}

}  // namespace varomby::cli
