/*
 * Turns the comparison's runs into output as a DiffSink, choosing per run between a listing, a
 * plain log line and a JSON row. Runs that fit in memory arrive whole through OnRun. Longer ones
 * arrive as pieces through OnRunPiece into collector_, and OnRunEnd then routes them back to OnRun
 * or, once spilled to files, to WriteLongRow. Plain log lines are gathered in lines_ and handed to
 * out_ in pieces of about kWriteBytes, so Flush must run before anything else writes to out_. A
 * failed read or write sets failed_ and stops the comparison.
 */
#include "cli/row_printer.h"

#include <algorithm>
#include <cstring>

#include "compare/formatting.h"
#include "log/row_texts.h"

namespace varomby::cli {

bool RowPrinter::OnRun(std::uint64_t offset, std::span<const std::uint8_t> first,
                       std::span<const std::uint8_t> second) {
  if (options_.quiet) return false;  // one difference settles the exit status
  // Runs over longRunBytes_ take the same path as runs spilled to files, so both give the same
  // bytes.
  if (first.size() > longRunBytes_) {
    return WriteLongRow(offset, first.size(), MemorySource(first), MemorySource(second));
  }
  if (options_.listing >= 0) {
    WriteListing(offset, first.size(), ResultRowCells(offset, first, second, state_));
    return true;
  }
  if (!options_.json) {
    WriteLogLine(offset, first, second);
    return true;
  }
  jsonRows_.Write(offset, first, second);
  return true;
}

bool RowPrinter::OnRunPiece(std::uint64_t, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
  if (options_.quiet) return false;
  // Each run starts the collector on its first piece; OnRunEnd clears collecting_ for the next
  // run.
  if (!collecting_) collector_.Start();
  collecting_ = true;
  // A failed append records the failure and returns false, which stops the comparison.
  return collector_.Append(first, second) || Fail();
}

bool RowPrinter::OnRunEnd(std::uint64_t offset, std::uint64_t length) {
  collecting_ = false;
  if (!collector_.Spilled()) return OnRun(offset, collector_.First(), collector_.Second());
  return WriteLongRow(offset, length, collector_.FirstFile(), collector_.SecondFile());
}

bool RowPrinter::OnProgress(std::uint64_t done) {
  progress_.Update(done);
  return true;
}

void RowPrinter::Flush() {
  // Hands over the first linesUsed_ bytes and restarts the buffer at 0 for reuse.
  out_.Hand(lines_, linesUsed_);
  linesUsed_ = 0;
  json_.DrainHeld();
}

void RowPrinter::WriteLogLine(std::uint64_t offset, std::span<const std::uint8_t> first,
                              std::span<const std::uint8_t> second) {
  const AnsiText address = AddressCell(offset, state_);
  // A 64-bit value has at most 16 hex digits; offset 0 gives the padded position "00000001".
  char positionDigits[16];  // the 1-based position: at most 16 digits
  const std::string_view position(
      positionDigits, static_cast<std::size_t>(WritePaddedHex(offset + 1, 8, positionDigits) - positionDigits));
  if (options_.terminalText) {
    terminalLine_.clear();
    terminal_.AppendRunLine(position, address, first, second, terminalLine_);
    out_.Write(terminalLine_.data(), terminalLine_.size());
    return;
  }
  const std::size_t most = RunLogLineMostSize(position, address, first.size());
  // Rows are handed over once they fill kWriteBytes: room beyond that and one row is never used.
  if (lines_.size() - linesUsed_ < most) lines_.resize(std::max(kWriteBytes, linesUsed_) + most);
  char* out = WriteRunLogLine(position, address, first, second, lines_.data() + linesUsed_);
  linesUsed_ = static_cast<std::size_t>(out - lines_.data());
  // Once the gathered lines pass kWriteBytes they are handed on, which keeps lines_ near
  // kWriteBytes plus one row.
  if (linesUsed_ >= kWriteBytes) Flush();
}

bool RowPrinter::Fail() {
  failed_ = true;
  return false;
}

bool RowPrinter::WriteLongRow(std::uint64_t offset, std::uint64_t length, const ByteSource& first,
                              const ByteSource& second) {
  RowCells cells;
  cells[0] = PositionCell(offset);
  cells[1] = AddressCell(offset, state_);
  const LongRowContext row{offset, length, first, second, cells, state_};
  if (options_.listing >= 0) return WriteLongListing(row);
  if (!options_.json) {
    // Gathered rows are written first, so this row follows them in order.
    Flush();
    return WriteLongLogLine(row, out_, options_.terminalText ? &terminal_ : nullptr) || Fail();
  }
  return jsonRows_.WriteLong(offset, length, first, second, cells) || Fail();
}

void RowPrinter::WriteListing(std::uint64_t offset, std::uint64_t length, const RowCells& cells) {
  const std::string listing = context_->Listing(offset, length, cells, options_.listing, colour_);
  out_.Write(listing.data(), listing.size());
}

bool RowPrinter::WriteLongListing(const LongRowContext& row) {
  // Only the first kMaxContextRowBytes + 1 bytes of each side are read, but the listing is still
  // given the run's full length.
  const std::uint64_t shown = std::min<std::uint64_t>(row.length, kMaxContextRowBytes + 1);
  ByteBuffer first;
  ByteBuffer second;
  if (!ReadRun(row.first, shown, first) || !ReadRun(row.second, shown, second)) return Fail();
  RowCells cells = row.cells;
  cells[2] = BytesToHexText(first);
  cells[3] = BytesToHexText(second);
  WriteListing(row.offset, row.length, cells);
  return true;
}

}  // namespace varomby::cli
