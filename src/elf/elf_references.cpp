/*
 * Collects what an x86 ELF executable or shared object refers to through its relocations. A first
 * pass puts the addresses of executable, file-backed sections into a range set and picks the GOT
 * address. A second pass walks every REL and RELA section: symbol-named GOT, PLT and word
 * relocations become named import slots, and absolute relocations inside code become relocation
 * sites. Symbol tables are read once per section index, and one counter caps relocations over all
 * tables.
 */
#include "elf/elf_references.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/byte_reader.h"
#include "common/range_set.h"
#include "elf/elf_file.h"

namespace varomby {
namespace {

using namespace elf;

// At most this many relocations are read over all tables.
constexpr std::uint64_t kMaxRelocations = 1u << 24;

// A symbol table and its names, read whole once for all the relocation
// tables that link to it.
struct LinkedSymbols {
  // The symbol table's raw entries, clipped to kMaxSymbols entries; empty when the table is NOBITS
  // or its index is out of range.
  std::vector<std::uint8_t> entries;
  // The string table named by the symbol table's link; empty when that link is out of range or
  // names a NOBITS section.
  std::vector<std::uint8_t> strings;
};

class ElfReferenceReader {
 public:
  ElfReferenceReader(const ByteReader& file, const ElfFile& elf) : file_(file), elf_(elf) {}

  ImageReferences Read() {
    for (const SectionHeader& section : elf_.sections) {
      if ((section.flags & kSectionFlagExecute) != 0 && section.type != kSectionNobits) {
        // The end is clipped to UINT64_MAX rather than wrapping: a section at 0xFFFFFFFFFFFFF000
        // of size 0x2000 covers up to UINT64_MAX.
        code_.Add(section.addr, section.addr + std::min(section.size, UINT64_MAX - section.addr));
      }
      // Only 32-bit files get a GOT address; .got.plt replaces a .got already taken, while .got is
      // taken only when none is held, so .got.plt wins in either order.
      if (section.name == ".got.plt" || (section.name == ".got" && !references_.globalOffsetTable)) {
        if (!elf_.ident.is64) references_.globalOffsetTable = section.addr;
      }
    }
    // The set is finished before the relocation pass, whose InCode checks rely on it.
    code_.Finish();
    for (const SectionHeader& section : elf_.sections) {
      if (section.type == kSectionRela || section.type == kSectionRel) AddRelocations(section);
    }
    references_.Sort();
    return std::move(references_);
  }

 private:
  bool InCode(std::uint64_t address) const { return code_.Holds(address); }

  // Cached by index: a bad index or a NOBITS table leaves an empty entry, which later calls return
  // without rereading.
  const LinkedSymbols& SymbolsOf(std::uint64_t index) {
    auto [at, added] = symbols_.try_emplace(index);
    if (!added || index >= elf_.sections.size()) return at->second;
    const SectionHeader& table = elf_.sections[static_cast<std::size_t>(index)];
    if (table.type == kSectionNobits) return at->second;
    const std::uint64_t entrySize = elf_.ident.is64 ? kSymbol.size64 : kSymbol.size32;
    at->second.entries = ReadClipped(file_, table.offset, table.size, kMaxSymbols * entrySize);
    if (table.link < elf_.sections.size()) {
      const SectionHeader& strings = elf_.sections[static_cast<std::size_t>(table.link)];
      if (strings.type != kSectionNobits) {
        at->second.strings = ReadClipped(file_, strings.offset, strings.size, kMaxStringTableBytes);
      }
    }
    return at->second;
  }

  std::string_view SymbolName(const LinkedSymbols& symbols, std::uint64_t index) const {
    const std::uint64_t entrySize = elf_.ident.is64 ? kSymbol.size64 : kSymbol.size32;
    const RecordReader reader(symbols.entries, elf_.ident);
    const auto name = reader.Get(index * entrySize, kSymbol.fields[kStName]);
    return name ? NameAt(symbols.strings, *name, kMaxNameLength) : std::string_view();
  }

  void AddRelocations(const SectionHeader& section) {
    const bool rela = section.type == kSectionRela;
    const std::uint64_t wordSize = elf_.ident.is64 ? 8 : 4;
    const std::uint64_t entrySize = (rela ? 3 : 2) * wordSize;
    // A table whose entsize disagrees is skipped whole; entsize 0 is taken as the expected size,
    // e.g. 24 bytes for a 64-bit RELA or 8 for a 32-bit REL.
    if (section.entsize != 0 && section.entsize != entrySize) return;
    const std::vector<std::uint8_t> table =
        ReadClipped(file_, section.offset, section.size, kMaxRelocations * entrySize);
    const RecordReader reader(table, elf_.ident);
    const LinkedSymbols* symbols = nullptr;
    for (std::uint64_t at = 0; at + entrySize <= table.size() && read_ < kMaxRelocations; at += entrySize, ++read_) {
      const std::uint64_t site = reader.Get(at, kRelocation.fields[kROffset]).value_or(0);
      const std::uint64_t info = reader.Get(at, kRelocation.fields[kRInfo]).value_or(0);
      // In a 32-bit file, info 0x00000507 splits into type 7 and symbol 5; in a 64-bit file the
      // halves are 32 bits each.
      const std::uint64_t type = elf_.ident.is64 ? (info & 0xFFFFFFFFu) : (info & 0xFF);
      const std::uint64_t symbol = elf_.ident.is64 ? (info >> 32) : (info >> 8);
      const bool named = type == kRelocationGotSlot || type == kRelocationPltSlot || type == kRelocationWord;
      if (named && symbol != 0) {
        if (symbols == nullptr) symbols = &SymbolsOf(section.link);
        const std::string_view name = SymbolName(*symbols, symbol);
        if (!name.empty()) references_.importSlots.push_back({site, std::string(name), 0});
        // A named relocation never also becomes a relocation site, even when its empty name drops
        // it.
        continue;
      }
      // A word the loader moves with the image: an absolute address in the file's own addresses.
      const bool absolute = type == kRelocationRelative || type == kRelocationWord ||
                            (elf_.ident.is64 && (type == kRelocation32 || type == kRelocation32S));
      if (!absolute || !InCode(site)) continue;
      // Only RELATIVE and word relocations in 64-bit files patch 8 bytes; the 32-bit types of
      // x86-64, and all those of 32-bit files, patch 4.
      const bool wide = elf_.ident.is64 && (type == kRelocationRelative || type == kRelocationWord);
      references_.relocationSites.push_back({site, static_cast<std::uint8_t>(wide ? 8 : 4)});
    }
  }

  const ByteReader& file_;
  const ElfFile& elf_;
  RangeSet code_;                                   // the code sections' addresses
  std::map<std::uint64_t, LinkedSymbols> symbols_;  // by section index
  // Relocations read so far over every table, checked against kMaxRelocations.
  std::uint64_t read_ = 0;
  ImageReferences references_;
};

}  // namespace

ImageReferences ReadElfReferences(const ByteSource& source, std::uint64_t size) {
  const ByteReader file(source, size);
  const auto elf = ReadElfFile(file);
  if (!elf || elf->type == kTypeRelocatable || (elf->machine != kMachine386 && elf->machine != kMachineX86_64)) {
    return {};
  }
  return ElfReferenceReader(file, *elf).Read();
}

}  // namespace varomby
