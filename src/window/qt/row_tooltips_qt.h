#pragma once
// The list's tool tips over a row's 内存地址 and byte cells, for the rows
// of one comparison.
#include <QString>
#include <cstdint>
#include <optional>
#include <string>

#include "compare/result_row.h"
#include "image/image_model.h"

namespace varomby::qt {

// What a comparison leaves for its rows' tool tips: the first file's model
// (null for pairs of other files) and the two files, `length` bytes each,
// which are read again when a listing is shown.
struct TooltipComparison {
  const ImageModel* model = nullptr;
  std::string path1;
  std::string path2;
  std::uint64_t length = 0;
};

// The tool tip of column `column` of a row: section, symbol and field over
// the address, the row's listing in a monospace block over the bytes;
// nothing for other columns or a file that no longer has the compared length.
std::optional<QString> RowTooltip(const TooltipComparison& comparison, const RowCells& cells, int column);

}  // namespace varomby::qt
