/*
 * Builds the six cells of a result row in two ways. ResultRowCells returns six separate texts.
 * RowText::Build writes the same texts back to back into one reused string and records where each
 * cell ends. Cell and Cells then return views into that string, and the next Build overwrites it.
 */
#include "compare/result_row.h"

#include "common/address_text.h"
#include "common/texts.h"

namespace varomby {

// Positions count from 1 and are padded to 8 digits: offset 0 gives "00000001".
AnsiText PositionCell(std::uint64_t offset) { return PadWithZeros(HexText(static_cast<std::int64_t>(offset + 1)), 8); }

AnsiText AddressCell(std::uint64_t offset, const ComparisonState& state) {
  // Without addresses every row gets the same placeholder.
  if (!state.HasAddresses()) return texts::kNoPe;
  const auto address = state.first.VirtualAddressOf(offset);
  return address ? AddressHex(*address) : texts::kNoVa;
}

RowCells ResultRowCells(std::uint64_t offset, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second,
                        const ComparisonState& state) {
  return {PositionCell(offset),   AddressCell(offset, state), BytesToHexText(first),
          BytesToHexText(second), BytesToCharText(first),     BytesToCharText(second)};
}

void RowText::Build(std::uint64_t offset, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second,
                    const ComparisonState& state) {
  const AnsiText address = AddressCell(offset, state);
  constexpr std::size_t kMostPositionDigits = 16;
  // Upper bound on the row's length: 16 position digits, then the address, then 6 per byte (2+2
  // hex, 1+1 characters). A 3-byte run with an 8-char address needs 16+8+18 = 42.
  const std::size_t most = kMostPositionDigits + address.size() + 6 * first.size();
  // The text only grows, so later rows reuse its memory; bytes past end_[5] are left over from
  // earlier rows.
  if (text_.size() < most) text_.resize(most);
  char* const start = text_.data();
  char* out = WritePaddedHex(offset + 1, 8, start);
  // Ends are stored as offsets from start, not pointers, so they stay valid if the text is later
  // reallocated.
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
  // Each cell begins where the previous one ended; a column out of range gives an empty view.
  const std::size_t begin = col == 0 ? 0 : end_[col - 1];
  return std::string_view(text_).substr(begin, end_[col] - begin);
}

std::array<std::string_view, kResultColumns> RowText::Cells() const {
  std::array<std::string_view, kResultColumns> cells;
  // The views point into text_ and are only good until the next Build.
  for (int column = 0; column < kResultColumns; ++column) cells[static_cast<std::size_t>(column)] = Cell(column);
  return cells;
}

}  // namespace varomby
