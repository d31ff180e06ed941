/*
 * Collects two kinds of reference from a PE file that ReadPeHeaders accepts: the import address
 * table slots, each named "dll!import", and the base relocation sites that lie in code sections.
 * PeReferenceReader holds the parsed headers, an RVA-to-file-offset map built from them, a block
 * cache over the first fileSize bytes, and the set of code RVAs. Read must run FindCode before
 * AddRelocations, because the relocation walk keeps only sites inside that set. Every read goes
 * through the RVA map, so an RVA that neither a section's raw data nor the headers back yields
 * nothing. Each walk also stops at one of the fixed caps below.
 */
#include "pe/pe_references.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/block_cache.h"
#include "common/byte_reader.h"
#include "common/range_set.h"
#include "pe/pe_format.h"
#include "pe/pe_header_state.h"
#include "pe/pe_names.h"
#include "pe/pe_reader.h"

namespace varomby {
namespace {

// Caps on file-controlled counts, far above what real images hold.
constexpr std::uint64_t kMaxImportDlls = 4096;
// One budget shared by every descriptor. AddSlots takes one from it for each entry it reads,
// skipped entries included, so long thunk tables early on can leave nothing for later DLLs.
constexpr std::uint64_t kMaxImportSlots = 1u << 18;  // over all DLLs
// The walk also ends once the directory's Size has no room for another block header.
constexpr std::uint64_t kMaxRelocationBlocks = 1u << 16;
// Passed to NameAt as the most text bytes read for one import name; kMaxDllNameLength below does
// the same for a DLL name.
constexpr std::uint64_t kMaxNameLength = 1024;
constexpr std::uint64_t kMaxDllNameLength = 256;
// Base relocation types (winnt.h's IMAGE_REL_BASED_*) of a whole word.
constexpr std::uint16_t kRelocationHighLow = 3;
// The only two types AddRelocations keeps: a DIR64 site is recorded 8 bytes wide, a HIGHLOW site 4
// bytes wide.
constexpr std::uint16_t kRelocationDir64 = 10;

// One pass over one file. Read moves references_ out, so it is meant to be called once per reader.
class PeReferenceReader {
 public:
  // The initializer list follows declaration order, and that order matters: cache_ must exist
  // before file_, which reads through it, and headers_ must be moved in before pe32Plus_ and
  // rvaMap_ are computed from it.
  PeReferenceReader(const ByteSource& file, std::uint64_t fileSize, PeHeaderState headers)
      : cache_(file, fileSize),
        file_(cache_, fileSize),
        headers_(std::move(headers)),
        pe32Plus_(IsPe32Plus(headers_)),
        rvaMap_(RvaMapOf(headers_)) {}

  // FindCode fills code_ first, because AddRelocations consults it through InCode.
  ImageReferences Read() {
    FindCode();
    AddImports();
    AddRelocations();
    references_.Sort();
    return std::move(references_);
  }

 private:
  // Picks the data directory from the optional header layout that matches the image's magic; index
  // must be below the directory array's length.
  IMAGE_DATA_DIRECTORY Directory(std::size_t index) const {
    return pe32Plus_ ? headers_.ntHeaders64.OptionalHeader.DataDirectory[index]
                     : headers_.ntHeaders32.OptionalHeader.DataDirectory[index];
  }
  // ImageBase + rva, wrapped at 2^32 in a 32-bit image; nothing past 2^64.
  std::optional<std::uint64_t> Address(std::uint64_t rva) const {
    // In a 32-bit image with ImageBase 0xFFFFF000 and rva 0x2000, the sum 0x100001000 is kept as
    // 0x1000; in PE32+ an overflow past 2^64 gives nothing.
    const auto address = CheckedAdd(headers_.imageBase, rva);
    if (address && !pe32Plus_) return *address & 0xFFFFFFFFu;
    return address;
  }
  template <typename T>
  std::optional<T> ReadRva(std::uint64_t rva) const {
    // Both the first and the last byte must map, and to file offsets exactly sizeof(T)-1 apart. A
    // 4-byte value whose first byte maps to 0x400 needs its last byte at 0x403, so a value that
    // runs off one mapping into another is refused.
    const auto offset = rvaMap_.FileOffsetOf(rva);
    if (!offset) return std::nullopt;
    const auto last = CheckedAdd(rva, sizeof(T) - 1);
    if (!last || rvaMap_.FileOffsetOf(*last) != *offset + (sizeof(T) - 1)) return std::nullopt;
    return file_.Read<T>(*offset);
  }
  // Only the name's first byte is mapped; the text is then read straight from the file, up to
  // maxLength bytes, and passed through PrintableName.
  std::optional<std::string> NameAt(std::uint64_t rva, std::uint64_t maxLength) const {
    const auto offset = rvaMap_.FileOffsetOf(rva);
    if (!offset) return std::nullopt;
    auto text = file_.Text(*offset, maxLength);
    return text ? std::optional<std::string>(PrintableName(std::move(*text))) : std::nullopt;
  }

