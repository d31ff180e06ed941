/*
 * Reads an ELF file's identification, header, program and section header tables, and section names
 * through a bounds-checked ByteReader. ReadElfFile drives the work: ReadIdent fixes the class and
 * byte order, and every later field read uses that pair through RecordReader and a Layout. Section
 * zero can replace the header's 16-bit counts. ClipTable then limits each table to complete
 * records inside the file before ReadSegments and ReadSections read them. Names come last, because
 * they need the section list to find the name table.
 */
#include "elf/elf_file.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace varomby::elf {
namespace {

template <typename T>
T FromFileOrder(T value, bool bigEndian) {
  // When the file's byte order matches the host's, the value is returned as read; otherwise its
  // bytes are reversed, so a uint16_t read as 0x1234 becomes 0x3412.
  if (bigEndian == (std::endian::native == std::endian::big)) return value;
  T swapped = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    // Each pass moves the value's lowest remaining byte to the low end of the result, which
    // reverses the byte order after sizeof(T) passes.
    swapped = static_cast<T>((swapped << 8) | (value & 0xFF));
    value = static_cast<T>(value >> 8);
  }
  return swapped;
}

template <typename T>
std::optional<std::uint64_t> ReadValue(const ByteReader& bytes, std::uint64_t offset, bool bigEndian) {
  const auto value = bytes.Read<T>(offset);
  if (!value) return std::nullopt;
  return FromFileOrder(*value, bigEndian);
}

template <std::size_t N>
std::uint8_t RecordSize(const Layout<N>& layout, Ident ident) {
  return ident.is64 ? layout.size64 : layout.size32;
}

// The fields of one record read from its own bytes; a field that cannot be
// read counts as 0 (the record was checked to lie whole in the table).
template <std::size_t N>
std::array<std::uint64_t, N> ReadRecord(const RecordReader& reader, std::uint64_t offset, const Layout<N>& layout) {
  std::array<std::uint64_t, N> values{};
  for (std::size_t i = 0; i < N; ++i) values[i] = reader.Get(offset, layout.fields[i]).value_or(0);
  return values;
}

// The record at file offset `offset`, read on its own (a table may space
// its records wider than the record); nothing when it is cut short.
template <std::size_t N>
std::optional<std::array<std::uint64_t, N>> ReadRecordAt(const ByteReader& file, Ident ident, std::uint64_t offset,
                                                         const Layout<N>& layout) {
  // 64 bytes holds the largest layout shown, the 64-bit header and section header, so first()
  // never exceeds the buffer.
  std::array<std::uint8_t, 64> bytes{};
  const auto record = std::span(bytes).first(RecordSize(layout, ident));
  if (!file.ReadInto(offset, record)) return std::nullopt;
  return ReadRecord(RecordReader(record, ident), 0, layout);
}

std::vector<ProgramHeader> ReadSegments(const ByteReader& file, Ident ident, const Table& table) {
  std::vector<ProgramHeader> segments;
  // The count was capped by ClipTable, so this reservation stays bounded.
  segments.reserve(static_cast<std::size_t>(table.count));
  for (std::uint64_t i = 0; i < table.count; ++i) {
    const auto v = ReadRecordAt(file, ident, table.fileOffset + i * table.entrySize, kProgramHeader);
    // Reading stops at the first record that cannot be read whole; the records before it are kept.
    if (!v) break;
    segments.push_back({(*v)[kPType], (*v)[kPOffset], (*v)[kPVaddr], (*v)[kPFilesz], (*v)[kPMemsz]});
  }
  return segments;
}

