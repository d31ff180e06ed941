#include "elf/elf_image_model.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/byte_reader.h"
#include "elf/elf_file.h"

namespace varomby {
namespace {

using namespace elf;

// Header records of all tables together stay below this many; a table past
// the budget gets no records.
constexpr std::size_t kMaxRecords = 1u << 19;
// A record is labelled by its entry's name only up to this length, by its
// index beyond; the names kept for symbols stay below this many bytes.
constexpr std::size_t kMaxLabelName = 128;
constexpr std::size_t kMaxSymbolNameBytes = 32u << 20;

std::optional<CodeMode> CodeModeOf(std::uint16_t machine) {
  if (machine == kMachine386) return CodeMode::kBits32;
  if (machine == kMachineX86_64) return CodeMode::kBits64;
  return std::nullopt;
}

bool IsRelocatable(const ElfFile& elf) { return elf.type == kTypeRelocatable; }

template <std::size_t N>
std::uint64_t RecordSize(const Layout<N>& layout, const ElfFile& elf) {
  return elf.ident.is64 ? layout.size64 : layout.size32;
}

// The `size` bytes at `offset`, cut to what lies inside the file; nothing
// when none does.
std::optional<std::uint64_t> BytesInFile(const ElfFile& elf, std::uint64_t offset, std::uint64_t size) {
  if (offset >= elf.fileSize) return std::nullopt;
  return std::min(size, elf.fileSize - offset);
}

// Each PT_LOAD's file bytes at p_vaddr, in table order (the first that holds
// an offset gives its address), cut to the file. Bytes that would lie past
// the top of the address space stay with their segment without an address.
void AddMappings(const ElfFile& elf, ImageModelParts& parts) {
  if (IsRelocatable(elf)) return;
  for (const ProgramHeader& segment : elf.segments) {
    if (segment.type != kSegmentLoad || segment.filesz == 0) continue;
    const auto size = BytesInFile(elf, segment.offset, segment.filesz);
    if (!size) continue;
    const std::uint64_t lastAddressable = UINT64_MAX - segment.vaddr;  // distance to the top address
    if (*size - 1 <= lastAddressable) {
      parts.mappings.push_back({segment.offset, *size, segment.vaddr});
      continue;
    }
    const std::uint64_t addressed = lastAddressable + 1;  // < *size, so no overflow
    parts.mappings.push_back({segment.offset, addressed, segment.vaddr});
    parts.mappings.push_back({segment.offset + addressed, *size - addressed, 0, false});
  }
}

void AddSections(const ElfFile& elf, ImageModelParts& parts) {
  for (std::size_t i = 1; i < elf.sections.size(); ++i) {
    const SectionHeader& header = elf.sections[i];
    if (header.type == kSectionNull) continue;
    ImageSection section;
    section.name = header.name;
    section.fileOffset = header.offset;
    const auto inFile = header.type == kSectionNobits ? std::nullopt : BytesInFile(elf, header.offset, header.size);
    section.fileSize = inFile.value_or(0);
    section.virtualAddress = header.addr;
    section.virtualSize = header.size;
    section.holdsCode = (header.flags & kSectionFlagExecute) != 0;
    parts.sections.push_back(std::move(section));
  }
}

// Names records `Table[name]` when the name is unique in its table, not
// empty and not overlong, `Table[index]` otherwise.
class RecordLabels {
 public:
  RecordLabels(std::string_view table, std::vector<std::string_view> names) : table_(table), names_(std::move(names)) {
    for (const std::string_view name : names_) ++counts_[name];
  }
  std::string Label(std::size_t index) const {
    const std::string_view name = index < names_.size() ? names_[index] : std::string_view();
    const bool usable = !name.empty() && name.size() <= kMaxLabelName && counts_.at(name) == 1;
    return std::string(table_) + "[" + (usable ? std::string(name) : std::to_string(index)) + "]";
  }

 private:
  std::string_view table_;
  std::vector<std::string_view> names_;
  std::unordered_map<std::string_view, std::size_t> counts_;
};

class RecordAdder {
 public:
  RecordAdder(const ElfFile& elf, ImageModelParts& parts) : elf_(elf), parts_(parts) {}

  // One record per field of the record at file offset `offset`, named
  // `label.field`; none past the budget or the end of the file.
  template <std::size_t N>
  void Add(std::uint64_t offset, const Layout<N>& layout, const std::string& label) {
    if (!FitsWithin(offset, RecordSize(layout, elf_), elf_.fileSize)) return;
    for (const Field& field : layout.fields) {
      if (parts_.records.size() >= kMaxRecords) return;
      const std::uint64_t at = elf_.ident.is64 ? field.offset64 : field.offset32;
      const std::uint64_t size = elf_.ident.is64 ? field.size64 : field.size32;
      std::string name;
      name.reserve(label.size() + 1 + field.name.size());
      name.append(label).append(1, '.').append(field.name);
      parts_.records.push_back({offset + at, size, std::move(name), field.value});
    }
  }

