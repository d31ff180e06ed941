/*
 * Builds the Qt tool tip for one cell of a result row. The address column gets the model's
 * section, symbol and field text, turned from ANSI into a QString. Either byte column gets a
 * listing read afresh from both files, HTML-escaped and wrapped in a pre block. Other columns get
 * nothing.
 */
#include "window/qt/row_tooltips_qt.h"

#include "common/input_file.h"
#include "window/qt/ansi_text_qt.h"
#include "window/row_tooltips.h"

namespace varomby::qt {
namespace {

constexpr int kAddressColumn = 1;
constexpr int kFirstBytesColumn = 2;
constexpr int kSecondBytesColumn = 3;

// The listing over the bytes, from the files as they are now; nothing when
// one cannot be opened or no longer has the compared length.
std::optional<QString> ListingTip(const TooltipComparison& comparison, const ImageModel& model, const RowCells& cells) {
  // Both files are opened again on each call, so the listing shows their current bytes; a size
  // other than the compared length drops the tip.
  const std::optional<InputFile> first = InputFile::Open(comparison.path1);
  const std::optional<InputFile> second = InputFile::Open(comparison.path2);
  const auto length = static_cast<std::int64_t>(comparison.length);
  if (!first || !second || first->Size() != length || second->Size() != length) return std::nullopt;
  const std::string listing = ListingTooltip(model, *first, *second, comparison.length, cells);
  if (listing.empty()) return std::nullopt;
  return QStringLiteral("<pre>") + QString::fromUtf8(listing).toHtmlEscaped() + QStringLiteral("</pre>");
}

}  // namespace

std::optional<QString> RowTooltip(const TooltipComparison& comparison, const RowCells& cells, int column) {
  // With no model in the comparison, a default-built local one is used; it lives until the return,
  // which covers both calls below.
  const ImageModel none;
  const ImageModel& model = comparison.model != nullptr ? *comparison.model : none;
  if (column == kAddressColumn) return DecodeAnsi(AddressTooltip(model, cells));
  if (column == kFirstBytesColumn || column == kSecondBytesColumn) return ListingTip(comparison, model, cells);
  return std::nullopt;
}

}  // namespace varomby::qt
