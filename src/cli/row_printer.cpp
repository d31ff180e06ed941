#include "cli/row_printer.h"

#include <algorithm>
#include <cstring>

#include "compare/formatting.h"
#include "log/row_texts.h"

namespace varomby::cli {

bool RowPrinter::OnRun(std::uint64_t offset, std::span<const std::uint8_t> first,
                       std::span<const std::uint8_t> second) {
  if (options_.quiet) return false;  // one difference settles the exit status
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
  if (options_.extensions.empty() && options_.context < 0) {
    WriteJsonRow(offset, first, second);
    return true;
  }
  rowText_.Build(offset, first, second, state_);
  const std::array<std::string_view, kResultColumns> cells = rowText_.Cells();
  RowCells owned;
  for (std::size_t column = 0; column < owned.size(); ++column) owned[column] = cells[column];
  WriteJson({offset, first, second, owned, state_});
  return true;
}

bool RowPrinter::OnRunPiece(std::uint64_t, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
  if (options_.quiet) return false;
  if (!collecting_) collector_.Start();
  collecting_ = true;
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
  out_.Hand(lines_, linesUsed_);
  linesUsed_ = 0;
  json_.DrainHeld();
}

void RowPrinter::WriteLogLine(std::uint64_t offset, std::span<const std::uint8_t> first,
                              std::span<const std::uint8_t> second) {
  const AnsiText address = AddressCell(offset, state_);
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
  if (linesUsed_ >= kWriteBytes) Flush();
}

bool RowPrinter::Fail() {
  failed_ = true;
  return false;
}

template <std::size_t N>
char* RowPrinter::PutLiteral(char* out, const char (&literal)[N]) {
  std::memcpy(out, literal, N - 1);
  return out + N - 1;
}

template <std::size_t N>
char* RowPrinter::PutAnsi(char* out, const char (&keyAndQuote)[N], std::string_view text) {
  out = json_.Decoder().WriteJsonUtf8(text, PutLiteral(out, keyAndQuote));
  *out++ = '"';
  return out;
}

void RowPrinter::WriteJsonFields(std::uint64_t offset, std::uint64_t length,
                                 const std::array<std::string_view, kResultColumns>& cells) {
  std::size_t cellBytes = 0;
  for (const std::string_view cell : cells) cellBytes += cell.size();
  constexpr std::size_t kKeysAndNumbers = 160;
  char* out = json_.Reserve(kKeysAndNumbers + Cp936Decoder::kMostJsonBytes * cellBytes);
  out = PutLiteral(out, "{\"offset\":");
  out = PutNumber(out, offset);
  out = PutLiteral(out, ",\"length\":");
  out = PutNumber(out, length);
  out = PutAnsi(out, ",\"position\":\"", cells[0]);
  out = PutAnsi(out, ",\"address\":\"", cells[1]);
  out = PutAnsi(out, ",\"hex1\":\"", cells[2]);
  out = PutAnsi(out, ",\"hex2\":\"", cells[3]);
  out = PutAnsi(out, ",\"text1\":\"", cells[4]);
  out = PutAnsi(out, ",\"text2\":\"", cells[5]);
  json_.Commit(out);
}

template <std::size_t N>
char* RowPrinter::PutCharText(char* out, const char (&keyAndQuote)[N], std::span<const std::uint8_t> bytes) {
  if (charText_.size() < bytes.size()) charText_.resize(bytes.size());
  const char* end = WriteCharText(bytes, charText_.data());
  return PutAnsi(out, keyAndQuote,
                 std::string_view(charText_.data(), static_cast<std::size_t>(end - charText_.data())));
}

void RowPrinter::WriteJsonRow(std::uint64_t offset, std::span<const std::uint8_t> first,
                              std::span<const std::uint8_t> second) {
  const bool addresses = state_.HasAddresses();
  const AnsiText address = addresses ? AddressCell(offset, state_) : AnsiText();
  if (!addresses && noAddress_.empty()) {
    // The same cell on every row: made into JSON once.
    decoder_.AppendJsonUtf8(AddressCell(offset, state_), noAddress_);
    noAddress_ += '"';
  }
  constexpr std::size_t kKeysAndNumbers = 240;
  char* out = json_.Reserve(kKeysAndNumbers + noAddress_.size() +
                            Cp936Decoder::kMostJsonBytes * (address.size() + 2 * first.size()) + 4 * first.size());
  out = PutLiteral(out, "{\"offset\":");
  out = PutNumber(out, offset);
  out = PutLiteral(out, ",\"length\":");
  out = PutNumber(out, first.size());
  out = PutLiteral(out, ",\"position\":\"");
  out = WritePaddedHex(offset + 1, 8, out);
  if (addresses) {
    out = PutAnsi(out, "\",\"address\":\"", address);
  } else {
    out = std::copy(noAddress_.begin(), noAddress_.end(), PutLiteral(out, "\",\"address\":\""));
  }
  out = WriteHexText(first, PutLiteral(out, ",\"hex1\":\""));
  out = WriteHexText(second, PutLiteral(out, "\",\"hex2\":\""));
  out = PutCharText(out, "\",\"text1\":\"", first);
  out = PutCharText(out, ",\"text2\":\"", second);
  if (!addresses) {
    json_.Commit(PutLiteral(out, ",\"section\":\"\",\"field\":\"\",\"symbol\":\"\"}\n"));
    return;
  }
  json_.Commit(out);
  WriteMeaning(offset);
  EndJson();
}

void RowPrinter::BeginJson(std::uint64_t offset, std::uint64_t length, const RowCells& cells) {
  json_.Begin();
  json_.Number("offset", offset);
  json_.Number("length", length);
  json_.AnsiString("position", cells[0]);
  json_.AnsiString("address", cells[1]);
}

void RowPrinter::EndJson() {
  if (json_.End().size() >= kWriteBytes) json_.DrainHeld();
}

void RowPrinter::WriteJson(const RowContext& row) {
  std::array<std::string_view, kResultColumns> cells;
  for (std::size_t column = 0; column < cells.size(); ++column) cells[column] = row.cells[column];
  WriteJsonFields(row.offset, row.first.size(), cells);
  WriteMeaning(row.offset);
  for (const RowFieldExtension* extension : options_.extensions) extension->appendFields(row, json_);
  if (options_.context >= 0) context_->AppendJson(row.offset, row.first.size(), options_.context, json_);
  EndJson();
}

void RowPrinter::WriteMeaning(std::uint64_t offset) {
  const ImageModel* model = state_.HasAddresses() ? &state_.first : nullptr;
  const ImageSection* section = model != nullptr ? model->SectionAt(offset, hints_) : nullptr;
  json_.Utf8String("section", section != nullptr ? std::string_view(section->name) : std::string_view());
  json_.Utf8String("field", model != nullptr ? std::string_view(model->FieldAt(offset, hints_)) : std::string_view());
  // The symbol is written from its name and distance: no text is built for it.
  json_.BeginString("symbol");
  if (model != nullptr) WriteSymbolPlace(model->SymbolPlaceAt(offset, hints_));
  json_.EndString();
}

void RowPrinter::WriteSymbolPlace(const std::optional<ImageModel::SymbolPlace>& symbol) {
  if (!symbol) return;
  json_.Utf8StringPiece(symbol->name);
  if (symbol->distance == 0) return;
  json_.Utf8StringPiece("+");
  json_.Utf8StringPiece(ListingNumber(symbol->distance));
}

bool RowPrinter::WriteLongRow(std::uint64_t offset, std::uint64_t length, const ByteSource& first,
                              const ByteSource& second) {
  RowCells cells;
  cells[0] = PositionCell(offset);
  cells[1] = AddressCell(offset, state_);
  const LongRowContext row{offset, length, first, second, cells, state_};
  if (options_.listing >= 0) return WriteLongListing(row);
  if (!options_.json) {
    Flush();
    return WriteLongLogLine(row, out_, options_.terminalText ? &terminal_ : nullptr) || Fail();
  }
  for (const RowFieldExtension* extension : options_.extensions) {
    if (extension->appendLongRunFields == nullptr) return WriteWholeAfterAll(row);
  }
  BeginJson(offset, length, cells);
  if (!AppendLongRunCells(row, json_)) return Fail();
  WriteMeaning(offset);
  for (const RowFieldExtension* extension : options_.extensions) {
    if (!extension->appendLongRunFields(row, json_)) return Fail();
  }
  if (options_.context >= 0) context_->AppendJson(offset, length, options_.context, json_);
  EndJson();
  return true;
}

void RowPrinter::WriteListing(std::uint64_t offset, std::uint64_t length, const RowCells& cells) {
  const std::string listing = context_->Listing(offset, length, cells, options_.listing, colour_);
  out_.Write(listing.data(), listing.size());
}

bool RowPrinter::WriteLongListing(const LongRowContext& row) {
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

bool RowPrinter::WriteWholeAfterAll(const LongRowContext& row) {
  ByteBuffer first;
  ByteBuffer second;
  if (!ReadRun(row.first, row.length, first) || !ReadRun(row.second, row.length, second)) return Fail();
  const RowCells cells = ResultRowCells(row.offset, first, second, state_);
  WriteJson({row.offset, first, second, cells, state_});
  return true;
}

}  // namespace varomby::cli
