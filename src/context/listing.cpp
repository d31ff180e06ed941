/*
 * Renders one row's listing as text. FormatListing writes a header through ListingWriter, then
 * picks one of three bodies: a merged walk of both sides' instructions when the row is in code,
 * the field values, strings and hexdump lines when outside-code data is given, or else the two hex
 * texts. ListingWriter owns line endings and optional colour, and escapes each text handed to it.
 * Instruction lines share column widths measured over both sides before any line is written.
 */
#include "context/listing.h"

#include <algorithm>
#include <vector>

#include "common/address_text.h"
#include "common/hex_digits.h"

namespace varomby {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // …, in UTF-8
constexpr std::string_view kDim = "\x1B[2m";
constexpr std::string_view kRed = "\x1B[31m";
constexpr std::string_view kGreen = "\x1B[32m";
constexpr std::string_view kReset = "\x1B[0m";

// `text` with control bytes (and DEL) written as \xNN, so that a name read
// from a file cannot steer a terminal.
void AppendEscaped(std::string_view text, std::string& out) {
  // Bytes of 0x80 and above pass unchanged, so multi-byte UTF-8 such as kEllipsis survives. Only
  // 0x00-0x1F and 0x7F become four characters: a backslash, x and the byte's two hex digits.
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      AppendHexByte(byte, out);
    } else {
      out += c;
    }
  }
}

// Bytes 12 34 give "12 34". A space goes before every byte but the first, so n bytes take 3n-1
// characters, which is the width MeasureColumns assumes.
std::string SpacedHex(const ByteBuffer& bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) {
    if (!text.empty()) text += ' ';
    AppendHexByte(byte, text);
  }
  return text;
}

class ListingWriter {
 public:
  ListingWriter(bool color, std::string& out) : color_(color), out_(out) {}

  // The line always starts with "@@", and each non-empty part adds one space and its escaped text.
  // A row with only a position and a section gives "@@ POSITION SECTION".
  void Header(const ListingHeader& header) {
    Open(kDim);
    out_ += "@@";
    for (const std::string* part :
         {&header.position, &header.address, &header.section, &header.symbol, &header.field}) {
      if (part->empty()) continue;
      out_ += ' ';
      AppendEscaped(*part, out_);
    }
    Close(kDim);
  }

  // One line: `mark` is ' ', '-' or '+'.
  void Line(char mark, std::string_view text) {
    // A ' ' mark gets an empty colour, which Open and Close skip, so shared lines stay uncoloured
    // even with colour on.
    const std::string_view colour = mark == '-' ? kRed : mark == '+' ? kGreen : std::string_view();
    Open(colour);
    out_ += mark;
    out_ += ' ';
    AppendEscaped(text, out_);
    Close(colour);
  }

 private:
  void Open(std::string_view colour) {
    if (color_ && !colour.empty()) out_ += colour;
  }
  // The newline is written with or without colour, and the reset goes before it so that no colour
  // runs into the next line.
  void Close(std::string_view colour) {
    if (color_ && !colour.empty()) out_ += kReset;
    out_ += '\n';
  }

  bool color_;
  std::string& out_;
};

struct Columns {
  std::size_t address = 0;
  std::size_t hex = 0;
};

// Pads each column to its width plus two spaces. With widths 8 and 14, the hex starts at 10 and
// the text at 10+14+2 = 26. resize only ever grows the line here, because each width is the
// maximum over all lines.
std::string InstructionLine(const ContextInstruction& instruction, const Columns& columns) {
  std::string line = AddressText(instruction.address);
  line.resize(columns.address + 2, ' ');
  line += SpacedHex(instruction.bytes);
  line.resize(columns.address + 2 + columns.hex + 2, ' ');
  line += instruction.text;
  return line;
}

Columns MeasureColumns(const InstructionContext& context) {
  Columns columns;
  for (const auto* side : {&context.first, &context.second}) {
    for (const ContextInstruction& instruction : *side) {
      columns.address = std::max(columns.address, AddressText(instruction.address).size());
      columns.hex = std::max(columns.hex, instruction.bytes.size() * 3 - 1);
    }
  }
  return columns;
}

