#include "window/qt/row_store.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/memory_advice.h"

namespace varomby::qt {
namespace {

std::size_t VarintSize(std::uint64_t value) {
  std::size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

void PutVarint(std::uint64_t value, std::string& out) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

std::uint64_t GetVarint(const char*& in) {
  std::uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*in++);
    value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if (byte < 0x80) return value;
  }
}

}  // namespace

void RowStore::Clear() {
  std::vector<std::string>().swap(blocks_);  // gives the memory back
  std::deque<std::uint64_t>().swap(locators_);
  std::deque<std::string>().swap(longCells_);
}

// A cell's size word holds its length shifted left by one; the low bit
// marks a long cell, whose 8 bytes in the block are the index of its text.
std::size_t RowStore::EncodedSize(const RowCells& cells) {
  std::size_t size = 0;
  for (std::size_t column = 0; column < kColumns; ++column) {
    const std::size_t length = cells.texts[column].size();
    size += VarintSize(std::uint64_t{length} << 1) + (cells.longIndex[column] >= 0 ? 8 : length);
  }
  return size;
}

void RowStore::KeepLongCells(RowCells& cells) {
  for (std::size_t column = 0; column < kColumns; ++column) {
    if (cells.longIndex[column] >= 0 || cells.texts[column].size() <= kLongCellBytes) continue;
    longCells_.emplace_back(cells.texts[column]);
    cells.longIndex[column] = static_cast<std::int64_t>(longCells_.size()) - 1;
    cells.texts[column] = longCells_.back();
  }
}

// Each block twice the size of the one before, up to kLargestBlock: a short
// list keeps its small first block, a long one is kept in large blocks.
std::size_t RowStore::NextBlockSize() const {
  std::size_t size = blockSize_;
  for (std::size_t made = 0; made < blocks_.size() && size < kLargestBlock; ++made) size *= 2;
  return std::max(blockSize_, std::min(size, kLargestBlock));
}

std::uint64_t RowStore::Write(const RowCells& cells) {
  const std::size_t size = EncodedSize(cells);
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < size) {
    std::string block;
    block.reserve(std::max(NextBlockSize(), size));
    // Blocks of many megabytes are filled with a few large page faults
    // instead of one a page: touching hundreds of megabytes of new cells a
    // page at a time was most of a long fill's time.
    AdviseLargePages(block.data(), block.capacity());
    blocks_.push_back(std::move(block));  // a heap buffer moves with its string: no cell moves
  }
  std::string& block = blocks_.back();
  const std::uint64_t locator = (static_cast<std::uint64_t>(blocks_.size() - 1) << kOffsetBits) | block.size();
  for (std::size_t column = 0; column < kColumns; ++column) {
    const bool isLong = cells.longIndex[column] >= 0;
    PutVarint((std::uint64_t{cells.texts[column].size()} << 1) | (isLong ? 1 : 0), block);
  }
  for (std::size_t column = 0; column < kColumns; ++column) {
    if (cells.longIndex[column] >= 0) {
      const auto index = static_cast<std::uint64_t>(cells.longIndex[column]);
      block.append(reinterpret_cast<const char*>(&index), sizeof index);
    } else {
      block.append(cells.texts[column]);
    }
  }
  return locator;
}

bool RowStore::Append(std::span<const std::string_view> cells) {
  RowCells row;
  row.longIndex.fill(-1);
  for (std::size_t column = 0; column < kColumns && column < cells.size(); ++column) row.texts[column] = cells[column];
  try {
    KeepLongCells(row);
    locators_.push_back(Write(row));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool RowStore::SetCell(std::size_t row, int column, std::string_view text) { return Replace(row, column, text, -1); }

bool RowStore::TakeCell(std::size_t row, int column, std::string&& text) {
  if (row >= Size() || column < 0 || column >= kColumns) return false;
  if (text.size() <= kLongCellBytes) return Replace(row, column, text, -1);
  try {
    longCells_.push_back(std::move(text));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return Replace(row, column, longCells_.back(), static_cast<std::int64_t>(longCells_.size()) - 1);
}

bool RowStore::Replace(std::size_t row, int column, std::string_view text, std::int64_t longIndex) {
  if (row >= Size() || column < 0 || column >= kColumns) return false;
  const std::uint64_t locator = locators_[row];
  std::string& block = blocks_[locator >> kOffsetBits];
  const std::size_t start = locator & ((std::uint64_t{1} << kOffsetBits) - 1);
  RowCells cells = Decode(row);
  const std::size_t oldSize = EncodedSize(cells);
  const auto col = static_cast<std::size_t>(column);
  const std::int64_t oldLong = cells.longIndex[col];
  cells.texts[col] = text;
  cells.longIndex[col] = longIndex;
  try {
    KeepLongCells(cells);
    if (&block == &blocks_.back() && start + oldSize == block.size()) {
      // The last row written (a row being filled): rewritten in its place,
      // from a copy of its short cells.
      std::string copy;
      for (std::size_t c = 0; c < kColumns; ++c) {
        if (cells.longIndex[c] < 0) copy.append(cells.texts[c]);
      }
      std::size_t at = 0;
      for (std::size_t c = 0; c < kColumns; ++c) {
        if (cells.longIndex[c] >= 0) continue;
        const std::size_t length = cells.texts[c].size();
        cells.texts[c] = std::string_view(copy).substr(at, length);
        at += length;
      }
      block.resize(start);
      locators_[row] = Write(cells);
    } else {
      locators_[row] = Write(cells);  // the old bytes stay unused
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (oldLong >= 0) std::string().swap(longCells_[static_cast<std::size_t>(oldLong)]);  // replaced: freed
  return true;
}

RowStore::RowCells RowStore::Decode(std::size_t row) const {
  RowCells cells;
  cells.longIndex.fill(-1);
  if (row >= Size()) return cells;
  const std::uint64_t locator = locators_[row];
  const char* in = blocks_[locator >> kOffsetBits].data() + (locator & ((std::uint64_t{1} << kOffsetBits) - 1));
  std::array<std::uint64_t, kColumns> words;
  for (std::uint64_t& word : words) word = GetVarint(in);
  for (std::size_t column = 0; column < kColumns; ++column) {
    const std::uint64_t length = words[column] >> 1;
    if ((words[column] & 1) != 0) {
      std::uint64_t index;
      std::memcpy(&index, in, sizeof index);
      in += sizeof index;
      cells.longIndex[column] = static_cast<std::int64_t>(index);
      cells.texts[column] = longCells_[index];
    } else {
      cells.texts[column] = std::string_view(in, length);
      in += length;
    }
  }
  return cells;
}

std::array<std::string_view, RowStore::kColumns> RowStore::Cells(std::size_t row) const { return Decode(row).texts; }

std::string_view RowStore::Cell(std::size_t row, int column) const {
  if (column < 0 || column >= kColumns) return {};
  return Cells(row)[static_cast<std::size_t>(column)];
}

}  // namespace varomby::qt
