/*
 * Turns one row of a comparison into JSON context fields or a text listing, built on a context
 * engine that reads the shared model and both sources. AppendJson asks the engine for the
 * instructions around the row on each side and, when the row lies outside code, adds the data
 * bytes and string around it as well. AppendValues and Listing pass the row to helpers that take
 * the same model and sources. When no model is given, model_ is bound to the member empty model,
 * so every later call has a model reference and HasModel can tell the two cases apart by address.
 */
#include "cli/context_output.h"

#include <optional>
#include <string>
#include <utility>

#include "compare/formatting.h"
#include "context/data_context.h"

namespace varomby::cli {

// none_ is declared before model_, so it already exists when model_ is bound to it; engine_ is
// declared last, so it is built with the bound model_ and the sources.
ContextOutput::ContextOutput(const ImageModel* model, const ByteSource& first, const ByteSource& second,
                             std::uint64_t length)
    : model_(model != nullptr ? *model : none_),
      sources_{first, second, length},
      engine_(model_, first, second, length) {}

void ContextOutput::AppendJson(std::uint64_t offset, std::uint64_t length, int count, JsonLineWriter& json) {
  const InstructionContext context = engine_.Around(offset, length, count);
  // Side 0 is FILE1 and side 1 is FILE2; the pointers and keys are paired by index so one loop
  // writes both arrays.
  const std::vector<ContextInstruction>* sides[] = {&context.first, &context.second};
  const char* keys[] = {"context1", "context2"};
  for (int side = 0; side < 2; ++side) {
    json.BeginArray(keys[side]);
    for (const ContextInstruction& instruction : *sides[side]) {
      json.BeginArrayObject();
      json.Utf8String("address", AddressText(instruction.address));
      json.Utf8String("hex", BytesToHexText(instruction.bytes));
      json.Utf8String("text", instruction.text);
      json.Bool("changed", instruction.changed);
      json.EndObject();
    }
    json.EndArray();
  }
  // context1 and context2 are written in every case; the data fields come only when the engine
  // finds the row outside code.
  if (!context.inCode) AppendData(offset, length, json);
}

void ContextOutput::AppendData(std::uint64_t offset, std::uint64_t length, JsonLineWriter& json) {
  const std::optional<DataContext> data =
      DataAround(sources_.first, sources_.second, sources_.fileSize, offset, length);
  // When DataAround finds nothing, no data1 or data2 field is written at all.
  if (!data) return;
  const std::pair<const ByteBuffer*, const std::optional<DataString>*> sides[] = {{&data->first, &data->string1},
                                                                                  {&data->second, &data->string2}};
  const char* keys[] = {"data1", "data2"};
  for (int side = 0; side < 2; ++side) {
    const auto& [bytes, string] = sides[side];
    json.BeginObject(keys[side]);
    json.Number("offset", data->start);
    json.Utf8String("hex", BytesToHexText(*bytes));
    // A side whose row lies in no string still gets "string":"", so both objects always carry the
    // same keys.
    json.Utf8String("string", *string ? StringCharacters(**string) : std::string());
    json.EndObject();
  }
}

void ContextOutput::AppendValues(const HeaderRecord& record, JsonLineWriter& json) {
  const std::optional<FieldValues> values = FieldValuesOf(model_, &record, sources_);
  // No values for the record means neither value1 nor value2 is written.
  if (!values) return;
  json.Utf8String("value1", values->first);
  json.Utf8String("value2", values->second);
}

std::string ContextOutput::Listing(std::uint64_t offset, std::uint64_t length, const RowCells& cells, int count,
                                   bool color) {
  const ListedRow row{offset, length, cells[0], cells[1], cells[2], cells[3]};
  return RowListing(engine_, model_, sources_, row, count, color);
}

bool UseColour(bool outputIsTerminal, bool noColorOption, const char* noColorVariable) {
  // All three conditions must hold; any NO_COLOR value turns colour off, because only an unset
  // variable gives null.
  return outputIsTerminal && !noColorOption && noColorVariable == nullptr;
}

}  // namespace varomby::cli