 private:
  const ElfFile& elf_;
  ImageModelParts& parts_;
};

void AddHeaderRecords(const ElfFile& elf, RecordAdder& records) {
  if (elf.headerSize == 0) return;
  records.Add(0, kHeader, "ElfHeader");
  const Table& programs = elf.programTable;
  for (std::uint64_t i = 0; i < programs.count; ++i) {
    records.Add(programs.fileOffset + i * programs.entrySize, kProgramHeader,
                "ProgramHeader[" + std::to_string(i) + "]");
  }
  std::vector<std::string_view> names;
  for (const SectionHeader& section : elf.sections) names.push_back(section.name);
  const RecordLabels labels("SectionHeader", std::move(names));
  const Table& sections = elf.sectionTable;
  for (std::uint64_t i = 0; i < elf.sections.size(); ++i) {
    records.Add(sections.fileOffset + i * sections.entrySize, kSectionHeader, labels.Label(i));
  }
}

// A table of fixed-size entries held by a section (or a segment): the bytes
// of its complete entries, read whole. An entry size other than the
// record's (0 standing for it) leaves the table empty.
struct EntryTable {
  std::uint64_t fileOffset = 0;
  std::vector<std::uint8_t> bytes;
  std::uint64_t entrySize = 0;
  std::uint64_t count = 0;
};

template <std::size_t N>
EntryTable ReadEntries(const ByteReader& file, const ElfFile& elf, std::uint64_t offset, std::uint64_t size,
                       std::uint64_t entrySize, const Layout<N>& layout, std::uint64_t maxCount) {
  const std::uint64_t recordSize = RecordSize(layout, elf);
  if (entrySize != 0 && entrySize != recordSize) return {};
  const auto inFile = BytesInFile(elf, offset, size);
  if (!inFile) return {};
  const std::uint64_t count = std::min(*inFile / recordSize, maxCount);
  return {offset, ReadClipped(file, offset, count * recordSize, UINT64_MAX), recordSize, count};
}

struct SymbolEntry {
  std::string_view name;  // in its table's strings
  std::uint8_t binding = 0;
  std::uint8_t type = 0;
  std::uint64_t section = 0;
  std::uint64_t value = 0;
  std::uint64_t size = 0;
};

struct SymbolTable {
  EntryTable entries;
  std::vector<std::uint8_t> strings;
  std::vector<SymbolEntry> symbols;
};

SymbolTable ReadSymbolTable(const ByteReader& file, const ElfFile& elf, const SectionHeader& header) {
  SymbolTable table;
  table.entries = ReadEntries(file, elf, header.offset, header.size, header.entsize, kSymbol, kMaxSymbols);
  if (header.link < elf.sections.size()) {
    const SectionHeader& stringTable = elf.sections[static_cast<std::size_t>(header.link)];
    if (stringTable.type != kSectionNobits) {
      table.strings = ReadClipped(file, stringTable.offset, stringTable.size, kMaxStringTableBytes);
    }
  }
  const RecordReader reader(table.entries.bytes, elf.ident);
  table.symbols.reserve(static_cast<std::size_t>(table.entries.count));
  for (std::uint64_t i = 0; i < table.entries.count; ++i) {
    const std::uint64_t at = i * table.entries.entrySize;
    const auto get = [&](SymbolField field) { return reader.Get(at, kSymbol.fields[field]).value_or(0); };
    const std::uint64_t info = get(kStInfo);
    table.symbols.push_back({NameAt(table.strings, get(kStName), kMaxNameLength), static_cast<std::uint8_t>(info >> 4),
                             static_cast<std::uint8_t>(info & 0xF), get(kStShndx), get(kStValue), get(kStSize)});
  }
  return table;
}

void AddSymbolRecords(const SymbolTable& table, std::string_view label, RecordAdder& records) {
  std::vector<std::string_view> names;
  for (const SymbolEntry& symbol : table.symbols) names.push_back(symbol.name);
  const RecordLabels labels(label, std::move(names));
  for (std::uint64_t i = 0; i < table.entries.count; ++i) {
    records.Add(table.entries.fileOffset + i * table.entries.entrySize, kSymbol, labels.Label(i));
  }
}

bool IsFunction(const SymbolEntry& symbol) {
  return symbol.type == kSymbolFunction || symbol.type == kSymbolIndirectFunction;
}

// ARM and AArch64 mark where code and data begin with local untyped names
// `$a`, `$t`, `$x`, `$d` (RISC-V too): no names a user would look for.
bool IsMappingSymbol(const SymbolEntry& symbol) {
  return symbol.binding == kBindLocal && symbol.type == kSymbolNoType && symbol.name.starts_with('$');
}

// Global names before weak before local, typed before untyped, and names
// without a leading underscore before their internal aliases.
int RankOf(const SymbolEntry& symbol) {
  const int binding = symbol.binding == kBindGlobal ? 0 : symbol.binding == kBindWeak ? 1 : 2;
  const int underscore = symbol.name.starts_with('_') ? 4 : 0;
  const int untyped = symbol.type == kSymbolNoType ? 8 : 0;
  return binding + underscore + untyped;
}

// Where a symbol's bytes lie in the model's addresses: its value, or in a
// relocatable object its section's file offset plus the value.
std::optional<std::uint64_t> SymbolAddress(const ElfFile& elf, const SymbolEntry& symbol) {
  std::uint64_t value = symbol.value;
  if (elf.machine == kMachineArm && IsFunction(symbol)) value &= ~std::uint64_t{1};  // the Thumb bit
  if (!IsRelocatable(elf)) return value;
  if (symbol.section >= elf.sections.size()) return std::nullopt;
  const SectionHeader& section = elf.sections[static_cast<std::size_t>(symbol.section)];
  if (section.type == kSectionNobits || value > section.size) return std::nullopt;
  return CheckedAdd(section.offset, value);
}

void AddSymbols(const ElfFile& elf, const SymbolTable& table, ImageModelParts& parts) {
  std::size_t nameBytes = 0;
  for (std::size_t i = 1; i < table.symbols.size() && nameBytes < kMaxSymbolNameBytes; ++i) {
    const SymbolEntry& symbol = table.symbols[i];
    const bool named = symbol.type == kSymbolNoType || symbol.type == kSymbolObject || IsFunction(symbol);
    // Undefined, absolute and common symbols name no bytes of this file.
    const bool defined = symbol.section != kSectionUndefined && symbol.section < kSectionLoReserve;
    if (!named || !defined || symbol.name.empty() || IsMappingSymbol(symbol)) continue;
    const auto address = SymbolAddress(elf, symbol);
    if (!address) continue;
    const bool sized = symbol.size != 0 && symbol.type != kSymbolNoType;
    parts.symbols.push_back({*address, symbol.size, std::string(symbol.name), RankOf(symbol), sized});
    nameBytes += symbol.name.size();
    if (IsFunction(symbol)) parts.codeStarts.push_back(*address);
  }
}

void AddDynamicRecords(const ByteReader& file, const ElfFile& elf, RecordAdder& records) {
  std::optional<EntryTable> table;
  for (const SectionHeader& section : elf.sections) {
    if (section.type != kSectionDynamic) continue;
    table = ReadEntries(file, elf, section.offset, section.size, section.entsize, kDynamic, kMaxSymbols);
    break;
  }
  for (const ProgramHeader& segment : elf.segments) {
    if (table || segment.type != kSegmentDynamic) continue;
    table = ReadEntries(file, elf, segment.offset, segment.filesz, 0, kDynamic, kMaxSymbols);
  }
  if (!table) return;
  const RecordReader reader(table->bytes, elf.ident);
  for (std::uint64_t i = 0; i < table->count; ++i) {
    const std::uint64_t at = i * table->entrySize;
    records.Add(table->fileOffset + at, kDynamic, "Dynamic[" + std::to_string(i) + "]");
    if (reader.Get(at, kDynamic.fields[kDTag]).value_or(kDynamicNull) == kDynamicNull) break;
  }
}

// .symtab and .dynsym (the first of each): records for both, names from
// .symtab when it has any, else from .dynsym.
void AddSymbolTables(const ByteReader& file, const ElfFile& elf, ImageModelParts& parts, RecordAdder& records) {
  const SectionHeader* symtab = nullptr;
  const SectionHeader* dynsym = nullptr;
  for (const SectionHeader& section : elf.sections) {
    if (section.type == kSectionSymtab && symtab == nullptr) symtab = &section;
    if (section.type == kSectionDynsym && dynsym == nullptr) dynsym = &section;
  }
  SymbolTable dynamic;
  SymbolTable full;
  if (dynsym != nullptr) dynamic = ReadSymbolTable(file, elf, *dynsym);
  if (symtab != nullptr) full = ReadSymbolTable(file, elf, *symtab);
  AddSymbolRecords(dynamic, "Dynsym", records);
  AddSymbolRecords(full, "Symtab", records);
  // Without a loaded segment, the values of an executable's names match no
  // byte of the file.
  if (IsRelocatable(elf) || !parts.mappings.empty()) AddSymbols(elf, full.symbols.size() > 1 ? full : dynamic, parts);
}

}  // namespace

bool IsElfFile(const ByteSource& file, std::uint64_t size) { return ReadIdent(ByteReader(file, size)).has_value(); }

std::optional<ImageModelParts> ReadElfImageModel(const ByteSource& source, std::uint64_t size) {
  const ByteReader file(source, size);
  const auto elf = ReadElfFile(file);
  if (!elf) return std::nullopt;
  ImageModelParts parts;
  parts.format = ImageFormat::kElf;
  parts.codeMode = CodeModeOf(elf->machine);
  parts.sizedNamesEndAtTheirSize = true;
  parts.bigEndian = elf->ident.bigEndian;
  AddMappings(*elf, parts);
  AddSections(*elf, parts);
  RecordAdder records(*elf, parts);
  AddHeaderRecords(*elf, records);
  AddDynamicRecords(file, *elf, records);
  AddSymbolTables(file, *elf, parts, records);
  if (!IsRelocatable(*elf) && elf->entry != 0) parts.codeStarts.push_back(elf->entry);
  return parts;
}

}  // namespace varomby
