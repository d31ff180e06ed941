#include "context/row_listing.h"

#include "common/demangle.h"

namespace varomby {

RowMeaning MeaningAt(const ImageModel& model, std::uint64_t offset) {
  RowMeaning meaning;
  if (const ImageSection* section = model.SectionAt(offset)) meaning.section = section->name;
  meaning.symbol = model.SymbolAt(offset);
  meaning.field = model.FieldAt(offset);
  return meaning;
}

std::string DemangledSymbol(const ImageModel& model, std::uint64_t offset) {
  const auto place = model.SymbolPlaceAt(offset);
  if (!place) return {};
  std::string text = DemangledName(place->name);
  if (place->distance != 0) text += "+" + ListingNumber(place->distance);
  return text;
}

std::string RowListing(ContextEngine& engine, const ImageModel& model, const ListedRow& row, int count, bool color,
                       bool demangle) {
  RowMeaning meaning = MeaningAt(model, row.offset);
  if (demangle) meaning.symbol = DemangledSymbol(model, row.offset);
  const ListingHeader header{std::string(row.position), std::string(row.address), std::move(meaning.section),
                             std::move(meaning.symbol), std::move(meaning.field)};
  return FormatListing(header, engine.Around(row.offset, row.length, count), row.hex1, row.hex2, color);
}

}  // namespace varomby
