/*
 * Turns a header field's raw bytes from one compared file into display text. FieldValueText
 * decodes by the field's kind from the bytes alone. RecordValueText first reads the bytes from a
 * side. For import and export slots it follows the value through the model to a name, and
 * otherwise it falls back to FieldValueText. The unnamed helpers build each kind's text, and
 * AppendCEscaped is shared by every quoted form.
 */
#include "context/field_value.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "common/hex_digits.h"

namespace varomby {
namespace {

// Import names are read up to this many bytes.
constexpr std::size_t kMaxImportName = 256;

// Builds one number from at most the first 8 bytes. Little-endian walks them from last to first,
// so bytes 01 02 give 0201h, while big-endian gives 0102h.
std::uint64_t Number(std::span<const std::uint8_t> bytes, bool bigEndian) {
  std::uint64_t value = 0;
  const std::size_t n = std::min<std::size_t>(bytes.size(), 8);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t byte = bytes[bigEndian ? i : n - 1 - i];
    value = (value << 8) | byte;
  }
  return value;
}

std::string SpacedHex(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) {
    if (!text.empty()) text += ' ';
    AppendHexByte(byte, text);
  }
  return text;
}

std::string WithNumber(std::string text, std::uint64_t value) {
  return text.append(" (").append(ListingNumber(value)).append(")");
}

std::string TimeText(std::uint64_t seconds) {
  using namespace std::chrono;
  // The value counts seconds since the Unix epoch. It is split at the day boundary into a UTC date
  // and a time of day.
  const sys_seconds time{std::chrono::seconds{static_cast<std::int64_t>(seconds)}};
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d UTC", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return WithNumber(text, seconds);
}

std::string EnumText(std::span<const ValueName> names, std::uint64_t value) {
  // The first entry whose masked bits equal its match wins, so the table's order decides between
  // overlapping entries.
  for (const ValueName& name : names) {
    if ((value & name.mask) == name.match) return WithNumber(std::string(name.name), value);
  }
  return ListingNumber(value);
}

// Each name whose bits hold, in the table's order, each bit taken once;
// the bits no name took as one number.
std::string FlagsText(std::span<const ValueName> names, std::uint64_t value) {
  std::string text;
  std::uint64_t taken = 0;
  for (const ValueName& name : names) {
    // A zero mask would match every value, and a mask overlapping bits already named would name a
    // bit twice, so both are skipped. For value 2003h with names for 2h and 2000h, both names are
    // taken and the leftover 1h follows as a number.
    if (name.mask == 0 || (taken & name.mask) != 0 || (value & name.mask) != name.match) continue;
    taken |= name.mask;
    if (!text.empty()) text += '|';
    text += name.name;
  }
  if (text.empty()) return ListingNumber(value);
  if (const std::uint64_t rest = value & ~taken; rest != 0) text.append("|").append(ListingNumber(rest));
  return WithNumber(std::move(text), value);
}

std::string QuotedText(std::span<const std::uint8_t> bytes) {
  const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  std::string text = "\"";
  AppendCEscaped(bytes.first(static_cast<std::size_t>(end - bytes.begin())), text);
  return text += '"';
}

// The NUL-terminated name at `address` in `side`, read through the model's
// addresses; nothing where no file byte backs it or it has no end.
std::optional<std::string> NameAtAddress(const ImageModel& model, std::uint64_t address, const ByteSource& side) {
  const auto offset = model.FileOffsetOf(address);
  if (!offset) return std::nullopt;
  // Reads up to kMaxImportName bytes. A name with no NUL among the bytes read gives nothing rather
  // than a cut name.
  std::vector<std::uint8_t> bytes(kMaxImportName);
  const std::int64_t read = side.ReadAt(*offset, bytes);
  if (read <= 0) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(read));
  const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  if (end == bytes.end()) return std::nullopt;
  std::string name;
  AppendCEscaped(std::span(bytes).first(static_cast<std::size_t>(end - bytes.begin())), name);
  return name;
}

// An RVA's address; a 32-bit image's addresses wrap as its loader's do.
std::uint64_t RvaAddress(const ImageModel& model, std::uint64_t rva, std::uint64_t width) {
  const std::uint64_t address = model.ImageBase() + rva;
  return width == 4 ? address & 0xFFFFFFFFu : address;
}

// `IAT KERNEL32.dll!Sleep` → `KERNEL32.dll!`.
std::string_view DllPrefix(std::string_view recordName) {
  // The prefix runs from after the first space to the first `!` past it, the `!` included. A name
  // lacking either gives an empty prefix, so the slot's text is the import name alone.
  const std::size_t space = recordName.find(' ');
  const std::size_t bang = recordName.find('!', space == std::string_view::npos ? 0 : space);
  if (space == std::string_view::npos || bang == std::string_view::npos) return {};
  return recordName.substr(space + 1, bang - space);
}

