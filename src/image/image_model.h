#pragma once
// What a compared file is, as its format's reader found it: where its bytes
// lie in memory, its sections, its names and its header records. Built once
// per comparison for each file, immutable afterwards, and answered by binary
// searches over sorted tables, so that every listed row costs O(log n).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/code_mode.h"
#include "image/value_decoding.h"

namespace varomby {

enum class ImageFormat { kNone, kPe, kElf };

// One stretch of file bytes that is loaded at `virtualAddress`.
struct AddressMapping {
  std::uint64_t fileOffset = 0;
  std::uint64_t fileSize = 0;
  std::uint64_t virtualAddress = 0;
  // False for bytes that are loaded but whose address lies past the top of
  // the address space: they have no address, yet no later mapping takes them.
  bool hasAddress = true;
};

struct ImageSection {
  std::string name;  // resolved (long COFF names, trailing NULs dropped)
  std::uint64_t fileOffset = 0;
  std::uint64_t fileSize = 0;
  std::uint64_t virtualAddress = 0;  // absolute, base included
  std::uint64_t virtualSize = 0;
  bool holdsCode = false;
};

// A name for the bytes from `address` on (absolute virtual address, or the
// file offset for images without addresses). `size` 0 means "up to the next
// name of the same section"; a sized name covers [address, address + size).
struct ImageSymbol {
  std::uint64_t address = 0;
  std::uint64_t size = 0;
  std::string name;
  // Smaller wins where two names start at the same address.
  int rank = 0;
  // A function (a .pdata entry, an ELF STT_FUNC with size) holds the bytes
  // it covers against any nearer preceding name.
  bool enclosing = false;
};

// A header or table record at file bytes [fileOffset, fileOffset + size):
// `DosHeader.e_lfanew`, `IAT KERNEL32.dll!CreateFileW`. Where records nest,
// the smallest one that holds a byte is the most specific.
struct HeaderRecord {
  std::uint64_t fileOffset = 0;
  std::uint64_t size = 0;
  std::string name;
  // How a field's bytes read as a value; null for records that are no
  // single field (a whole table, a directory's data).
  const ValueDecoding* value = nullptr;
};

// A slot that the loader fills with the address of an imported name: a PE
// import address table entry (`KERNEL32.dll!GetProcAddress`, the DLL as its
// import descriptor spells it; `WS2_32.dll!#23` for an ordinal), or an ELF
// GOT entry that a symbol's relocation fills (`memcpy`).
struct ImageSlot {
  std::uint64_t address = 0;
  std::string name;
  // Where the imported name itself begins in `name` (past `DLL!`; 0 in ELF).
  std::size_t ownNameStart = 0;
};

// A word of code that holds an absolute address the loader adjusts (a PE
// base relocation, an ELF absolute relocation): the `width` bytes at `address`.
struct RelocationSite {
  std::uint64_t address = 0;
  std::uint8_t width = 4;
};

// What a file's code refers to besides its names, read apart from the model
// (only the listings need it): each format's reader of references fills it.
struct ImageReferences {
  std::vector<ImageSlot> importSlots;  // sorted by address, one per address
  // The sites inside code sections, sorted by address, one per address.
  std::vector<RelocationSite> relocationSites;
  // i386 ELF: the address that position-independent code's GOT register
  // holds (.got.plt, else .got), which PLT entries jump relative to.
  std::optional<std::uint64_t> globalOffsetTable;

  // The slot at exactly `address`, or null.
  const ImageSlot* SlotAt(std::uint64_t address) const;
  // The sites that start inside [address, address + size).
  std::span<const RelocationSite> SitesWithin(std::uint64_t address, std::uint64_t size) const;
  // Sorts both tables and keeps one entry per address (the first given).
  void Sort();
};

// Everything a format's reader finds, in any order; MakeImageModel sorts it.
struct ImageModelParts {
  ImageFormat format = ImageFormat::kNone;
  // No value for machines whose code Varomby does not decode.
  std::optional<CodeMode> codeMode;
  // File to address mappings; the first one in this order that holds an
  // offset gives its address.
  std::vector<AddressMapping> mappings;
  std::vector<ImageSection> sections;
  std::vector<ImageSymbol> symbols;
  std::vector<HeaderRecord> records;
  // Addresses where instructions are known to begin: entry point, exports,
  // function symbols, exception-table functions.
  std::vector<std::uint64_t> codeStarts;
  // What a sized name says of the bytes past its end but before the next
  // name: false (PE) still that name plus the distance, true (ELF) none.
  bool sizedNamesEndAtTheirSize = false;
  // The byte order of the header fields (big-endian ELF files).
  bool bigEndian = false;
  // The address that a PE file's RVAs count from (its ImageBase).
  std::uint64_t imageBase = 0;
};

// A stretch [start, end) owned by entry `owner` of one of the model's tables.
struct ImageRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::size_t owner = 0;
};

class ImageModel {
 public:
  ImageModel() = default;  // no image: no address, section, name or record

  ImageFormat Format() const { return format_; }
  std::optional<CodeMode> Code() const { return codeMode_; }

