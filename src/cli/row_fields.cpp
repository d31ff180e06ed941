#include "cli/row_fields.h"

#include <algorithm>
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

std::vector<RowJsonPart> ChooseRowJsonParts(const RowOptions& options, ContextOutput& context) {
  // The parts in the order of their keys. A new part goes here, once, at
  // its place: symbol_demangled (-C) and value1/value2 (rows in a header
  // field) before the extensions; data1/data2 (--context) after context1
  // and context2.
  std::vector<RowJsonPart> parts;
  if (context.HasModel()) {
    // value1/value2, on rows inside a header field only.
    const auto values = [&context](const RowMeaning& meaning, JsonLineWriter& json) {
      if (meaning.record != nullptr) context.AppendValues(*meaning.record, json);
    };
    parts.push_back(
        {[values](const RowContext&, const RowMeaning& meaning, JsonLineWriter& json) { values(meaning, json); },
         [values](const LongRowContext&, const RowMeaning& meaning, JsonLineWriter& json) {
           values(meaning, json);
           return true;
         },
         false});
  }
  for (const RowFieldExtension& extension : RowFieldExtensions()) {
    if (std::find(options.extensions.begin(), options.extensions.end(), &extension) == options.extensions.end()) {
      continue;
    }
    RowJsonPart part;
    part.append = [&extension](const RowContext& row, const RowMeaning&, JsonLineWriter& json) {
      extension.appendFields(row, json);
    };
    if (extension.appendLongRunFields != nullptr) {
      part.appendLongRun = [&extension](const LongRowContext& row, const RowMeaning&, JsonLineWriter& json) {
        return extension.appendLongRunFields(row, json);
      };
    }
    parts.push_back(std::move(part));
  }
  if (options.context >= 0) {
    const int count = options.context;
    parts.push_back({[&context, count](const RowContext& row, const RowMeaning&, JsonLineWriter& json) {
                       context.AppendJson(row.offset, row.first.size(), count, json);
                     },
                     [&context, count](const LongRowContext& row, const RowMeaning&, JsonLineWriter& json) {
                       context.AppendJson(row.offset, row.length, count, json);
                       return true;
                     }});
  }
  return parts;
}

}  // namespace varomby::cli