// Walks both lists with one index each. A pair of unchanged entries is one shared line and
// advances both; otherwise the first side's run of changed entries is written, then the second's.
// For example, first [A, x, B] and second [A, y, z, B] with x, y, z changed give " A", "-x", "+y",
// "+z", " B".
void WriteInstructions(const InstructionContext& context, ListingWriter& writer) {
  const Columns columns = MeasureColumns(context);
  const auto& first = context.first;
  const auto& second = context.second;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < first.size() || j < second.size()) {
    if (i < first.size() && j < second.size() && !first[i].changed && !second[j].changed) {
      writer.Line(' ', InstructionLine(first[i], columns));
      ++i;
      ++j;
      continue;
    }
    for (; i < first.size() && first[i].changed; ++i) writer.Line('-', InstructionLine(first[i], columns));
    for (; j < second.size() && second[j].changed; ++j) writer.Line('+', InstructionLine(second[j], columns));
    // An unchanged line left on one side only (the engine never gives one)
    // is still listed, as that side's, so that the walk always advances.
    if (i < first.size() && j == second.size()) writer.Line('-', InstructionLine(first[i++], columns));
    if (j < second.size() && i == first.size()) writer.Line('+', InstructionLine(second[j++], columns));
  }
  if (context.cut) writer.Line(' ', kEllipsis);
}

void WriteDataLines(const DataContext& data, ListingWriter& writer) {
  const auto line = [&](const ByteBuffer& bytes, std::size_t at) {
    const std::size_t size = std::min<std::size_t>(kDataLineBytes, bytes.size() - at);
    return DumpLine(data.start + at, std::span(bytes).subspan(at, size));
  };
  const auto differs = [&](std::size_t at) {
    const std::size_t size = std::min<std::size_t>(kDataLineBytes, data.first.size() - at);
    return !std::equal(data.first.begin() + at, data.first.begin() + at + size, data.second.begin() + at);
  };
  std::size_t at = 0;
  while (at < data.first.size()) {
    if (!differs(at)) {
      writer.Line(' ', line(data.first, at));
      at += kDataLineBytes;
      continue;
    }
    std::size_t end = at;
    while (end < data.first.size() && differs(end)) end += kDataLineBytes;
    for (std::size_t k = at; k < end; k += kDataLineBytes) writer.Line('-', line(data.first, k));
    for (std::size_t k = at; k < end; k += kDataLineBytes) writer.Line('+', line(data.second, k));
    at = end;
  }
  if (data.cut) writer.Line(' ', kEllipsis);
}

// Field values come first, then the string pair (only when at least one side has a string), then
// the hexdump lines.
void WriteOutsideCode(const OutsideCode& outside, ListingWriter& writer) {
  if (outside.values) {
    writer.Line('-', outside.values->field + " " + outside.values->first);
    writer.Line('+', outside.values->field + " " + outside.values->second);
  }
  if (!outside.data) return;
  if (outside.data->string1 || outside.data->string2) {
    const auto text = [](const std::optional<DataString>& s) { return s ? QuotedString(*s) : "(no string)"; };
    writer.Line('-', text(outside.data->string1));
    writer.Line('+', text(outside.data->string2));
  }
  WriteDataLines(*outside.data, writer);
}

// At two hex digits per byte, a text longer than 2 * 4096 = 8192 digits keeps those digits and
// gains an ellipsis.
std::string CutHex(std::string_view hex) {
  constexpr std::size_t kMaxDigits = 2 * kMaxContextRowBytes;
  if (hex.size() <= kMaxDigits) return std::string(hex);
  return std::string(hex.substr(0, kMaxDigits)) + std::string(kEllipsis);
}

}  // namespace

std::string AddressText(std::uint64_t address) { return AddressHex(address); }

std::string FormatListing(const ListingHeader& header, const InstructionContext& context, std::string_view hex1,
                          std::string_view hex2, bool color, const OutsideCode* outside) {
  std::string out;
  ListingWriter writer(color, out);
  writer.Header(header);
  // An in-code row ignores `outside`. An `outside` with neither values nor data falls back to the
  // hex texts.
  if (context.inCode) {
    WriteInstructions(context, writer);
  } else if (outside != nullptr && (outside->values || outside->data)) {
    WriteOutsideCode(*outside, writer);
  } else {
    writer.Line('-', CutHex(hex1));
    writer.Line('+', CutHex(hex2));
  }
  return out;
}

// Counts up to `maxLines` newlines. With fewer, or when the last counted one ends the text, the
// whole listing is returned. For example, "a\nb\nc\n" with maxLines 2 gives "a\nb\n…\n", and with
// 3 it comes back unchanged; maxLines 0 turns a non-empty text into the ellipsis line alone.
std::string FirstLines(std::string_view listing, std::size_t maxLines) {
  std::size_t end = 0;
  for (std::size_t line = 0; line < maxLines; ++line) {
    const std::size_t newline = listing.find('\n', end);
    if (newline == std::string_view::npos) return std::string(listing);
    end = newline + 1;
  }
  if (end >= listing.size()) return std::string(listing);
  return std::string(listing.substr(0, end)) + std::string(kEllipsis) + "\n";
}

}  // namespace varomby