std::vector<SectionHeader> ReadSections(const ByteReader& file, Ident ident, const Table& table) {
  std::vector<SectionHeader> sections;
  sections.reserve(static_cast<std::size_t>(table.count));
  for (std::uint64_t i = 0; i < table.count; ++i) {
    const auto v = ReadRecordAt(file, ident, table.fileOffset + i * table.entrySize, kSectionHeader);
    if (!v) break;
    SectionHeader section;
    section.nameOffset = (*v)[kShName];
    section.type = (*v)[kShType];
    section.flags = (*v)[kShFlags];
    section.addr = (*v)[kShAddr];
    section.offset = (*v)[kShOffset];
    section.size = (*v)[kShSize];
    section.link = (*v)[kShLink];
    section.entsize = (*v)[kShEntsize];
    sections.push_back(std::move(section));
  }
  return sections;
}

// Section 0 holds the counts that do not fit the header's 16-bit fields:
// sh_size the section count, sh_link the name table's index, sh_info the
// program header count.
std::optional<std::array<std::uint64_t, kSectionHeader.fields.size()>> ReadSectionZero(const ByteReader& file,
                                                                                       Ident ident, std::uint64_t shoff,
                                                                                       std::uint64_t shentsize) {
  // A zero offset means the file has no section table, and an entry smaller than a section header
  // could not hold section zero.
  if (shoff == 0 || shentsize < RecordSize(kSectionHeader, ident)) return std::nullopt;
  return ReadRecordAt(file, ident, shoff, kSectionHeader);
}

void NameSections(const ByteReader& file, std::uint64_t nameTableIndex, std::vector<SectionHeader>& sections) {
  if (nameTableIndex >= sections.size()) return;  // a bad e_shstrndx leaves every name empty
  const SectionHeader& table = sections[static_cast<std::size_t>(nameTableIndex)];
  // A SHT_NOBITS name table has no bytes in the file, so every name stays empty.
  if (table.type == kSectionNobits) return;
  const auto strings = ReadClipped(file, table.offset, table.size, kMaxStringTableBytes);
  for (SectionHeader& section : sections) section.name = NameAt(strings, section.nameOffset, kMaxSectionNameLength);
}

}  // namespace

std::optional<std::uint64_t> RecordReader::Get(std::uint64_t recordOffset, const Field& field) const {
  // The field's offset and width depend on the class; for example, e_entry is 4 bytes at offset 24
  // in a 32-bit header and 8 bytes at offset 24 in a 64-bit one.
  const std::uint64_t fieldOffset = ident_.is64 ? field.offset64 : field.offset32;
  const auto offset = CheckedAdd(recordOffset, fieldOffset);
  if (!offset) return std::nullopt;
  switch (ident_.is64 ? field.size64 : field.size32) {
    case 1: return ReadValue<std::uint8_t>(bytes_, *offset, ident_.bigEndian);
    case 2: return ReadValue<std::uint16_t>(bytes_, *offset, ident_.bigEndian);
    case 4: return ReadValue<std::uint32_t>(bytes_, *offset, ident_.bigEndian);
    case 8: return ReadValue<std::uint64_t>(bytes_, *offset, ident_.bigEndian);
    default: return std::nullopt;  // e_ident is bytes, not a value
  }
}

std::optional<Ident> ReadIdent(const ByteReader& file) {
  // Only the four magic bytes and the class and data bytes at indexes 4 and 5 are needed here.
  std::uint8_t ident[6];
  if (!file.ReadInto(0, ident)) return std::nullopt;
  if (std::memcmp(ident, kMagic, sizeof(kMagic)) != 0) return std::nullopt;
  const std::uint8_t elfClass = ident[kIdentClass];
  const std::uint8_t data = ident[kIdentData];
  if ((elfClass != kClass32 && elfClass != kClass64) || (data != kDataLittle && data != kDataBig)) {
    return std::nullopt;
  }
  return Ident{elfClass == kClass64, data == kDataBig};
}

