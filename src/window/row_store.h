#pragma once
// The rows of the result list in compact form: every row back to back in
// large shared blocks, and one 8-byte locator a row. A row is kept in one
// of two ways:
// - as its six cell texts, each preceded by its length as a variable-length
//   number: a row of short cells costs its cell bytes plus about 14 bytes;
// - as a run of differing bytes: its position and address texts and the
//   run's bytes on both sides, from which the hex and character cells are
//   formatted when they are read. A run costs 2 bytes a byte instead of the
//   6 of its texts, and filling the list formats nothing.
// A cell of more than kLongCellBytes, or a run of more, is kept in storage
// of its own that the row refers to, so that a long row filled a slice at a
// time never copies its long cells again.
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/growing_bytes.h"

namespace varomby {

class RowStore {
 public:
  static constexpr int kColumns = 6;
  static constexpr std::size_t kLongCellBytes = 64 * 1024;

  // A row kept as a run: its first two cells and both sides' bytes.
  struct Run {
    std::string_view position;
    std::string_view address;
    std::span<const std::uint8_t> first;
    std::span<const std::uint8_t> second;
  };

  explicit RowStore(std::size_t blockSize = 1u << 20) : blockSize_(blockSize) {}

  std::size_t Size() const { return locators_.size(); }
  void Clear();

  // Appends a row with the given cells (missing ones empty, extra ones
  // dropped); false when memory runs out, with nothing appended.
  bool Append(std::span<const std::string_view> cells);
  // Appends a row kept as a run; false, with nothing appended, when memory
  // runs out or the sides' lengths differ.
  bool AppendRun(std::string_view position, std::string_view address, std::span<const std::uint8_t> first,
                 std::span<const std::uint8_t> second);
  // Adds bytes at the end of both sides of a row kept as a run; false, with
  // the row unchanged, for any other row, sides of unequal lengths or when
  // memory runs out.
  bool ExtendRun(std::size_t row, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second);
  // Replaces one cell; the row is written anew (a run's row as its texts
  // from then on). False when memory runs out, with the row unchanged.
  bool SetCell(std::size_t row, int column, std::string_view text);
  // The same taking over a long text instead of copying it.
  bool TakeCell(std::size_t row, int column, std::string&& text);

  // The row's run, valid until the store next changes; none for a row kept
  // as texts.
  std::optional<Run> RunAt(std::size_t row) const;
  // The first `mostBytes` bytes of the cell's text (all of it by default).
  std::string Cell(std::size_t row, int column, std::size_t mostBytes = std::string::npos) const;

 private:
  // Where a row starts: a flag for a run's row in the top bit, then its
  // block, then its offset in the low bits.
  static constexpr int kOffsetBits = 40;
  static constexpr std::uint64_t kRunFlag = std::uint64_t{1} << 63;

  // A row as stored: each cell's text, and for a long cell the index of its
  // own text (-1 for a cell kept in the block).
  struct RowCells {
    std::array<std::string_view, kColumns> texts{};
    std::array<std::int64_t, kColumns> longIndex{};
  };
  // A run's row as stored: its bytes in the block or, for a long run, the
  // index of its own storage (-1 for one kept in the block).
  struct RunRecord {
    std::string_view position;
    std::string_view address;
    std::uint64_t length = 0;
    std::int64_t longIndex = -1;
    const std::uint8_t* bytes = nullptr;  // both sides back to back, in the block
  };
  struct LongRun {
    GrowingBytes first;
    GrowingBytes second;
  };

  static bool IsRun(std::uint64_t locator) { return (locator & kRunFlag) != 0; }
  const char* RecordStart(std::uint64_t locator) const;
  RowCells Decode(std::size_t row) const;
  RunRecord DecodeRun(std::size_t row) const;
  Run RunOf(const RunRecord& record) const;
  // Sets the cell to `text`, kept in the long text `longIndex` (or -1).
  bool Replace(std::size_t row, int column, std::string_view text, std::int64_t longIndex);
  // Writes a run's row anew as its six texts.
  void KeepRunAsTexts(std::size_t row);
  // Gives each long cell without a text of its own one.
  void KeepLongCells(RowCells& cells);
  static std::size_t EncodedSize(const RowCells& cells);
  static std::size_t EncodedRunSize(const RunRecord& record);
  static constexpr std::size_t kLargestBlock = 32u << 20;
  std::size_t NextBlockSize() const;
  // The block to write a record of `size` bytes into (a new one when the
  // last has no room), and the record's locator.
  std::string& RoomFor(std::size_t size, std::uint64_t& locator);
  // For rewriting the row at `locator` (the last one written) in place: true
  // when a record of `size` bytes fits where it starts; the block is then
  // cut back to that start.
  bool RewindTo(std::uint64_t locator, std::size_t size);
  // Write the record at the end of the last block; its locator.
  std::uint64_t Write(const RowCells& cells);
  std::uint64_t WriteRun(const RunRecord& record, std::span<const std::uint8_t> first,
                         std::span<const std::uint8_t> second);
  bool IsLastRecord(std::uint64_t locator, std::size_t size) const;

  std::size_t blockSize_;
  // Blocks never grow past their first capacity, so cell bytes never move.
  std::vector<std::string> blocks_;
  std::deque<std::uint64_t> locators_;
  std::deque<std::string> longCells_;
  std::deque<LongRun> longRuns_;
};

}  // namespace varomby
