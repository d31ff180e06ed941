// The PE side of BinaryImage: exports, COFF function symbols and the entry
// point through the image model's reader; the exception table (with its
// chained entries), MinGW's .eh_frame, TLS callbacks, base relocations and
// the import address table read here.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "common/byte_reader.h"
#include "common/byte_source.h"
#include "common/hex_digits.h"
#include "functions/binary_image.h"
#include "pe/pe_format.h"
#include "pe/pe_header_state.h"
#include "pe/pe_image_model.h"
#include "pe/pe_reader.h"

namespace varomby::functions {
namespace {

constexpr std::uint16_t kMachineI386 = 0x014C;
constexpr std::uint16_t kMachineAmd64 = 0x8664;
// Walks of file-controlled tables stop after this many entries.
constexpr std::uint64_t kMaxRuntimeFunctions = 1u << 21;
constexpr std::uint64_t kMaxImportDlls = 4096;
constexpr std::uint64_t kMaxImportSlots = 1u << 18;
constexpr std::uint64_t kMaxRelocations = 1u << 24;
constexpr std::uint64_t kMaxTlsCallbacks = 256;
constexpr std::uint64_t kMaxNameLength = 1024;
constexpr std::uint8_t kUnwindChainInfo = 0x4;  // UNW_FLAG_CHAININFO

// Unknown machines are shown as four hex digits, written from the last digit back: 0x1234 becomes
// "0x1234".
std::string MachineName(std::uint16_t machine) {
  switch (machine) {
    case kMachineI386: return "IMAGE_FILE_MACHINE_I386";
    case kMachineAmd64: return "IMAGE_FILE_MACHINE_AMD64";
    case 0xAA64: return "IMAGE_FILE_MACHINE_ARM64";
    case 0x01C4: return "IMAGE_FILE_MACHINE_ARMNT";
    case 0x01C0: return "IMAGE_FILE_MACHINE_ARM";
    case 0x0200: return "IMAGE_FILE_MACHINE_IA64";
    default: break;
  }
  std::string text = "0x0000";
  for (int i = 0; i < 4; ++i) text[static_cast<std::size_t>(5 - i)] = kUpperHexDigits[(machine >> (4 * i)) & 0xF];
  return text;
}

class PeTables {
 public:
  // width_ is the pointer size: 8 bytes for PE32+, 4 for PE32.
  PeTables(BinaryImage& image, const PeHeaderState& headers)
      : image_(image), headers_(headers), pe32Plus_(IsPe32Plus(headers)), width_(pe32Plus_ ? 8u : 4u) {}

  // AddSymbols and AddCode fill the tables that Finish sorts. Finish must come before the tables
  // below, because relocation pointers are tested with CodeAt.
  void Read(const ImageModelParts& parts) {
    AddSymbols(parts);
    AddCode();
    image_.Finish();  // the code ranges sorted: the tables below test pointers against them
    AddRuntimeFunctions();
    AddEhFrame();
    AddImports();
    AddTlsCallbacks();
    AddRelocations();
  }

 private:
  IMAGE_DATA_DIRECTORY Directory(std::size_t index) const {
    return pe32Plus_ ? headers_.ntHeaders64.OptionalHeader.DataDirectory[index]
                     : headers_.ntHeaders32.OptionalHeader.DataDirectory[index];
  }
  // In PE32 the sum wraps to 32 bits, as the loader's addresses do.
  std::uint64_t Address(std::uint64_t rva) const {
    const std::uint64_t address = headers_.imageBase + rva;
    return pe32Plus_ ? address : address & 0xFFFFFFFFu;
  }
  template <typename T>
  std::optional<T> ReadAt(std::uint64_t address) const {
    // An address outside the image's bytes gives nullopt rather than a partial value.
    const auto bytes = image_.BytesAt(address, sizeof(T));
    if (bytes.empty()) return std::nullopt;
    T value;
    std::memcpy(&value, bytes.data(), sizeof(T));
    return value;
  }
  std::optional<std::uint64_t> PointerAt(std::uint64_t address) const {
    if (pe32Plus_) return ReadAt<std::uint64_t>(address);
    const auto value = ReadAt<std::uint32_t>(address);
    return value ? std::optional<std::uint64_t>(*value) : std::nullopt;
  }
  // The NUL-terminated name at `address`, a view of the file's bytes.
  std::optional<std::string_view> NameAt(std::uint64_t address) const {
    const auto offset = image_.model.FileOffsetOf(address);
    if (!offset) return std::nullopt;
    // Names are cut at kMaxNameLength bytes.
    return ByteReader(image_.bytes).CString(*offset, kMaxNameLength);
  }

