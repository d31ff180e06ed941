#include "cli/row_fields.h"

#include <vector>

#include "common/texts.h"
#include "disasm/instruction_stream.h"
#include "disasm/row_disassembly.h"

namespace varomby::cli {
namespace {

// --disasm: the lines that the window's two disassembly boxes show for the
// row; empty arrays for a "No PE" row, whose boxes the window leaves alone,
// and for an ELF pair of a machine whose code is not decoded.
void AppendDisassembly(const RowContext& row, JsonLineWriter& json) {
  const CodeMode mode = RowCodeMode(row.state);
  const bool decoded = DecodesRows(row.state);
  json.Utf8StringArray("asm1", decoded ? RowListingLines(row.cells[1], row.first, mode) : std::vector<AnsiText>());
  json.Utf8StringArray("asm2", decoded ? RowListingLines(row.cells[1], row.second, mode) : std::vector<AnsiText>());
}

// --disasm for a long run: the same lines, decoded through a window.
bool AppendLongRunDisassembly(const LongRowContext& row, JsonLineWriter& json) {
  const CodeMode mode = RowCodeMode(row.state);
  const bool listed = row.cells[1] != texts::kNoPe && DecodesRows(row.state);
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
