#pragma once
// The six cells of one result row, built the same way for the window and
// the command line.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/types.h"
#include "compare/formatting.h"
#include "image/comparison_state.h"

namespace varomby {

inline constexpr int kResultColumns = 6;
using RowCells = std::array<AnsiText, kResultColumns>;

// Column 0 of the run at 0-based `offset`: its position counted from 1, as
// 8 or more hexadecimal digits.
AnsiText PositionCell(std::uint64_t offset);
// Column 1: the byte's address in the first file's image, 8 or more hex
// digits, or "No VA" where it is not loaded; "No PE" when the pair has no
// addresses.
AnsiText AddressCell(std::uint64_t offset, const ComparisonState& state);

// The six cells of the row of the run at 0-based `offset`, in column
// order: position (counted from 1, 8+ hex digits), virtual address (see
// AddressCell), hex of both sides, characters of both sides.
RowCells ResultRowCells(std::uint64_t offset, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second,
                        const ComparisonState& state);

// The six cells of one row back to back in one text that is rebuilt in place
// for each row, so that a stream of rows allocates nothing once the text has
// grown. Cell texts are those of ResultRowCells.
class RowText {
 public:
  void Build(std::uint64_t offset, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second,
             const ComparisonState& state);

  std::string_view Cell(int column) const;
  std::array<std::string_view, kResultColumns> Cells() const;

 private:
  std::string text_;  // room for the longest row so far; the cells end at end_[5]
  std::array<std::size_t, kResultColumns> end_{};
};

}  // namespace varomby
