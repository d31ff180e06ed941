/*
 * Reads long runs in pieces of at most 64 KiB. A run's bytes are collected in memory up to a
 * limit, then moved to temporary files. A long run's log line is written cell by cell, straight
 * from its sources.
 */
#include "cli/long_run.h"

#include <algorithm>
#include <functional>

#include "compare/formatting.h"
#include "log/row_texts.h"

namespace varomby::cli {
namespace {

// Bytes of a long run formatted at a time.
constexpr std::size_t kPieceBytes = 64 * 1024;

}  // namespace

bool ForEachPiece(const ByteSource& source, std::uint64_t length, const PieceHandler& handler) {
  // The buffer is at most one piece. With length 0 it is empty, the loop never runs, the handler
  // is never called and the result is true.
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, length)));
  for (std::uint64_t done = 0; done < length;) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), length - done));
    // Reads from offset 0 of the source; a short read or an error ends the walk with false.
    if (source.ReadAt(done, {piece.data(), count}) != static_cast<std::int64_t>(count)) return false;
    done += count;
    handler({piece.data(), count}, done == length);
  }
  return true;
}

void RunCollector::Start() {
  first_.clear();
  second_.clear();
  spilled_ = false;
}

bool RunCollector::Append(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
  if (spilled_) return firstFile_.Append(first) && secondFile_.Append(second);
  first_.insert(first_.end(), first.begin(), first.end());
  second_.insert(second_.end(), second.begin(), second.end());
  // Only the first side is checked against the limit, so both sides are taken to grow alike. Spill
  // moves both.
  return first_.size() <= memoryLimit_ || Spill();
}

bool RunCollector::Spill() {
  spilled_ = true;
  const bool kept =
      firstFile_.Reset() && secondFile_.Reset() && firstFile_.Append(first_) && secondFile_.Append(second_);
  // Swapping with an empty buffer frees the memory, which clear would keep.
  ByteBuffer().swap(first_);
  ByteBuffer().swap(second_);
  return kept;
}

bool ReadRun(const ByteSource& source, std::uint64_t length, ByteBuffer& out) {
  out.clear();
  return ForEachPiece(source, length, [&out](std::span<const std::uint8_t> piece, bool) {
    out.insert(out.end(), piece.begin(), piece.end());
  });
}

bool WriteLongLogLine(const LongRowContext& row, StagedOutput& out, TerminalText* terminal) {
  const auto write = [&out](std::string_view text) { out.Write(text.data(), text.size()); };
  std::string shown;  // a text as the terminal shows it
  const auto writeFrame = [&](std::string_view frame) {
    if (terminal == nullptr) return write(frame);
    shown.clear();
    AppendTerminalFrame(frame, shown);
    write(shown);
  };
  const ByteSource* sides[] = {&row.first, &row.second};
  // Columns 0 and 1 are the position and address cells. Columns 2 and 3 are the hex of first and
  // second, and 4 and 5 their characters, so column % 2 picks the side.
  return WriteLogLineFrame(writeFrame, [&](std::size_t column) {
    if (column < 2) {
      write(row.cells[column]);
      return true;
    }
    const bool hex = column < 4;
    return ForEachPiece(*sides[column % 2], row.length, [&](std::span<const std::uint8_t> piece, bool last) {
      if (hex) return write(BytesToHexText(piece));
      if (terminal == nullptr) return write(BytesToCharText(piece));
      shown.clear();
      terminal->AppendCellPiece(BytesToCharText(piece), last, shown);
      write(shown);
    });
  });
}

}  // namespace varomby::cli
