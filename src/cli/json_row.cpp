/*
 * Builds each JSON row line. Write puts the standard keys straight into room reserved in the
 * JsonLineWriter through PutCells. It then either ends a plain row with empty section, field and
 * symbol in the same stretch, or commits and lets PutMeaning and the option parts add keys through
 * the writer's calls. WriteLong serves runs whose bytes stay in sources. When every part has a
 * piecewise form, it streams the hex and text cells piece by piece; otherwise it reads both runs
 * whole and uses Write. EndRow hands the held lines on once they reach handBytes_.
 */
#include "cli/json_row.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "cli/long_run.h"
#include "compare/formatting.h"
#include "compare/result_row.h"

namespace varomby::cli {
namespace {

// The bytes before a standard key's value, made from kRowKeys: `{"offset":`
// for the first key, `,"key":` for the others, and the value's opening
// quote where `quoted`.
template <RowKey key, bool quoted>
constexpr auto kKeyPrefix = [] {
  constexpr std::string_view name = RowKeyName(key);
  // Four fixed bytes besides the name: the brace or comma, two quotes and the colon; `,"length":`
  // is 6 + 4 = 10 bytes.
  std::array<char, name.size() + 4 + (quoted ? 1 : 0)> text{};
  std::size_t at = 0;
  text[at++] = key == RowKey::kOffset ? '{' : ',';
  text[at++] = '"';
  for (const char c : name) text[at++] = c;
  text[at++] = '"';
  text[at++] = ':';
  if (quoted) text[at++] = '"';
  return text;
}();

template <RowKey key, bool quoted = false>
char* PutKey(char* out) {
  constexpr const auto& prefix = kKeyPrefix<key, quoted>;
  // Copies with no bound check: the room must come from the Reserve in PutCells.
  std::memcpy(out, prefix.data(), prefix.size());
  return out + prefix.size();
}

// Twenty characters hold any uint64_t in decimal, whose largest value has 20 digits.
char* PutNumber(char* out, std::uint64_t value) { return std::to_chars(out, out + 20, value).ptr; }

}  // namespace

void JsonRowWriter::Write(std::uint64_t offset, std::span<const std::uint8_t> first,
                          std::span<const std::uint8_t> second) {
  char* out = PutCells(offset, first, second);
  // With no parts and no addresses, PutMeaning would write three empty strings anyway, so they are
  // written here as constant bytes.
  if (parts_.empty() && !state_.HasAddresses()) {
    // The bulk of a dense output: the same empty meaning on every row.
    out = PutKey<RowKey::kSection, true>(out);
    *out++ = '"';
    out = PutKey<RowKey::kField, true>(out);
    *out++ = '"';
    out = PutKey<RowKey::kSymbol, true>(out);
    *out++ = '"';
    *out++ = '}';
    *out++ = '\n';
    json_.Commit(out);
    return;
  }
  // The commit makes the writer count the object as having fields, so the keys PutMeaning writes
  // through Key get their leading commas.
  json_.Commit(out);
  const RowMeaning meaning = PutMeaning(offset);
  if (!parts_.empty()) {
    const bool readsCells =
        std::any_of(parts_.begin(), parts_.end(), [](const RowJsonPart& part) { return part.readsCells; });
    // The cells are built only when some part reads them.
    const RowCells cells = readsCells ? ResultRowCells(offset, first, second, state_) : RowCells();
    const RowContext row{offset, first, second, cells, state_};
    for (const RowJsonPart& part : parts_) part.append(row, meaning, json_);
  }
  EndRow();
}

bool JsonRowWriter::WriteLong(std::uint64_t offset, std::uint64_t length, const ByteSource& first,
                              const ByteSource& second, const RowCells& cells) {
  // On an empty parts list all_of is true, so a row with no parts is always streamed.
  const bool piecewise =
      std::all_of(parts_.begin(), parts_.end(), [](const RowJsonPart& part) { return bool(part.appendLongRun); });
  if (!piecewise) {
    // A part that has no piecewise form needs the run's bytes whole.
    ByteBuffer firstBytes;
    ByteBuffer secondBytes;
    if (!ReadRun(first, length, firstBytes) || !ReadRun(second, length, secondBytes)) return false;
    Write(offset, firstBytes, secondBytes);
    return true;
  }
  json_.Begin();
  json_.Number(RowKeyName(RowKey::kOffset), offset);
  json_.Number(RowKeyName(RowKey::kLength), length);
  json_.AnsiString(RowKeyName(RowKey::kPosition), cells[0]);
  json_.AnsiString(RowKeyName(RowKey::kAddress), cells[1]);
  // Cells 0 and 1 are the hex texts of first and second, and 2 and 3 their characters, in the
  // order of kPieceKeys.
  const ByteSource* sides[] = {&first, &second, &first, &second};
  constexpr RowKey kPieceKeys[] = {RowKey::kHex1, RowKey::kHex2, RowKey::kText1, RowKey::kText2};
  for (int cell = 0; cell < 4; ++cell) {
    const bool hex = cell < 2;
    json_.BeginString(RowKeyName(kPieceKeys[cell]));
    const bool read = ForEachPiece(*sides[cell], length, [&](std::span<const std::uint8_t> piece, bool last) {
      if (hex) {
        json_.Utf8StringPiece(BytesToHexText(piece));
      } else {
        // The last flag tells the decoder that the text ends with this piece.
        json_.AnsiStringPiece(BytesToCharText(piece), last);
      }
    });
    if (!read) return false;
    json_.EndString();
  }
  const RowMeaning meaning = PutMeaning(offset);
  const LongRowContext row{offset, length, first, second, cells, state_};
  for (const RowJsonPart& part : parts_) {
    if (!part.appendLongRun(row, meaning, json_)) return false;
  }
  EndRow();
  return true;
}

char* JsonRowWriter::PutCells(std::uint64_t offset, std::span<const std::uint8_t> first,
                              std::span<const std::uint8_t> second) {
  const bool addresses = state_.HasAddresses();
  const AnsiText address = addresses ? AddressCell(offset, state_) : AnsiText();
  // The address cell of the first row without addresses is made into JSON once and reused on every
  // such row.
  if (!addresses && noAddress_.empty()) {
    // The same cell on every row: made into JSON once.
    json_.Decoder().AppendJsonUtf8(AddressCell(offset, state_), noAddress_);
  }
  // The keys, two numbers and the empty meaning of a row without addresses.
  constexpr std::size_t kKeysAndNumbers = 240;
  // Room for the worst case: 240 bytes for keys, numbers and the empty meaning that Write may add,
  // kMostJsonBytes for each byte of the address and of both sides' characters, and four bytes per
  // run byte for the two hex texts.
  char* out = json_.Reserve(kKeysAndNumbers + noAddress_.size() +
                            Cp936Decoder::kMostJsonBytes * (address.size() + 2 * first.size()) + 4 * first.size());
  out = PutNumber(PutKey<RowKey::kOffset>(out), offset);
  out = PutNumber(PutKey<RowKey::kLength>(out), first.size());
  // The position is one-based: offset 0 is written as 1, padded to eight hex digits.
  out = WritePaddedHex(offset + 1, 8, PutKey<RowKey::kPosition, true>(out));
  *out++ = '"';
  out = PutKey<RowKey::kAddress, true>(out);
  out = addresses ? json_.Decoder().WriteJsonUtf8(address, out) : std::copy(noAddress_.begin(), noAddress_.end(), out);
  *out++ = '"';
  out = WriteHexText(first, PutKey<RowKey::kHex1, true>(out));
  *out++ = '"';
  out = WriteHexText(second, PutKey<RowKey::kHex2, true>(out));
  *out++ = '"';
  out = PutCharText(PutKey<RowKey::kText1, true>(out), first);
  *out++ = '"';
  out = PutCharText(PutKey<RowKey::kText2, true>(out), second);
  *out++ = '"';
  return out;
}

char* JsonRowWriter::PutCharText(char* out, std::span<const std::uint8_t> bytes) {
  // The buffer grows to the run's length, so WriteCharText gets at least one byte of room per
  // input byte.
  if (charText_.size() < bytes.size()) charText_.resize(bytes.size());
  const char* end = WriteCharText(bytes, charText_.data());
  return json_.Decoder().WriteJsonUtf8(
      std::string_view(charText_.data(), static_cast<std::size_t>(end - charText_.data())), out);
}

RowMeaning JsonRowWriter::PutMeaning(std::uint64_t offset) {
  RowMeaning meaning;
  if (state_.HasAddresses()) {
    const ImageModel& model = state_.first;
    // hints_ carry where the last row's lookup ended, so rows must come in increasing offset
    // order.
    const ImageSection* section = model.SectionAt(offset, hints_);
    if (section != nullptr) meaning.section = section->name;
    meaning.record = model.RecordAt(offset, hints_);
    if (meaning.record != nullptr) meaning.field = meaning.record->name;
    meaning.symbol = model.SymbolPlaceAt(offset, hints_);
  }
  json_.Utf8String(RowKeyName(RowKey::kSection), meaning.section);
  json_.Utf8String(RowKeyName(RowKey::kField), meaning.field);
  // The symbol is written from its name and distance: no text is built for it.
  json_.BeginString(RowKeyName(RowKey::kSymbol));
  if (meaning.symbol) {
    json_.Utf8StringPiece(meaning.symbol->name);
    // A symbol 16 bytes past "f" is written as "f+" followed by ListingNumber(16); at distance 0
    // it is just "f".
    if (meaning.symbol->distance != 0) {
      json_.Utf8StringPiece("+");
      json_.Utf8StringPiece(ListingNumber(meaning.symbol->distance));
    }
  }
  json_.EndString();
  return meaning;
}

void JsonRowWriter::EndRow() {
  // End returns every line held; they are drained once they reach handBytes_, or else left for the
  // caller.
  if (json_.End().size() >= handBytes_) json_.DrainHeld();
}

}  // namespace varomby::cli