  // The address of the byte at 0-based file offset `offset`, if it is loaded.
  std::optional<std::uint64_t> VirtualAddressOf(std::uint64_t offset) const;
  // The file offset of the byte loaded at `address`, if one is (the lowest
  // such offset; the very last address of the 64-bit space is never mapped back).
  std::optional<std::uint64_t> FileOffsetOf(std::uint64_t address) const;

  // The section whose file bytes hold `offset`, or null.
  const ImageSection* SectionAt(std::uint64_t offset) const;
  // `Name`, `Name+1Ah`, or "" (see ImageSymbol).
  std::string SymbolAt(std::uint64_t offset) const;
  // The same as the name and the distance past its start, without building
  // the text; nothing where SymbolAt gives "". The name lives as long as the model.
  struct SymbolPlace {
    std::string_view name;
    std::uint64_t distance = 0;
  };
  std::optional<SymbolPlace> SymbolPlaceAt(std::uint64_t offset) const;
  // The most specific header record holding `offset`, or "".
  const std::string& FieldAt(std::uint64_t offset) const;
  // The record itself, or null.
  const HeaderRecord* RecordAt(std::uint64_t offset) const;

  // Where a caller's last lookups landed in each table. A caller that asks
  // about offsets in increasing order (the rows of a comparison) and passes
  // the same hints each time finds most answers in a step or two instead of
  // a search; the answers are those of the calls without hints.
  struct Hints {
    std::size_t mapping = 0;
    std::size_t section = 0;
    std::size_t function = 0;
    std::size_t name = 0;
    std::size_t record = 0;
  };
  const ImageSection* SectionAt(std::uint64_t offset, Hints& hints) const;
  std::optional<SymbolPlace> SymbolPlaceAt(std::uint64_t offset, Hints& hints) const;
  const std::string& FieldAt(std::uint64_t offset, Hints& hints) const;
  const HeaderRecord* RecordAt(std::uint64_t offset, Hints& hints) const;

  // Whether header fields are big-endian; the address RVAs count from.
  bool BigEndian() const { return bigEndian_; }
  std::uint64_t ImageBase() const { return imageBase_; }

  // The names, sorted by address and then rank (see ImageSymbol).
  std::span<const ImageSymbol> Symbols() const { return symbols_; }
  // The known code starts, sorted and unique.
  std::span<const std::uint64_t> CodeStarts() const { return codeStarts_; }
  // The sections in the reader's order (a PE file's section table order).
  std::span<const ImageSection> Sections() const { return sections_; }

 private:
  friend ImageModel MakeImageModel(ImageModelParts parts);

  // Stretches that do not overlap, sorted by start; the starts are kept
  // apart too, so that a search reads few cache lines.
  struct PieceTable {
    std::vector<std::uint64_t> starts;
    std::vector<ImageRange> pieces;
    // The piece that holds `point`, or null; `hint` as in Hints.
    const ImageRange* Holding(std::uint64_t point, std::size_t& hint) const;
    const ImageRange* Holding(std::uint64_t point) const {
      std::size_t hint = 0;
      return Holding(point, hint);
    }
  };

  std::optional<std::uint64_t> VirtualAddressOf(std::uint64_t offset, std::size_t& hint) const;
  // The address that names are looked up by: the byte's address, or its
  // offset when the image has no addresses.
  std::optional<std::uint64_t> SymbolKey(std::uint64_t offset, std::size_t& hint) const;

  ImageFormat format_ = ImageFormat::kNone;
  std::optional<CodeMode> codeMode_;
  bool sizedNamesEndAtTheirSize_ = false;
  bool bigEndian_ = false;
  std::uint64_t imageBase_ = 0;
  // Each table keeps the reader's entries; the *Pieces_ tables cut them into
  // stretches that do not overlap, sorted by start, for binary searches.
  std::vector<AddressMapping> mappings_;
  // By file offset; the first mapping in the reader's order keeps every byte it holds.
  PieceTable mappingPieces_;
  // By address, over mappingPieces_; the lowest file offset keeps an address.
  PieceTable addressPieces_;
  std::vector<ImageSection> sections_;
  PieceTable sectionPieces_;          // by file offset, first section wins
  std::vector<ImageSymbol> symbols_;  // by address, then rank
  // Each address where names start, sorted, and the index in symbols_ of
  // its best-ranked name.
  std::vector<std::uint64_t> nameStarts_;
  std::vector<std::size_t> bestNames_;
  // By address, innermost function wins; owned by the best-ranked name at
  // the function's start.
  PieceTable enclosingPieces_;
  std::vector<HeaderRecord> records_;
  PieceTable recordPieces_;  // by file offset, smallest record wins
  std::vector<std::uint64_t> codeStarts_;
};

// A number as the listings write it: upper-case hex, a 0 before a leading
// letter, then `h` (`4h`, `0Ah`, `401000h`).
std::string ListingNumber(std::uint64_t value);

// Sorts and flattens the reader's findings. Bounded: O(n log n) in the parts'
// sizes, which each reader caps.
ImageModel MakeImageModel(ImageModelParts parts);

}  // namespace varomby