  void AddImports();
  void AddSlots(const IMAGE_IMPORT_DESCRIPTOR& descriptor, const std::string& dll, std::uint64_t& budget);
  void AddRelocations();
  void FindCode();
  bool InCode(std::uint64_t rva) const { return code_.Holds(rva); }

  BlockCache cache_;
  ByteReader file_;
  PeHeaderState headers_;
  bool pe32Plus_;
  ImageModel rvaMap_;
  RangeSet code_;  // the code sections' RVAs
  ImageReferences references_;
};

void PeReferenceReader::AddImports() {
  const IMAGE_DATA_DIRECTORY directory = Directory(kDirectoryImport);
  // An RVA of 0 means the image has no import directory.
  if (directory.VirtualAddress == 0) return;
  std::uint64_t budget = kMaxImportSlots;
  for (std::uint64_t i = 0; i < kMaxImportDlls && budget > 0; ++i) {
    const auto descriptor =
        ReadRva<IMAGE_IMPORT_DESCRIPTOR>(directory.VirtualAddress + i * sizeof(IMAGE_IMPORT_DESCRIPTOR));
    // The table ends at an all-zero descriptor (or where the file does).
    if (!descriptor || (descriptor->OriginalFirstThunk == 0 && descriptor->Name == 0 && descriptor->FirstThunk == 0)) {
      return;
    }
    // A descriptor without a name or without an IAT is skipped, but the walk goes on to the next
    // descriptor.
    const auto dll = descriptor->Name != 0 ? NameAt(descriptor->Name, kMaxDllNameLength) : std::nullopt;
    if (!dll || dll->empty() || descriptor->FirstThunk == 0) continue;  // no name to give its slots
    AddSlots(*descriptor, *dll, budget);
  }
}

// Each IAT slot by the lookup table's entry of the same index (the IAT
// itself where there is no lookup table), up to the zero entry.
void PeReferenceReader::AddSlots(const IMAGE_IMPORT_DESCRIPTOR& descriptor, const std::string& dll,
                                 std::uint64_t& budget) {
  const std::uint64_t width = pe32Plus_ ? 8 : 4;
  // Names come from the lookup table when there is one, while slot addresses always come from
  // FirstThunk at the same index.
  const std::uint64_t lookup =
      descriptor.OriginalFirstThunk != 0 ? descriptor.OriginalFirstThunk : descriptor.FirstThunk;
  for (std::uint64_t j = 0; budget > 0; ++j, --budget) {
    std::optional<std::uint64_t> thunk;
    if (pe32Plus_) {
      thunk = ReadRva<std::uint64_t>(lookup + j * width);
    } else if (const auto value = ReadRva<std::uint32_t>(lookup + j * width)) {
      thunk = *value;
    }
    if (!thunk || *thunk == 0) return;
    // The ordinal flag is the top bit of the entry, for the entry's width.
    const bool byOrdinal = pe32Plus_ ? (*thunk & kImportOrdinalFlag64) != 0 : (*thunk & kImportOrdinalFlag32) != 0;
    std::optional<std::string> name;
    if (byOrdinal) {
      // Only the low 16 bits are the ordinal, so a 32-bit entry 0x80000012 becomes "#18".
      name = "#" + std::to_string(*thunk & 0xFFFF);
    } else {
      // The RVA points at a 2-byte hint followed by the name; +2 skips the hint, and the mask
      // keeps the low 31 bits as the RVA.
      name = NameAt((*thunk & 0x7FFFFFFFu) + 2, kMaxNameLength);
    }
    const auto slot = Address(descriptor.FirstThunk + j * width);
    if (!name || name->empty() || !slot) continue;
    // dll.size() + 1 is where the import's name starts in the joined text; for "a.dll!f" that is
    // 6.
    references_.importSlots.push_back({*slot, dll + "!" + *name, dll.size() + 1});
  }
}

void PeReferenceReader::FindCode() {
  for (const IMAGE_SECTION_HEADER& s : headers_.sections) {
    // A section counts as code if either flag is set.
    if ((s.Characteristics & (kSectionContainsCode | kSectionMemExecute)) == 0) continue;
    // The end is computed in 64 bits from the larger of VirtualSize and SizeOfRawData, so it
    // cannot wrap at 2^32.
    code_.Add(s.VirtualAddress,
              std::uint64_t{s.VirtualAddress} + std::max<std::uint64_t>(s.VirtualSize, s.SizeOfRawData));
  }
  // Called before any InCode query.
  code_.Finish();
}

// The HIGHLOW and DIR64 entries of every block whose page lies in code.
void PeReferenceReader::AddRelocations() {
  const IMAGE_DATA_DIRECTORY directory = Directory(kDirectoryBaseRelocation);
  if (directory.VirtualAddress == 0) return;
  std::uint64_t at = 0;
  // at is the offset of the current block within the directory.
  for (std::uint64_t n = 0; n < kMaxRelocationBlocks && at + sizeof(IMAGE_BASE_RELOCATION) <= directory.Size; ++n) {
    const auto block = ReadRva<IMAGE_BASE_RELOCATION>(directory.VirtualAddress + at);
    // A block shorter than its own header ends the walk.
    if (!block || block->SizeOfBlock < sizeof(IMAGE_BASE_RELOCATION)) return;
    // Clamping to the directory's end keeps a SizeOfBlock that overruns the directory from reading
    // past it.
    const std::uint64_t size = std::min<std::uint64_t>(block->SizeOfBlock, directory.Size - at);
    // A page that straddles a code section's start is taken entry by entry.
    const bool pageInCode = InCode(block->VirtualAddress) || InCode(std::uint64_t{block->VirtualAddress} + 0xFFF);
    // Entries are 16-bit words after the block header. When the page is not in code the loop body
    // never runs, but at still advances past the block.
    for (std::uint64_t e = sizeof(IMAGE_BASE_RELOCATION); pageInCode && e + 2 <= size; e += 2) {
      const auto entry = ReadRva<std::uint16_t>(directory.VirtualAddress + at + e);
      if (!entry) return;
      // The top 4 bits give the type and the low 12 bits the offset into the page; entry 0x3123 is
      // a HIGHLOW site at VirtualAddress + 0x123.
      const std::uint16_t type = *entry >> 12;
      if (type != kRelocationHighLow && type != kRelocationDir64) continue;
      const std::uint64_t rva = std::uint64_t{block->VirtualAddress} + (*entry & 0xFFF);
      const auto address = Address(rva);
      // This is checked per entry, since the page may be only partly code.
      if (address && InCode(rva)) {
        references_.relocationSites.push_back({*address, static_cast<std::uint8_t>(type == kRelocationDir64 ? 8 : 4)});
      }
    }
    // SizeOfBlock is at least the header size here, so each step advances and the walk cannot
    // stall.
    at += size;
  }
}

}  // namespace

ImageReferences ReadPeReferences(const ByteSource& file, std::uint64_t fileSize) {
  PeHeaderState headers;
  // A file without PE headers gives empty references, and the file is read no further.
  if (!ReadPeHeaders(&file, headers)) return {};
  return PeReferenceReader(file, fileSize, std::move(headers)).Read();
}

}  // namespace varomby
