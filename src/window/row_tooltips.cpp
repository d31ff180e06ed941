/*
 * Builds the plain-text tool tips shown over a result row. The address tip adds the image model's
 * section, symbol and field at the row's place. The listing tip runs a ContextEngine over both
 * files and keeps the first lines of RowListing, each cut to a set width. Both tips find the place
 * through RowPlaceFromCells. When it finds none, the address tip is the address cell alone and the
 * listing tip is empty.
 */
#include "window/row_tooltips.h"

#include "common/texts.h"
#include "context/row_listing.h"
#include "disasm/decoder.h"

namespace varomby {
namespace {

// Each line of `text` cut to kTooltipLineWidth bytes, with `…` after a cut.
std::string CutLines(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    if (line.size() > kTooltipLineWidth) {
      out.append(line.substr(0, kTooltipLineWidth)).append("\xE2\x80\xA6");
    } else {
      out.append(line);
    }
    // A newline is added only when one followed the line, so the output keeps the input's line
    // breaks, including a final one.
    if (newline == std::string_view::npos) break;
    out += '\n';
    text.remove_prefix(newline + 1);
  }
  return out;
}

}  // namespace

// A position of 0 or an empty cell 2 gives no place. Otherwise the offset is one less than the
// position, and the length is the hex cell's size halved and rounded up: 7 characters give 4
// bytes.
std::optional<RowPlace> RowPlaceFromCells(const RowCells& cells) {
  const std::uint64_t position = RuntimeAddressFromCell(cells[0]);
  if (position == 0 || cells[2].empty()) return std::nullopt;
  return RowPlace{position - 1, (cells[2].size() + 1) / 2};
}

AnsiText AddressTooltip(const ImageModel& model, const RowCells& cells) {
  AnsiText tip = cells[1];
  const std::optional<RowPlace> place = RowPlaceFromCells(cells);
  if (!place) return tip;
  const RowMeaning meaning = MeaningAt(model, place->offset);
  // Each label goes on a line of its own under the address, and only when its text is not empty.
  const std::pair<const AnsiText*, const std::string*> parts[] = {{&texts::kTipSection, &meaning.section},
                                                                  {&texts::kTipSymbol, &meaning.symbol},
                                                                  {&texts::kTipField, &meaning.field}};
  for (const auto& [label, text] : parts) {
    if (text->empty()) continue;
    tip += '\n';
    tip += *label;
    tip += *text;
  }
  return tip;
}

std::string ListingTooltip(const ImageModel& model, const ByteSource& first, const ByteSource& second,
                           std::uint64_t fileSize, const RowCells& cells) {
  const std::optional<RowPlace> place = RowPlaceFromCells(cells);
  if (!place) return {};
  // The engine reads both byte sources over fileSize bytes. The listing is limited to
  // kTooltipListingLines lines before each line is cut to the tool tip's width.
  ContextEngine engine(model, first, second, fileSize);
  const ListedRow row{place->offset, place->length, cells[0], cells[1], cells[2], cells[3]};
  const std::string listing = RowListing(engine, model, row, kDefaultListingCount, false);
  return CutLines(FirstLines(listing, kTooltipListingLines));
}

}  // namespace varomby
