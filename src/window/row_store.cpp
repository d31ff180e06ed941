/*
 * Implements RowStore: each row is a record appended to large string blocks, and its 64-bit
 * locator holds a run flag, the block index and the offset. Writers get room through RoomFor and
 * then append with Write or WriteRun; readers find records through RecordStart and read them with
 * Decode or DecodeRun. Changing a row writes a fresh record and repoints its locator, except that
 * the last record of the last block may be cut back and rewritten in place. Texts and runs over
 * kLongCellBytes live in longCells_ and longRuns_, which records refer to by index.
 */
#include "window/row_store.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/memory_advice.h"
#include "compare/formatting.h"

namespace varomby {
namespace {

// Counts 7-bit groups: values below 0x80 take 1 byte and values below 0x4000 take 2; for example,
// 300 needs 2 bytes and the 64-bit maximum needs 10.
std::size_t VarintSize(std::uint64_t value) {
  std::size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

// Little-endian base 128: the low 7 bits come first, with the high bit set on every byte but the
// last, so 300 is written as 0xAC 0x02. Returns the position after the last byte written.
char* PutVarint(std::uint64_t value, char* out) {
  while (value >= 0x80) {
    *out++ = static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  *out++ = static_cast<char>(value);
  return out;
}

void PutVarint(std::uint64_t value, std::string& out) {
  // Ten bytes hold any 64-bit value, because 64 bits need ten groups of 7.
  char bytes[10];
  out.append(bytes, PutVarint(value, bytes));
}

// Reads PutVarint's form back and advances `in` past it. `in` must point at a number PutVarint
// wrote, since reading stops only at a byte below 0x80.
std::uint64_t GetVarint(const char*& in) {
  std::uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*in++);
    value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if (byte < 0x80) return value;
  }
}

void PutBytes(std::span<const std::uint8_t> bytes, std::string& out) {
  out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The first `mostBytes` bytes of the hex text of `bytes`.
std::string HexCell(std::span<const std::uint8_t> bytes, std::size_t mostBytes) {
  // Only mostBytes / 2 + 1 bytes are formatted (5 for a mostBytes of 9), so a long run's hex is
  // not formatted in full; the result is then cut to mostBytes.
  std::string text = BytesToHexText(bytes.first(std::min(bytes.size(), mostBytes / 2 + 1)));
  if (text.size() > mostBytes) text.resize(mostBytes);
  return text;
}

// The first `mostBytes` bytes of the character text of `bytes`, formatted
// a slice at a time so that a glance at a long run reads only its start.
std::string CharCell(std::span<const std::uint8_t> bytes, std::size_t mostBytes) {
  // When the whole span is wanted, which includes the default npos, it is formatted in one call.
  if (mostBytes >= bytes.size()) return BytesToCharText(bytes);
  constexpr std::size_t kLeastSlice = 4096;
  std::string text;
  for (std::size_t done = 0; done < bytes.size() && text.size() < mostBytes;) {
    // Each slice is the number of characters still wanted, but at least kLeastSlice, and no more
    // than the bytes left. With mostBytes 100 and an empty text, the first slice is 4096 bytes, or
    // the whole span if it is shorter.
    const std::size_t slice = std::min(std::max(mostBytes - text.size(), kLeastSlice), bytes.size() - done);
    const std::size_t start = text.size();
    // The text grows by `slice` characters, WriteCharText writes into that room and returns its
    // end, and the text is cut back to that end.
    text.resize(start + slice);
    text.resize(static_cast<std::size_t>(WriteCharText(bytes.subspan(done, slice), text.data() + start) - text.data()));
    done += slice;
  }
  // The last slice may overshoot mostBytes, so the text is cut here.
  if (text.size() > mostBytes) text.resize(mostBytes);
  return text;
}

}  // namespace

// Swapping with empty containers releases their capacity as well as their contents, so every
// locator, Cell view or Run handed out earlier is invalid afterwards.
void RowStore::Clear() {
  std::vector<std::string>().swap(blocks_);  // gives the memory back
  std::deque<std::uint64_t>().swap(locators_);
  std::deque<std::string>().swap(longCells_);
  std::deque<LongRun>().swap(longRuns_);
}

// A cell's size word holds its length shifted left by one; the low bit
// marks a long cell, whose 8 bytes in the block are the index of its text.
std::size_t RowStore::EncodedSize(const RowCells& cells) {
  // For example, a short cell of 10 bytes costs a 1-byte word (20) plus 10 bytes, and a long cell
  // of 100000 bytes costs a 3-byte word plus 8. The total must match Write byte for byte, so that
  // the record never outgrows the room RoomFor found.
  std::size_t size = 0;
  for (std::size_t column = 0; column < kColumns; ++column) {
    const std::size_t length = cells.texts[column].size();
    size += VarintSize(std::uint64_t{length} << 1) + (cells.longIndex[column] >= 0 ? 8 : length);
  }
  return size;
}

// A run's record: the lengths of its two texts, its length shifted left by
// one with the low bit marking a long run, the texts, then both sides'
// bytes or, for a long run, the 8-byte index of its storage.
std::size_t RowStore::EncodedRunSize(const RunRecord& record) {
  // The third word is sized with the long bit set; setting the low bit never changes a varint's
  // length, so the size matches WriteRun's. A 3-byte run with texts of 8 and 10 bytes costs
  // 1+1+1+8+10+6 = 27 bytes.
  const bool isLong = record.longIndex >= 0;
  return VarintSize(record.position.size()) + VarintSize(record.address.size()) + VarintSize((record.length << 1) | 1) +
         record.position.size() + record.address.size() + (isLong ? 8 : 2 * record.length);
}

// Copies each cell over kLongCellBytes that is still a plain view (index -1) into longCells_, then
// points the view at the copy. A deque keeps earlier strings in place as it grows, so views of
// other long cells stay valid.
void RowStore::KeepLongCells(RowCells& cells) {
  for (std::size_t column = 0; column < kColumns; ++column) {
    // A cell of exactly kLongCellBytes stays in the block.
    if (cells.longIndex[column] >= 0 || cells.texts[column].size() <= kLongCellBytes) continue;
    longCells_.emplace_back(cells.texts[column]);
    cells.longIndex[column] = static_cast<std::int64_t>(longCells_.size()) - 1;
    cells.texts[column] = longCells_.back();
  }
}

// Each block twice the size of the one before, up to kLargestBlock: a short
// list keeps its small first block, a long one is kept in large blocks.
std::size_t RowStore::NextBlockSize() const {
  // The size doubles once per block already made. With the default 1 MiB, blocks are 1, 2, 4, 8
  // and 16 MiB, and from the sixth on 32 MiB. The outer max keeps a configured size that is larger
  // than kLargestBlock.
  std::size_t size = blockSize_;
  for (std::size_t made = 0; made < blocks_.size() && size < kLargestBlock; ++made) size *= 2;
  return std::max(blockSize_, std::min(size, kLargestBlock));
}

// A new block is made when the last one's spare capacity is under `size`. Reserving at least
// `size` lets a record larger than the next block size still fit. The locator packs the block
// index above kOffsetBits and the block's current end as the offset: block 2 at offset 100 gives
// (2 << 40) | 100.
std::string& RowStore::RoomFor(std::size_t size, std::uint64_t& locator) {
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < size) {
    std::string block;
    block.reserve(std::max(NextBlockSize(), size));
    // Blocks of many megabytes are filled with a few large page faults
    // instead of one a page: touching hundreds of megabytes of new rows a
    // page at a time was most of a long fill's time.
    AdviseLargePages(block.data(), block.capacity());
    blocks_.push_back(std::move(block));  // a heap buffer moves with its string: no cell moves
  }
  std::string& block = blocks_.back();
  locator = (static_cast<std::uint64_t>(blocks_.size() - 1) << kOffsetBits) | block.size();
  return block;
}

// Masks off the run flag, then splits the block index from the 40-bit offset.
const char* RowStore::RecordStart(std::uint64_t locator) const {
  const std::uint64_t place = locator & ~kRunFlag;
  return blocks_[place >> kOffsetBits].data() + (place & ((std::uint64_t{1} << kOffsetBits) - 1));
}

// True only when the record is in the last block and ends exactly at that block's end, so nothing
// was written after it and it may be cut back.
bool RowStore::IsLastRecord(std::uint64_t locator, std::size_t size) const {
  const std::uint64_t place = locator & ~kRunFlag;
  if (blocks_.empty() || (place >> kOffsetBits) != blocks_.size() - 1) return false;
  return (place & ((std::uint64_t{1} << kOffsetBits) - 1)) + size == blocks_.back().size();
}

// Touches only the last block, so callers check IsLastRecord first. When the record would not fit
// from `start`, the block is left whole and the next write goes wherever RoomFor puts it.
bool RowStore::RewindTo(std::uint64_t locator, std::size_t size) {
  std::string& block = blocks_.back();
  const std::size_t start = (locator & ~kRunFlag) & ((std::uint64_t{1} << kOffsetBits) - 1);
  if (block.capacity() - start < size) return false;
  block.resize(start);
  return true;
}

// Writes all six size words first, then each cell's bytes or long index in column order, which is
// the layout Decode reads back.
std::uint64_t RowStore::Write(const RowCells& cells) {
  std::uint64_t locator = 0;
  std::string& block = RoomFor(EncodedSize(cells), locator);
  for (std::size_t column = 0; column < kColumns; ++column) {
    const bool isLong = cells.longIndex[column] >= 0;
    PutVarint((std::uint64_t{cells.texts[column].size()} << 1) | (isLong ? 1 : 0), block);
  }
  for (std::size_t column = 0; column < kColumns; ++column) {
    if (cells.longIndex[column] >= 0) {
      const auto index = static_cast<std::uint64_t>(cells.longIndex[column]);
      // A long cell's index is stored as 8 raw bytes in host order; Decode copies it back with
      // memcpy because the bytes may be unaligned.
      block.append(reinterpret_cast<const char*>(&index), sizeof index);
    } else {
      block.append(cells.texts[column]);
    }
  }
  return locator;
}

// Appends a header of three varints (30 bytes holds three of at most 10), then both texts, then
// either the two sides back to back or the long index. The flag in the returned locator is what
// IsRun tests. For a long run the spans are not read, so ExtendRun passes empty ones.
std::uint64_t RowStore::WriteRun(const RunRecord& record, std::span<const std::uint8_t> first,
                                 std::span<const std::uint8_t> second) {
  std::uint64_t locator = 0;
  std::string& block = RoomFor(EncodedRunSize(record), locator);
  const bool isLong = record.longIndex >= 0;
  char header[30];
  char* end = PutVarint(record.position.size(), header);
  end = PutVarint(record.address.size(), end);
  end = PutVarint((record.length << 1) | (isLong ? 1 : 0), end);
  block.append(header, end);
  block.append(record.position);
  block.append(record.address);
  if (isLong) {
    const auto index = static_cast<std::uint64_t>(record.longIndex);
    block.append(reinterpret_cast<const char*>(&index), sizeof index);
  } else {
    PutBytes(first, block);
    PutBytes(second, block);
  }
  return locator | kRunFlag;
}

bool RowStore::Append(std::span<const std::string_view> cells) {
  RowCells row;
  row.longIndex.fill(-1);
  for (std::size_t column = 0; column < kColumns && column < cells.size(); ++column) row.texts[column] = cells[column];
  try {
    KeepLongCells(row);
    // The locator is pushed last, so on failure Size is unchanged.
    locators_.push_back(Write(row));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// A run over kLongCellBytes is first copied into a LongRun, and the record holds its index; a
// shorter run is copied into the block by WriteRun.
bool RowStore::AppendRun(std::string_view position, std::string_view address, std::span<const std::uint8_t> first,
                         std::span<const std::uint8_t> second) {
  if (first.size() != second.size()) return false;
  RunRecord record{position, address, first.size(), -1, nullptr};
  try {
    if (first.size() > kLongCellBytes) {
      LongRun run;
      run.first.Append(first.data(), first.size());
      run.second.Append(second.data(), second.size());
      longRuns_.push_back(std::move(run));
      record.longIndex = static_cast<std::int64_t>(longRuns_.size()) - 1;
    }
    locators_.push_back(WriteRun(record, first, second));
  } catch (const std::bad_alloc&) {
    // Drops the LongRun that was just added when the block write or the locator push failed, so
    // the failed append leaves no storage behind.
    if (record.longIndex >= 0 && longRuns_.size() == static_cast<std::size_t>(record.longIndex) + 1) {
      longRuns_.pop_back();
    }
    return false;
  }
  return true;
}

// A long run grows inside its GrowingBytes. Its record keeps the old length word, which nothing
// reads for a long run, because RunOf takes the spans from the storage.
bool RowStore::ExtendRun(std::size_t row, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
  if (row >= Size() || !IsRun(locators_[row]) || first.size() != second.size()) return false;
  // An empty addition changes nothing, and returning early keeps a short run from moving to
  // storage of its own.
  if (first.empty()) return true;
  RunRecord record = DecodeRun(row);
  try {
    if (record.longIndex >= 0) {
      LongRun& run = longRuns_[static_cast<std::size_t>(record.longIndex)];
      // Both reserves come before any append, so a failure while reserving throws before a byte is
      // added to either side.
      run.first.Reserve(first.size());
      run.second.Reserve(second.size());
      run.first.Append(first.data(), first.size());
      run.second.Append(second.data(), second.size());
      return true;
    }
    // A run kept in the block moves to storage of its own, where it grows.
    const std::uint64_t locator = locators_[row];
    // Checked with the record's old size, while it may still be the block's last record, before
    // anything is rewritten.
    const bool last = IsLastRecord(locator, EncodedRunSize(record));
    const auto length = static_cast<std::size_t>(record.length);
    LongRun run;
    run.first.Reserve(length + first.size());
    run.second.Reserve(length + second.size());
    run.first.Append(record.bytes, length);
    run.first.Append(first.data(), first.size());
    run.second.Append(record.bytes + length, length);
    run.second.Append(second.data(), second.size());
    // The texts are copied out of the block because the old record may be cut back and overwritten
    // below; the new record's views refer to these copies.
    const std::string position(record.position);
    const std::string address(record.address);
    // The new index is the position the LongRun takes once it is pushed on the next line.
    record = RunRecord{position, address, length + first.size(), static_cast<std::int64_t>(longRuns_.size()), nullptr};
    longRuns_.push_back(std::move(run));
    try {
      // When the new record does not fit, RewindTo leaves the block whole and WriteRun appends the
      // record elsewhere.
      if (last) RewindTo(locator, EncodedRunSize(record));  // rewritten in place where it fits
      locators_[row] = WriteRun(record, {}, {});
    } catch (const std::bad_alloc&) {
      // The LongRun is dropped and the exception rethrown to the outer handler, which returns
      // false.
      longRuns_.pop_back();
      throw;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool RowStore::SetCell(std::size_t row, int column, std::string_view text) { return Replace(row, column, text, -1); }

// A short text goes through Replace as a copy. A long text is moved into longCells_ and its index
// is passed along, so KeepLongCells does not copy it again.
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

// Cell formats a run's hex and character cells, so the six texts are held in strings here while
// `cells` points at them.
void RowStore::KeepRunAsTexts(std::size_t row) {
  std::array<std::string, kColumns> texts;
  for (int column = 0; column < kColumns; ++column) texts[static_cast<std::size_t>(column)] = Cell(row, column);
  const std::int64_t longRun = DecodeRun(row).longIndex;
  RowCells cells;
  cells.longIndex.fill(-1);
  for (std::size_t column = 0; column < kColumns; ++column) cells.texts[column] = texts[column];
  KeepLongCells(cells);
  locators_[row] = Write(cells);                                               // the run's bytes stay unused
  // The LongRun is reset in place rather than erased, so the indices of later long runs stay
  // valid.
  if (longRun >= 0) longRuns_[static_cast<std::size_t>(longRun)] = LongRun{};  // freed
}

// A run's row is first rewritten as texts, so only text records are edited below. The new record
// is the decoded cells with one cell changed; its views point into the old record, into longCells_
// or at the caller's text.
bool RowStore::Replace(std::size_t row, int column, std::string_view text, std::int64_t longIndex) {
  if (row >= Size() || column < 0 || column >= kColumns) return false;
  try {
    if (IsRun(locators_[row])) KeepRunAsTexts(row);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const std::uint64_t locator = locators_[row];
  RowCells cells = Decode(row);
  // Measured with the old cells, before the change, to tell whether the old record ends the last
  // block.
  const bool last = IsLastRecord(locator, EncodedSize(cells));
  const auto col = static_cast<std::size_t>(column);
  const std::int64_t oldLong = cells.longIndex[col];
  cells.texts[col] = text;
  cells.longIndex[col] = longIndex;
  try {
    KeepLongCells(cells);
    if (last) {
      // The last row written (a row being filled): rewritten in its place
      // where it fits, from a copy of its short cells.
      std::string copy;
      for (std::size_t c = 0; c < kColumns; ++c) {
        if (cells.longIndex[c] < 0) copy.append(cells.texts[c]);
      }
      // Each short view is pointed at its slice of the copy in column order; cells of 3, 0 and 5
      // bytes take offsets 0, 3 and 3.
      std::size_t at = 0;
      for (std::size_t c = 0; c < kColumns; ++c) {
        if (cells.longIndex[c] >= 0) continue;
        const std::size_t length = cells.texts[c].size();
        cells.texts[c] = std::string_view(copy).substr(at, length);
        at += length;
      }
      RewindTo(locator, EncodedSize(cells));
      locators_[row] = Write(cells);
    } else {
      locators_[row] = Write(cells);  // the old bytes stay unused
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The replaced long text is released only after the new record is written, so a failure leaves
  // the row readable. Its slot remains, so other indices do not change.
  if (oldLong >= 0) std::string().swap(longCells_[static_cast<std::size_t>(oldLong)]);  // replaced: freed
  return true;
}

// Reads the six size words, then walks the bytes in column order. A word with the low bit set is
// followed by an 8-byte index into longCells_; otherwise `length` bytes of text follow. A word of
// 21 is a long cell of 10 bytes, and 20 is a short one.
RowStore::RowCells RowStore::Decode(std::size_t row) const {
  RowCells cells;
  cells.longIndex.fill(-1);
  const char* in = RecordStart(locators_[row]);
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

// Mirrors WriteRun. For a short run, `bytes` points at the first side, and its `length` bytes are
// followed by the second side's.
RowStore::RunRecord RowStore::DecodeRun(std::size_t row) const {
  RunRecord record;
  const char* in = RecordStart(locators_[row]);
  const std::uint64_t positionLength = GetVarint(in);
  const std::uint64_t addressLength = GetVarint(in);
  const std::uint64_t word = GetVarint(in);
  record.position = std::string_view(in, positionLength);
  in += positionLength;
  record.address = std::string_view(in, addressLength);
  in += addressLength;
  record.length = word >> 1;
  if ((word & 1) != 0) {
    std::uint64_t index;
    std::memcpy(&index, in, sizeof index);
    record.longIndex = static_cast<std::int64_t>(index);
  } else {
    record.bytes = reinterpret_cast<const std::uint8_t*>(in);
  }
  return record;
}

// Turns a record into spans: a long run's come from its storage, and a short run's are the two
// halves of its bytes in the block.
RowStore::Run RowStore::RunOf(const RunRecord& record) const {
  if (record.longIndex >= 0) {
    const LongRun& run = longRuns_[static_cast<std::size_t>(record.longIndex)];
    return {record.position, record.address, run.first.Bytes(), run.second.Bytes()};
  }
  const auto length = static_cast<std::size_t>(record.length);
  return {record.position, record.address, {record.bytes, length}, {record.bytes + length, length}};
}

std::optional<RowStore::Run> RowStore::RunAt(std::size_t row) const {
  if (row >= Size() || !IsRun(locators_[row])) return std::nullopt;
  return RunOf(DecodeRun(row));
}

// A text row's cell is copied and cut to mostBytes. A run's cells are made here: columns 0 and 1
// come from its texts, 2 and 3 are hex, and 4 and 5 are characters. Even columns read the first
// side and odd columns the second.
std::string RowStore::Cell(std::size_t row, int column, std::size_t mostBytes) const {
  // An out-of-range row or column gives an empty string.
  if (row >= Size() || column < 0 || column >= kColumns) return {};
  const auto col = static_cast<std::size_t>(column);
  if (!IsRun(locators_[row])) return std::string(Decode(row).texts[col].substr(0, mostBytes));
  const Run run = RunOf(DecodeRun(row));
  const std::span<const std::uint8_t> side = col % 2 == 0 ? run.first : run.second;
  switch (col) {
    case 0: return std::string(run.position.substr(0, mostBytes));
    case 1: return std::string(run.address.substr(0, mostBytes));
    case 2:
    case 3: return HexCell(side, mostBytes);
    default: return CharCell(side, mostBytes);
  }
}

}  // namespace varomby
