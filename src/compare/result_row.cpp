#include "compare/result_row.h"

#include <utility>

#include "common/texts.h"

namespace varomby {

AnsiText PositionCell(std::uint64_t offset) { return PadWithZeros(HexText(static_cast<std::int64_t>(offset + 1)), 8); }

namespace {

// Upper-case hex of `value`, at least 8 digits.
AnsiText AddressHex(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  AnsiText text;
  do {
    text.insert(text.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  if (text.size() < 8) text.insert(0, 8 - text.size(), '0');
  return text;
}

}  // namespace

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
  setCell(4, BytesToCharText(first));
  setCell(5, BytesToCharText(second));
  return true;
}

RowCells ResultRowCells(std::uint64_t offset, std::span<const std::uint8_t> first,
                        std::span<const std::uint8_t> second, const ComparisonState& state) {
  RowCells cells;
  BuildResultRow(offset, first, second, state,
                 [&cells](int column, AnsiText text) { cells[static_cast<std::size_t>(column)] = std::move(text); });
  return cells;
}

}  // namespace varomby
