/*
 * Builds a row's listing header from the first file's model and hands it, with the engine's
 * instruction context, to FormatListing. The first RowListing always shows a row outside code as
 * its hex texts. The second reads both compared files for such a row, adding the header field's
 * value on each side and the data around the row.
 */
#include "context/row_listing.h"

#include "context/field_value.h"

namespace varomby {

RowMeaning MeaningAt(const ImageModel& model, std::uint64_t offset) {
  RowMeaning meaning;
  // A row outside any section keeps an empty section name, which the header then leaves out.
  if (const ImageSection* section = model.SectionAt(offset)) meaning.section = section->name;
  meaning.symbol = model.SymbolAt(offset);
  meaning.field = model.FieldAt(offset);
  return meaning;
}

std::string RowListing(ContextEngine& engine, const ImageModel& model, const ListedRow& row, int count, bool color) {
  RowMeaning meaning = MeaningAt(model, row.offset);
  const ListingHeader header{std::string(row.position), std::string(row.address), std::move(meaning.section),
                             std::move(meaning.symbol), std::move(meaning.field)};
  return FormatListing(header, engine.Around(row.offset, row.length, count), row.hex1, row.hex2, color);
}

std::optional<FieldValues> FieldValuesOf(const ImageModel& model, const HeaderRecord* record,
                                         const ComparedSources& sources) {
  // Either file failing to read gives nothing, rather than one side alone.
  if (record == nullptr || record->value == nullptr) return std::nullopt;
  auto first = RecordValueText(model, *record, sources.first);
  auto second = RecordValueText(model, *record, sources.second);
  if (!first || !second) return std::nullopt;
  return FieldValues{record->name, std::move(*first), std::move(*second)};
}

std::string RowListing(ContextEngine& engine, const ImageModel& model, const ComparedSources& sources,
                       const ListedRow& row, int count, bool color) {
  RowMeaning meaning = MeaningAt(model, row.offset);
  const ListingHeader header{std::string(row.position), std::string(row.address), std::move(meaning.section),
                             std::move(meaning.symbol), std::move(meaning.field)};
  const InstructionContext context = engine.Around(row.offset, row.length, count);
  // Field values and surrounding data are read only when the context puts the row outside code.
  if (context.inCode) return FormatListing(header, context, row.hex1, row.hex2, color);
  const OutsideCode outside{FieldValuesOf(model, model.RecordAt(row.offset), sources),
                            DataAround(sources.first, sources.second, sources.fileSize, row.offset, row.length)};
  return FormatListing(header, context, row.hex1, row.hex2, color, &outside);
}

}  // namespace varomby