  // Exports (rank 0), COFF function symbols (ranks 1 and 2, where the
  // reader found a function) and the entry point (rank 3).
  void AddSymbols(const ImageModelParts& parts) {
    // The code starts are sorted so each symbol's test is a binary search.
    std::vector<std::uint64_t> functions(parts.codeStarts);
    std::sort(functions.begin(), functions.end());
    for (const ImageSymbol& symbol : parts.symbols) {
      const bool function = std::binary_search(functions.begin(), functions.end(), symbol.address);
      if (symbol.rank == 0) {
        image_.starts.push_back({symbol.address, 0, image_.Keep(symbol.name), StartSource::kExport, {}});
      } else if ((symbol.rank == 1 || symbol.rank == 2) && function) {
        image_.starts.push_back({symbol.address, 0, image_.Keep(symbol.name), StartSource::kSymbol, {}});
      } else if (symbol.rank == 3) {
        // The entry point gets no name.
        image_.starts.push_back({symbol.address, 0, "", StartSource::kEntry, {}});
      }
    }
  }

  void AddCode() {
    for (const ImageSection& section : image_.model.Sections()) {
      if (!section.holdsCode || section.fileSize == 0) continue;
      // A virtual size of zero means the file size is used; otherwise the smaller of the two.
      // Sections that run past the file are skipped.
      const std::uint64_t size =
          section.virtualSize != 0 ? std::min(section.virtualSize, section.fileSize) : section.fileSize;
      if (!FitsWithin(section.fileOffset, size, image_.bytes.size())) continue;
      image_.code.push_back({section.virtualAddress, section.virtualAddress + size, section.fileOffset});
    }
  }

  // PE32+ exception-table functions; a chained entry continues the
  // function named by the entry its unwind information ends with.
  void AddRuntimeFunctions() {
    const IMAGE_DATA_DIRECTORY directory = Directory(kDirectoryException);
    // Only PE32+ has an exception table read here.
    if (!pe32Plus_ || directory.VirtualAddress == 0) return;
    // The entry count comes from the directory size, capped at kMaxRuntimeFunctions.
    const std::uint64_t count =
        std::min<std::uint64_t>(directory.Size / sizeof(IMAGE_RUNTIME_FUNCTION_ENTRY), kMaxRuntimeFunctions);
    for (std::uint64_t i = 0; i < count; ++i) {
      const auto entry = ReadAt<IMAGE_RUNTIME_FUNCTION_ENTRY>(
          Address(directory.VirtualAddress + i * sizeof(IMAGE_RUNTIME_FUNCTION_ENTRY)));
      // The first unreadable entry ends the walk; empty or inverted ranges are skipped.
      if (!entry) return;
      if (entry->EndAddress <= entry->BeginAddress) continue;
      KnownStart start{
          Address(entry->BeginAddress), entry->EndAddress - entry->BeginAddress, "", StartSource::kUnwind, {}};
      start.parent = ChainedParent(entry->UnwindInfoAddress);
      image_.starts.push_back(start);
    }
  }

