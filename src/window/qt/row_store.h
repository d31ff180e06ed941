#pragma once
// The rows of the result list in compact form: every row's cells back to
// back in large shared blocks, each cell preceded by its length as a
// variable-length number, and one 8-byte locator a row. A row of short
// cells costs its cell bytes plus about 14 bytes. A cell of more than
// kLongCellBytes is kept in a text of its own that the row refers to, so
// that a long row filled cell by cell never copies its long cells again.
#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varomby::qt {

class RowStore {
 public:
  static constexpr int kColumns = 6;
  static constexpr std::size_t kLongCellBytes = 64 * 1024;

  explicit RowStore(std::size_t blockSize = 1u << 20) : blockSize_(blockSize) {}

  std::size_t Size() const { return locators_.size(); }
  void Clear();

  // Appends a row with the given cells (missing ones empty, extra ones
  // dropped); false when memory runs out, with nothing appended.
  bool Append(std::span<const std::string_view> cells);
  // Replaces one cell; the row is written anew. False when memory runs out,
  // with the row unchanged.
  bool SetCell(std::size_t row, int column, std::string_view text);
  // The same taking over a long text instead of copying it.
  bool TakeCell(std::size_t row, int column, std::string&& text);

  // The cell's bytes, valid until the store next changes.
  std::string_view Cell(std::size_t row, int column) const;
  std::array<std::string_view, kColumns> Cells(std::size_t row) const;

 private:
  // Where a row starts: its block in the high bits, its offset in the low.
  static constexpr int kOffsetBits = 40;

  // A row as stored: each cell's text, and for a long cell the index of its
  // own text (-1 for a cell kept in the block).
  struct RowCells {
    std::array<std::string_view, kColumns> texts{};
    std::array<std::int64_t, kColumns> longIndex{};
  };

  RowCells Decode(std::size_t row) const;
  // Sets the cell to `text`, kept in the long text `longIndex` (or -1).
  bool Replace(std::size_t row, int column, std::string_view text, std::int64_t longIndex);
  // Gives each long cell without a text of its own one.
  void KeepLongCells(RowCells& cells);
  static std::size_t EncodedSize(const RowCells& cells);
  static constexpr std::size_t kLargestBlock = 32u << 20;
  std::size_t NextBlockSize() const;
  // Writes the row at the end of the last block (a new one when it does
  // not fit); its locator.
  std::uint64_t Write(const RowCells& cells);

  std::size_t blockSize_;
  // Blocks never grow past their first capacity, so cell bytes never move.
  std::vector<std::string> blocks_;
  std::deque<std::uint64_t> locators_;
  std::deque<std::string> longCells_;
};

}  // namespace varomby::qt
