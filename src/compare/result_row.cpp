#include "compare/result_row.h"

#include <utility>

#include "common/texts.h"
#include "pe/pe_reader.h"

namespace varomby {

AnsiText PositionCell(std::uint64_t offset) { return PadWithZeros(HexText(static_cast<std::int64_t>(offset + 1)), 8); }

AnsiText AddressCell(std::uint64_t offset, const PeHeaderState* peState) {
  return peState != nullptr ? VirtualAddressText(*peState, offset + 1) : texts::kNoPe;
}

bool BuildResultRow(std::uint64_t offset, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second,
                    const PeHeaderState* peState, const CellSetter& setCell, const WorkCheckpoint& checkpoint) {
  setCell(0, PositionCell(offset));
  setCell(1, AddressCell(offset, peState));

  bool keepGoing = true;
  const WorkCheckpoint watched = [&]() {
    keepGoing = !checkpoint || checkpoint();
    return keepGoing;
  };
  const std::span<const std::uint8_t> sides[] = {first, second};
  for (int side = 0; side < 2; ++side) {
    AnsiText hex = BytesToHexText(sides[side], watched);
    if (!keepGoing) return false;
    setCell(2 + side, std::move(hex));
  }
  setCell(4, BytesToCharText(first));
  setCell(5, BytesToCharText(second));
  return true;
}

RowCells ResultRowCells(std::uint64_t offset, std::span<const std::uint8_t> first,
                        std::span<const std::uint8_t> second, const PeHeaderState* peState) {
  RowCells cells;
  BuildResultRow(offset, first, second, peState,
                 [&cells](int column, AnsiText text) { cells[static_cast<std::size_t>(column)] = std::move(text); });
  return cells;
}

void RowText::Build(std::uint64_t offset, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second,
                    const PeHeaderState* peState) {
  text_.clear();
  AppendPaddedHex(offset + 1, 8, text_);
  EndCell(0);
  if (peState != nullptr) {
    text_ += VirtualAddressText(*peState, offset + 1);
  } else {
    text_ += texts::kNoPe;
  }
  EndCell(1);
  AppendHexText(first, text_);
  EndCell(2);
  AppendHexText(second, text_);
  EndCell(3);
  AppendCharText(first, text_);
  EndCell(4);
  AppendCharText(second, text_);
  EndCell(5);
}

std::string_view RowText::Cell(int column) const {
  if (column < 0 || column >= kResultColumns) return {};
  const auto col = static_cast<std::size_t>(column);
  const std::size_t begin = col == 0 ? 0 : end_[col - 1];
  return std::string_view(text_).substr(begin, end_[col] - begin);
}

std::array<std::string_view, kResultColumns> RowText::Cells() const {
  std::array<std::string_view, kResultColumns> cells;
  for (int column = 0; column < kResultColumns; ++column) cells[static_cast<std::size_t>(column)] = Cell(column);
  return cells;
}

}  // namespace varomby