std::string ImportSlotText(const ImageModel& model, const HeaderRecord& record, std::uint64_t thunk,
                           const ByteSource& side) {
  // The ordinal flag is the slot's top bit: bit 31 for a 4-byte slot, bit 63 for an 8-byte one.
  const std::uint64_t ordinalFlag = std::uint64_t{1} << (record.size * 8 - 1);
  if (thunk == 0) return ListingNumber(thunk);
  std::string text(DllPrefix(record.name));
  // An import by ordinal shows its low 16 bits in decimal. For example, thunk 8000000Ch gives
  // `#12` after the DLL prefix.
  if ((thunk & ordinalFlag) != 0) return WithNumber(text.append("#").append(std::to_string(thunk & 0xFFFF)), thunk);
  // Otherwise the low 31 bits are the RVA of a hint/name entry, and the 2-byte hint is skipped to
  // reach the name. If the name cannot be read, the plain number is shown.
  const auto name = NameAtAddress(model, RvaAddress(model, (thunk & 0x7FFFFFFFu) + 2, record.size), side);
  return name ? WithNumber(text.append(*name), thunk) : ListingNumber(thunk);
}

std::string ExportSlotText(const ImageModel& model, std::uint64_t rva) {
  // A zero RVA names nothing. An RVA with no file byte or no symbol behind it shows as the number
  // alone.
  const auto offset = rva != 0 ? model.FileOffsetOf(RvaAddress(model, rva, 4)) : std::nullopt;
  std::string name = offset ? model.SymbolAt(*offset) : std::string();
  return name.empty() ? ListingNumber(rva) : WithNumber(std::move(name), rva);
}

}  // namespace

void AppendCEscaped(std::span<const std::uint8_t> bytes, std::string& out) {
  for (const std::uint8_t byte : bytes) {
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Bytes with no short escape outside 20h–7Eh, including 7Fh and every byte from 80h up, go
        // out as \x and hex digits.
        if (byte >= 0x20 && byte < 0x7F) {
          out += static_cast<char>(byte);
        } else {
          out += "\\x";
          AppendHexByte(byte, out);
        }
    }
  }
}

std::string FieldValueText(const ValueDecoding& decoding, std::span<const std::uint8_t> bytes, std::uint64_t size,
                           bool bigEndian) {
  // A field the file cuts short is shown raw, since no kind can be decoded from part of its bytes.
  if (bytes.size() < size) return SpacedHex(bytes) + " (cut short by the end of the file)";
  bytes = bytes.first(static_cast<std::size_t>(size));
  const std::uint64_t value = Number(bytes, bigEndian);
  switch (decoding.kind) {
    case FieldKind::kTime: return TimeText(value);
    case FieldKind::kEnum: return EnumText(decoding.names, value);
    case FieldKind::kFlags: return FlagsText(decoding.names, value);
    case FieldKind::kText: return QuotedText(bytes);
    case FieldKind::kBytes: return SpacedHex(bytes);
    case FieldKind::kHintName:
      // The first two bytes are the hint, always read little-endian. The rest is the name, up to
      // its NUL.
      if (bytes.size() < 2) return SpacedHex(bytes);
      return QuotedText(bytes.subspan(2)) + " (hint " + ListingNumber(Number(bytes.first(2), false)) + ")";
    case FieldKind::kNumber:
    case FieldKind::kImportSlot:
    case FieldKind::kExportSlot: break;
  }
  // Number holds only 8 bytes, so longer numbers are shown as hex bytes. The slot kinds land here
  // as plain numbers.
  return bytes.size() > 8 ? SpacedHex(bytes) : ListingNumber(value);
}

std::optional<std::string> RecordValueText(const ImageModel& model, const HeaderRecord& record,
                                           const ByteSource& side) {
  // Fields are at most a section's name or e_ident long; the text and
  // name records at most a name's length.
  constexpr std::uint64_t kMaxFieldBytes = 4096;
  // A record with no decoding, no bytes, or more than kMaxFieldBytes has no value text.
  if (record.value == nullptr || record.size == 0 || record.size > kMaxFieldBytes) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(record.size));
  const std::int64_t read = side.ReadAt(record.fileOffset, bytes);
  if (read < 0) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(read));
  // A short read is not a failure here. The bytes read go on to FieldValueText, which reports the
  // field as cut short.
  const bool whole = bytes.size() == record.size;
  // Slots are followed to names only when fully read and of a pointer's width. Their numbers are
  // read little-endian whatever the model's byte order.
  if (whole && record.value->kind == FieldKind::kImportSlot && (record.size == 4 || record.size == 8)) {
    return ImportSlotText(model, record, Number(bytes, false), side);
  }
  if (whole && record.value->kind == FieldKind::kExportSlot && record.size == 4) {
    return ExportSlotText(model, Number(bytes, false));
  }
  return FieldValueText(*record.value, bytes, record.size, model.BigEndian());
}

}  // namespace varomby