  // The start of the function whose unwind information a chained entry's
  // continues; nothing for an entry that is not chained.
  std::optional<std::uint64_t> ChainedParent(std::uint32_t unwindInfo) const {
    // The low bit of the unwind-information address is cleared before it is read.
    const std::uint64_t at = Address(unwindInfo & ~std::uint32_t{1});
    const auto header = ReadAt<std::uint32_t>(at);
    // The flags are the top five bits of the first byte.
    if (!header || ((*header & 0xFF) >> 3 & kUnwindChainInfo) == 0) return std::nullopt;
    const std::uint64_t codes = (*header >> 16) & 0xFF;
    // The parent entry follows the unwind codes, 2 bytes each, counted rounded up to even. Three
    // codes give (3+1)&~1 = 4, so the parent is read at `at` + 4 + 8.
    const std::uint64_t parentAt = at + 4 + 2 * ((codes + 1) & ~std::uint64_t{1});
    const auto parent = ReadAt<IMAGE_RUNTIME_FUNCTION_ENTRY>(parentAt);
    if (!parent || parent->EndAddress <= parent->BeginAddress) return std::nullopt;
    return Address(parent->BeginAddress);
  }

  // MinGW keeps DWARF unwind tables in a section of that name (PE32 DLLs
  // have no exception table).
  void AddEhFrame() {
    for (const ImageSection& section : image_.model.Sections()) {
      if (section.name != ".eh_frame" || !FitsWithin(section.fileOffset, section.fileSize, image_.bytes.size()))
        continue;
      const std::uint64_t size =
          section.virtualSize != 0 ? std::min(section.virtualSize, section.fileSize) : section.fileSize;
      // `size` is at most fileSize, which was checked against the file above, so the subspan stays
      // inside the bytes.
      const auto bytes = std::span<const std::uint8_t>(image_.bytes)
                             .subspan(static_cast<std::size_t>(section.fileOffset), static_cast<std::size_t>(size));
      for (const UnwindRange& range : ReadEhFrame(bytes, section.virtualAddress, width_)) {
        image_.starts.push_back({range.start, range.size, "", StartSource::kUnwind, {}, range.entersMidFrame});
      }
    }
  }

  // The import address table's slots, each named by its import.
  void AddImports() {
    const IMAGE_DATA_DIRECTORY directory = Directory(kDirectoryImport);
    if (directory.VirtualAddress == 0) return;
    // One budget is shared by every DLL's slots, so the total is capped, not the count per DLL.
    std::uint64_t budget = kMaxImportSlots;
    for (std::uint64_t i = 0; i < kMaxImportDlls; ++i) {
      const auto descriptor =
          ReadAt<IMAGE_IMPORT_DESCRIPTOR>(Address(directory.VirtualAddress + i * sizeof(IMAGE_IMPORT_DESCRIPTOR)));
      // A descriptor with both thunk fields zero ends the table, as does an unreadable one.
      if (!descriptor || (descriptor->OriginalFirstThunk == 0 && descriptor->FirstThunk == 0)) return;
      const std::uint64_t lookup =
          descriptor->OriginalFirstThunk != 0 ? descriptor->OriginalFirstThunk : descriptor->FirstThunk;
      for (std::uint64_t j = 0; budget > 0; ++j, --budget) {
        const auto thunk = PointerAt(Address(lookup + j * width_));
        if (!thunk || *thunk == 0) break;
        // The ordinal flag is the pointer's top bit; the ordinal is the low 16 bits, so ordinal 12
        // is named "#12".
        const bool byOrdinal = pe32Plus_ ? (*thunk >> 63) != 0 : (*thunk & 0x80000000u) != 0;
        std::optional<std::string_view> name;
        if (byOrdinal) {
          name = image_.Keep("#" + std::to_string(*thunk & 0xFFFF));
        } else {
          // The name follows the 2-byte hint at the start of the hint/name entry.
          name = NameAt(Address((*thunk & 0x7FFFFFFFu) + 2));
        }
        // Imports with no readable or empty name get no slot.
        if (name && !name->empty()) image_.slots.push_back({Address(descriptor->FirstThunk + j * width_), *name});
      }
    }
  }

