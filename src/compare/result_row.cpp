#include "compare/result_row.h"

#include <algorithm>
#include <utility>

#include "common/address_text.h"
#include "common/texts.h"

namespace varomby {

AnsiText PositionCell(std::uint64_t offset) { return PadWithZeros(HexText(static_cast<std::int64_t>(offset + 1)), 8); }

AnsiText AddressCell(std::uint64_t offset, const ComparisonState& state) {
  if (!state.HasAddresses()) return texts::kNoPe;
  const auto address = state.first.VirtualAddressOf(offset);
  return address ? AddressHex(*address) : texts::kNoVa;
}

bool BuildResultRow(std::uint64_t offset, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second,
                    const ComparisonState& state, const CellSetter& setCell, const WorkCheckpoint& checkpoint) {
  setCell(0, PositionCell(offset));
  setCell(1, AddressCell(offset, state));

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
  for (int side = 0; side < 2; ++side) {
    AnsiText text;
    text.reserve(sides[side].size());  // touched a slice at a time, as the hex text
    for (std::size_t done = 0; done < sides[side].size(); done += kCheckpointSliceBytes) {
      const std::span<const std::uint8_t> slice =
          sides[side].subspan(done, std::min(kCheckpointSliceBytes, sides[side].size() - done));
      const std::size_t start = text.size();
      text.resize(start + slice.size());
      text.resize(static_cast<std::size_t>(WriteCharText(slice, text.data() + start) - text.data()));
      if (!watched()) return false;
    }
    setCell(4 + side, std::move(text));
  }
  return true;
}

RowCells ResultRowCells(std::uint64_t offset, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second,
                        const ComparisonState& state) {
  RowCells cells;
  BuildResultRow(offset, first, second, state,
                 [&cells](int column, AnsiText text) { cells[static_cast<std::size_t>(column)] = std::move(text); });
  return cells;
}

void RowText::Build(std::uint64_t offset, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second,
                    const ComparisonState& state) {
  const AnsiText address = AddressCell(offset, state);
  constexpr std::size_t kMostPositionDigits = 16;
  const std::size_t most = kMostPositionDigits + address.size() + 6 * first.size();
  if (text_.size() < most) text_.resize(most);
  char* const start = text_.data();
  char* out = WritePaddedHex(offset + 1, 8, start);
  const auto endCell = [&](int column) {
    end_[static_cast<std::size_t>(column)] = static_cast<std::size_t>(out - start);
  };
  endCell(0);
  out = std::copy(address.begin(), address.end(), out);
  endCell(1);
  out = WriteHexText(first, out);
  endCell(2);
  out = WriteHexText(second, out);
  endCell(3);
  out = WriteCharText(first, out);
  endCell(4);
  out = WriteCharText(second, out);
  endCell(5);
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