std::optional<ElfFile> ReadElfFile(const ByteReader& file) {
  const auto ident = ReadIdent(file);
  if (!ident) return std::nullopt;
  ElfFile elf;
  elf.ident = *ident;
  elf.fileSize = file.size();
  const auto header = ReadRecordAt(file, *ident, 0, kHeader);
  if (!header) return elf;  // cut inside the header: ELF, but nothing more to learn
  const auto& h = *header;
  // headerSize is set only once the whole header has been read, so it stays 0 for a truncated
  // header.
  elf.headerSize = RecordSize(kHeader, *ident);
  elf.type = static_cast<std::uint16_t>(h[kEType]);
  elf.machine = static_cast<std::uint16_t>(h[kEMachine]);
  elf.entry = h[kEEntry];

  const auto zero = ReadSectionZero(file, *ident, h[kEShoff], h[kEShentsize]);
  std::uint64_t phnum = h[kEPhnum];
  // An e_phnum of 0xFFFF takes sh_info from section zero; if section zero cannot be read, the
  // header value stands and ClipTable limits it.
  if (phnum == kPhnumExtended && zero) phnum = (*zero)[kShInfo];
  std::uint64_t shnum = h[kEShnum];
  // An e_shnum of 0 with a readable section zero means the real count is in its sh_size.
  if (shnum == 0 && zero) shnum = (*zero)[kShSize];
  std::uint64_t shstrndx = h[kEShstrndx];
  if (shstrndx == kSectionIndexExtended && zero) shstrndx = (*zero)[kShLink];

  elf.programTable =
      ClipTable(elf.fileSize, h[kEPhoff], h[kEPhentsize], phnum, RecordSize(kProgramHeader, *ident), kMaxSegments);
  elf.segments = ReadSegments(file, *ident, elf.programTable);
  elf.sectionTable =
      ClipTable(elf.fileSize, h[kEShoff], h[kEShentsize], shnum, RecordSize(kSectionHeader, *ident), kMaxSections);
  elf.sections = ReadSections(file, *ident, elf.sectionTable);
  // This runs after ReadSections because the name table is found by its index in that list.
  NameSections(file, shstrndx, elf.sections);
  return elf;
}

std::vector<std::uint8_t> ReadClipped(const ByteReader& file, std::uint64_t offset, std::uint64_t size,
                                      std::uint64_t limit) {
  if (offset >= file.size()) return {};
  // Example: with a 1000-byte file, offset 900 and size 500, the smallest of the three limits
  // gives 100 bytes.
  const std::uint64_t n = std::min({size, file.size() - offset, limit});
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
  if (!file.ReadInto(offset, bytes)) return {};
  return bytes;
}

Table ClipTable(std::uint64_t fileSize, std::uint64_t offset, std::uint64_t entrySize, std::uint64_t count,
                std::uint64_t minEntrySize, std::uint64_t maxCount) {
  // An entry size below the record's size would make records overlap and
  // read past their neighbours: such a table has no records.
  if (offset == 0 || entrySize < minEntrySize || entrySize == 0 || offset >= fileSize) return {offset, entrySize, 0};
  // Example: a 1000-byte file with the table at offset 64 and 56-byte entries fits 936 / 56 = 16
  // complete records, so a count of 20 becomes 16.
  const std::uint64_t fitting = (fileSize - offset) / entrySize;
  return {offset, entrySize, std::min({count, fitting, maxCount})};
}

std::string_view NameAt(std::span<const std::uint8_t> strings, std::uint64_t offset, std::uint64_t maxLength) {
  const ByteReader reader(strings);
  if (offset >= reader.size()) return {};
  // The name is cut to maxLength before the NUL search, so an unterminated name ends at that limit
  // or at the end of the table.
  const std::uint64_t available = std::min(reader.size() - offset, maxLength);
  const auto bytes = reader.Bytes(offset, available);
  if (!bytes) return {};
  const auto text = BytesText(*bytes);
  // With no NUL, find returns npos and the whole slice is kept; the view points into `strings`, so
  // the caller must keep those bytes alive.
  return text.substr(0, text.find('\0'));
}

}  // namespace varomby::elf