  void AddTlsCallbacks() {
    const IMAGE_DATA_DIRECTORY directory = Directory(kDirectoryTls);
    if (directory.VirtualAddress == 0) return;
    // AddressOfCallBacks: the fourth field, a pointer (absolute address).
    const auto callbacks = PointerAt(Address(directory.VirtualAddress) + 3 * width_);
    if (!callbacks || *callbacks == 0) return;
    // The list ends at a zero pointer, an unreadable one, or after kMaxTlsCallbacks entries.
    for (std::uint64_t i = 0; i < kMaxTlsCallbacks; ++i) {
      const auto callback = PointerAt(*callbacks + i * width_);
      if (!callback || *callback == 0) return;
      image_.starts.push_back({*callback, 0, "", StartSource::kEntry, {}});
    }
  }

  // Every pointer that a base relocation fixes and that points into code.
  void AddRelocations() {
    const IMAGE_DATA_DIRECTORY directory = Directory(kDirectoryBaseRelocation);
    if (directory.VirtualAddress == 0) return;
    std::uint64_t at = 0;
    std::uint64_t budget = kMaxRelocations;
    while (at + sizeof(IMAGE_BASE_RELOCATION) <= directory.Size && budget > 0) {
      const auto block = ReadAt<IMAGE_BASE_RELOCATION>(Address(directory.VirtualAddress + at));
      // A block shorter than its own header ends the walk.
      if (!block || block->SizeOfBlock < sizeof(IMAGE_BASE_RELOCATION)) return;
      // A block that claims more than the directory has left is cut to what remains.
      const std::uint64_t size = std::min<std::uint64_t>(block->SizeOfBlock, directory.Size - at);
      // Each entry is 2 bytes after the 8-byte header, so a SizeOfBlock of 12 gives 2 entries.
      const std::uint64_t entries = (size - sizeof(IMAGE_BASE_RELOCATION)) / 2;
      for (std::uint64_t k = 0; k < entries && budget > 0; ++k, --budget) {
        const auto entry = ReadAt<std::uint16_t>(Address(directory.VirtualAddress + at + 8 + 2 * k));
        if (!entry) break;
        // The type is the top 4 bits and the page offset the low 12 bits.
        const unsigned type = *entry >> 12;
        // Only HIGHLOW and DIR64 fixes hold a full pointer; other types are skipped.
        if (type != kRelocationHighLow && type != kRelocationDir64) continue;
        const auto value = PointerAt(Address(std::uint64_t{block->VirtualAddress} + (*entry & 0xFFF)));
        // Pointers are kept only when they land in a code range.
        if (value && image_.CodeAt(*value) != nullptr) image_.pointers.push_back(*value);
      }
      at += size;
    }
  }

  BinaryImage& image_;
  const PeHeaderState& headers_;
  bool pe32Plus_;
  unsigned width_;
};

}  // namespace

bool ReadPeImage(BinaryImage& image, std::string& machineName, bool& supported) {
  const MemorySource source(image.bytes);
  PeHeaderState headers;
  // Only unreadable headers give false. An unsupported machine still returns true with its name
  // and `supported` false.
  if (!ReadPeHeaders(&source, headers)) return false;
  const std::uint16_t machine = headers.ntHeaders32.FileHeader.Machine;
  machineName = MachineName(machine);
  const bool pe32Plus = IsPe32Plus(headers);
  // Only i386 PE32 and AMD64 PE32+ are read further.
  supported = (machine == kMachineI386 && !pe32Plus) || (machine == kMachineAmd64 && pe32Plus);
  if (!supported) return true;
  image.format = ImageFormat::kPe;
  image.mode = pe32Plus ? CodeMode::kBits64 : CodeMode::kBits32;
  ImageModelParts parts = ReadPeImageModel(source, image.bytes.size());
  // The model gets only the format, code mode, mappings and sections. The symbols and code starts
  // stay in `parts` for PeTables.
  ImageModelParts forModel;
  forModel.format = parts.format;
  forModel.codeMode = parts.codeMode;
  forModel.mappings = parts.mappings;
  forModel.sections = parts.sections;
  image.model = MakeImageModel(std::move(forModel));
  PeTables(image, headers).Read(parts);
  // Finish runs again because the tables read after the first call added more starts, slots and
  // pointers.
  image.Finish();
  return true;
}

}  // namespace varomby::functions
