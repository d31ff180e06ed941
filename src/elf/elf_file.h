#pragma once
// The reading of an ELF file's tables in either class and byte order: the
// ELF header, the program and section header tables, section names and the
// bytes of any table a section or segment holds. Every read goes through
// the bounds-checked reader; tables cut short by the end of the file keep
// their complete records, and counts are capped so that hostile headers
// cost bounded time and memory.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_reader.h"
#include "common/byte_source.h"
#include "elf/elf_format.h"

namespace varomby::elf {

// The file's class and byte order, from e_ident.
struct Ident {
  bool is64 = false;
  bool bigEndian = false;
};

// At most this many program headers, section headers and symbols of one
// table are read; the rest of a longer table is ignored.
inline constexpr std::uint64_t kMaxSegments = 1u << 16;
inline constexpr std::uint64_t kMaxSections = 1u << 16;
inline constexpr std::uint64_t kMaxSymbols = 1u << 20;
// A string table is read up to this many bytes; a symbol's name up to
// kMaxNameLength bytes, a section's up to kMaxSectionNameLength.
inline constexpr std::uint64_t kMaxStringTableBytes = 64u << 20;
inline constexpr std::uint64_t kMaxNameLength = 4096;
inline constexpr std::uint64_t kMaxSectionNameLength = 256;

// Reads the fields of records laid out in one file's class and byte order
// from bytes in memory.
class RecordReader {
 public:
  RecordReader(std::span<const std::uint8_t> bytes, Ident ident) : bytes_(bytes), ident_(ident) {}

  // The value of `field` in the record at `recordOffset`, widened to 64
  // bits; nothing when it does not lie inside the bytes.
  std::optional<std::uint64_t> Get(std::uint64_t recordOffset, const Field& field) const;

 private:
  ByteReader bytes_;
  Ident ident_;
};

// Where a table of records lies in the file: its complete records only.
struct Table {
  std::uint64_t fileOffset = 0;
  std::uint64_t entrySize = 0;
  std::uint64_t count = 0;
};

struct ProgramHeader {
  std::uint64_t type = 0;
  std::uint64_t offset = 0;
  std::uint64_t vaddr = 0;
  std::uint64_t filesz = 0;
  std::uint64_t memsz = 0;
};

struct SectionHeader {
  std::string name;  // from the section name table; "" when it has none
  std::uint64_t nameOffset = 0;
  std::uint64_t type = 0;
  std::uint64_t flags = 0;
  std::uint64_t addr = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t link = 0;
  std::uint64_t entsize = 0;
};

struct ElfFile {
  Ident ident;
  std::uint64_t fileSize = 0;
  std::uint64_t headerSize = 0;  // 52 or 64; 0 when the header is cut short
  std::uint16_t type = 0;
  std::uint16_t machine = 0;
  std::uint64_t entry = 0;
  Table programTable;
  std::vector<ProgramHeader> segments;
  Table sectionTable;
  std::vector<SectionHeader> sections;
};

// The class and byte order when the file starts with the ELF magic and a
// known class and data encoding; nothing otherwise.
std::optional<Ident> ReadIdent(const ByteReader& file);

// The header and both header tables of `file`, as far as they can be read;
// nothing when the file is not ELF (see ReadIdent).
std::optional<ElfFile> ReadElfFile(const ByteReader& file);

// The `size` file bytes at `offset`, clipped to the end of the file and to
// `limit` bytes; empty when the offset lies past the end or a read fails.
std::vector<std::uint8_t> ReadClipped(const ByteReader& file, std::uint64_t offset, std::uint64_t size,
                                      std::uint64_t limit);

// The table of `count` records of `entrySize` bytes at `offset` (at least
// `minEntrySize`, else no records), cut to the complete records inside the
// file and to `maxCount`.
Table ClipTable(std::uint64_t fileSize, std::uint64_t offset, std::uint64_t entrySize, std::uint64_t count,
                std::uint64_t minEntrySize, std::uint64_t maxCount);

// The NUL-terminated name at `offset` of a string table, at most
// `maxLength` bytes (a longer one is cut there); "" outside the table.
std::string_view NameAt(std::span<const std::uint8_t> strings, std::uint64_t offset, std::uint64_t maxLength);

}  // namespace varomby::elf
