#pragma once
// The tool tips over a listed row's 内存地址 and byte cells, computed when
// the pointer rests on them from the row's own cells and the comparison
// that produced the rows; nothing is stored per row.
#include <cstdint>
#include <optional>
#include <string>

#include "common/byte_source.h"
#include "compare/result_row.h"
#include "image/image_model.h"

namespace varomby {

// At most this many lines of a listing are shown, then a line `…`; a line
// longer than kTooltipLineWidth bytes (a long run's hex) ends with `…`.
inline constexpr std::size_t kTooltipListingLines = 40;
inline constexpr std::size_t kTooltipLineWidth = 100;

// The row's 0-based offset and length from its position and hex cells.
struct RowPlace {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};
std::optional<RowPlace> RowPlaceFromCells(const RowCells& cells);

// Over the 内存地址 cell: the address, then the section, symbol and field
// of the row's first byte from the first file's model, one a line ("区段：",
// "符号：", "字段：", each left out when empty). Code page 936, like the cells.
AnsiText AddressTooltip(const ImageModel& model, const RowCells& cells);

// Over a byte cell: the row's --listing text without colours, at most
// kTooltipListingLines lines of kTooltipLineWidth. `first` and `second` are the compared files,
// `fileSize` bytes each; `model` is the first file's model (an empty model
// for pairs of other files). UTF-8; empty when the cells name no row.
std::string ListingTooltip(const ImageModel& model, const ByteSource& first, const ByteSource& second,
                           std::uint64_t fileSize, const RowCells& cells);

}  // namespace varomby
