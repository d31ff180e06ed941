/*
 * Decodes code page 936 bytes to UTF-8 through converter_, and writes JSON string content through
 * a lookup table built on first need. AppendUtf8Piece keeps the bytes of a character cut by a
 * piece's end in pending_ and puts them before the next piece. The table holds the escaped form of
 * every single byte and of every lead/trail pair the converter decodes as one character.
 * WriteJsonUtf8 walks the input, taking a pair where the table has one and a single byte
 * otherwise.
 */
#include "cli/cp936_decoder.h"

#include <algorithm>
#include <cstring>

#include "cli/json_writer.h"

namespace varomby::cli {

Cp936Decoder::Cp936Decoder() = default;
Cp936Decoder::~Cp936Decoder() = default;

void Cp936Decoder::AppendUtf8(std::string_view ansi, std::string& out) { Convert(ansi, true, out); }

void Cp936Decoder::AppendUtf8Piece(std::string_view ansi, bool last, std::string& out) {
  // With nothing carried over, the piece is converted in place, without a copy.
  if (pending_.empty()) return Convert(ansi, last, out);
  std::string joined = std::move(pending_);
  // Cleared before Convert, so that a new cut saved by this call is the only thing left in
  // pending_.
  pending_.clear();
  joined.append(ansi);
  Convert(joined, last, out);
}

void Cp936Decoder::Convert(std::string_view ansi, bool last, std::string& out) {
  // cut is the count of trailing bytes the converter left unconverted; they are kept for the next
  // piece.
  const std::size_t cut = converter_.AppendUtf8(ansi, last, out);
  if (cut != 0) pending_.assign(ansi.substr(ansi.size() - cut));  // completes with the next piece
}

void Cp936Decoder::AppendJsonUtf8(std::string_view ansi, std::string& out) {
  const std::size_t start = out.size();
  // Grown first to the worst case of kMostJsonBytes per input byte, for example 21 bytes for 3
  // input bytes, then shrunk to the end WriteJsonUtf8 returns.
  out.resize(start + kMostJsonBytes * ansi.size());
  out.resize(static_cast<std::size_t>(WriteJsonUtf8(ansi, out.data() + start) - out.data()));
}

const Cp936Decoder::JsonChar* Cp936Decoder::PairAt(const JsonTable& table, std::string_view ansi, std::size_t i) {
  // The end first: short texts, the most common, never reach a pair, and
  // the lead byte's test is a coin toss on arbitrary bytes.
  if (i + 1 >= ansi.size()) return nullptr;
  const auto byte = static_cast<unsigned char>(ansi[i]);
  if (byte < 0x81 || byte > 0xFE) return nullptr;
  const JsonChar& pair =
      table.pairs[static_cast<std::size_t>(byte - 0x81) * 256 + static_cast<unsigned char>(ansi[i + 1])];
  // Size 0 marks a pair that is no character, so the caller falls back to the single lead byte.
  return pair.size != 0 ? &pair : nullptr;
}

char* Cp936Decoder::WriteJsonUtf8(std::string_view ansi, char* out) {
  const JsonTable& table = table_ != nullptr ? *table_ : Table();
  std::size_t i = 0;
  while (i < ansi.size()) {
    const JsonChar* found = PairAt(table, ansi, i);
    if (found != nullptr) {
      i += 2;
    } else {
      // A lone byte is written from the single table and i moves by one, so a lead byte whose pair
      // is no character leaves its trail byte to be read on its own.
      found = &table.single[static_cast<unsigned char>(ansi[i])];
      i += 1;
    }
    // Copying all 7 bytes stays within the room the caller gives: each step consumes at least one
    // input byte, and the room is 7 bytes per input byte. Only size bytes count toward the output.
    std::memcpy(out, found->bytes.data(), found->bytes.size());
    out += found->size;
  }
  return out;
}

Cp936Decoder::JsonChar Cp936Decoder::JsonCharOf(std::string_view bytes) {
  std::string utf8;
  Convert(bytes, true, utf8);
  std::string escaped;
  AppendJsonEscaped(utf8, escaped);
  JsonChar result;
  // A form longer than 7 bytes keeps size 0; in the pair table such a pair then counts as no
  // character.
  if (escaped.size() > result.bytes.size()) return result;
  result.size = static_cast<std::uint8_t>(escaped.size());
  std::copy(escaped.begin(), escaped.end(), result.bytes.begin());
  return result;
}

const Cp936Decoder::JsonTable& Cp936Decoder::Table() {
  if (table_ != nullptr) return *table_;
  auto table = std::make_unique<JsonTable>();
  for (int byte = 0; byte < 256; ++byte) {
    const char text[1] = {static_cast<char>(byte)};
    // Each byte is converted alone, as a whole text (last is true).
    table->single[static_cast<std::size_t>(byte)] = JsonCharOf({text, 1});
  }
  // A pair is one character when the converter takes both bytes as one:
  // its text then differs from the two bytes converted on their own.
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0; trail < 256; ++trail) {
      const char text[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      // Pairs the converter does not take as one character keep their default size 0.
      if (!converter_.DecodesWhole({text, 2})) continue;
      table->pairs[static_cast<std::size_t>(lead - 0x81) * 256 + static_cast<std::size_t>(trail)] =
          JsonCharOf({text, 2});
    }
  }
  // table_ is set only after both tables are filled, so Table and WriteJsonUtf8 never see a
  // half-built table.
  table_ = std::move(table);
  return *table_;
}

}  // namespace varomby::cli
