#include "window/qt/row_store.h"

#include <algorithm>
#include <new>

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
}

std::size_t RowStore::EncodedSize(std::span<const std::string_view> cells) const {
  std::size_t size = 0;
  for (int column = 0; column < kColumns; ++column) {
    const std::size_t length = static_cast<std::size_t>(column) < cells.size() ? cells[column].size() : 0;
    size += VarintSize(length) + length;
  }
  return size;
}

std::uint64_t RowStore::Write(std::span<const std::string_view> cells) {
  const std::size_t size = EncodedSize(cells);
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < size) {
    std::string block;
    block.reserve(std::max(blockSize_, size));
    blocks_.push_back(std::move(block));  // a heap buffer moves with its string: no cell moves
  }
  std::string& block = blocks_.back();
  const std::uint64_t locator = (static_cast<std::uint64_t>(blocks_.size() - 1) << kOffsetBits) | block.size();
  for (int column = 0; column < kColumns; ++column) {
    PutVarint(static_cast<std::size_t>(column) < cells.size() ? cells[column].size() : 0, block);
  }
  for (int column = 0; column < kColumns && static_cast<std::size_t>(column) < cells.size(); ++column) {
    block.append(cells[column]);
  }
  return locator;
}

bool RowStore::Append(std::span<const std::string_view> cells) {
  try {
    locators_.push_back(Write(cells));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool RowStore::SetCell(std::size_t row, int column, std::string_view text) {
  if (row >= Size() || column < 0 || column >= kColumns) return false;
  const std::uint64_t locator = locators_[row];
  std::string& block = blocks_[locator >> kOffsetBits];
  const std::size_t start = locator & ((std::uint64_t{1} << kOffsetBits) - 1);
  std::array<std::string_view, kColumns> cells = Cells(row);
  const std::size_t oldSize = EncodedSize(cells);
  cells[static_cast<std::size_t>(column)] = text;
  try {
    if (&block == &blocks_.back() && start + oldSize == block.size()) {
      // The last row written (a row being filled): rewritten in its place.
      std::string copy;
      for (const std::string_view cell : cells) copy.append(cell);
      std::size_t at = 0;
      for (std::string_view& cell : cells) {
        const std::size_t length = cell.size();
        cell = std::string_view(copy).substr(at, length);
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
  return true;
}

std::array<std::string_view, RowStore::kColumns> RowStore::Cells(std::size_t row) const {
  std::array<std::string_view, kColumns> cells{};
  if (row >= Size()) return cells;
  const std::uint64_t locator = locators_[row];
  const char* in = blocks_[locator >> kOffsetBits].data() + (locator & ((std::uint64_t{1} << kOffsetBits) - 1));
  std::array<std::uint64_t, kColumns> lengths;
  for (std::uint64_t& length : lengths) length = GetVarint(in);
  for (int column = 0; column < kColumns; ++column) {
    cells[static_cast<std::size_t>(column)] = std::string_view(in, lengths[static_cast<std::size_t>(column)]);
    in += lengths[static_cast<std::size_t>(column)];
  }
  return cells;
}

std::string_view RowStore::Cell(std::size_t row, int column) const {
  if (column < 0 || column >= kColumns) return {};
  return Cells(row)[static_cast<std::size_t>(column)];
}

}  // namespace varomby::qt
