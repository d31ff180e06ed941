// The ELF side of BinaryImage: function symbols of .symtab and .dynsym with
// their sizes, the entry point, init/fini arrays and .ctors/.dtors, the
// FDEs of .eh_frame, relocations (pointers into code and named GOT slots)
// and the PLT entries that jump through those slots.
#include <elf.h>

#include <algorithm>
#include <cstring>

#include "common/byte_reader.h"
#include "common/byte_source.h"
#include "disasm/plt_entries.h"
#include "elf/elf_file.h"
#include "functions/binary_image.h"

namespace varomby::functions {
namespace {

// Walks of file-controlled tables stop after this many entries.
constexpr std::uint64_t kMaxSymbols = 1u << 22;
constexpr std::uint64_t kMaxRelocations = 1u << 24;
constexpr std::uint64_t kMaxArrayEntries = 1u << 16;
constexpr std::uint64_t kMaxNameLength = 4096;

// A label for reporting an unsupported file: the macro's name for the listed machines, else
// "e_machine " followed by the decimal number.
std::string MachineName(std::uint16_t machine) {
  switch (machine) {
    case EM_386: return "EM_386";
    case EM_X86_64: return "EM_X86_64";
    case EM_ARM: return "EM_ARM";
    case EM_AARCH64: return "EM_AARCH64";
    case EM_MIPS: return "EM_MIPS";
    case EM_PPC: return "EM_PPC";
    case EM_PPC64: return "EM_PPC64";
    case EM_S390: return "EM_S390";
    case EM_RISCV: return "EM_RISCV";
    case EM_SPARCV9: return "EM_SPARCV9";
    default: return "e_machine " + std::to_string(machine);
  }
}

// Fills a BinaryImage from a parsed ELF file. It holds references to both, so both must outlive
// it, and Read is its only entry point.
class ElfTables {
 public:
  ElfTables(BinaryImage& image, const elf::ElfFile& file) : image_(image), file_(file), is64_(file.ident.is64) {}

  void Read() {
    AddCode();
    image_.Finish();  // the code ranges sorted: the tables below test pointers against them
    for (std::size_t i = 0; i < file_.sections.size(); ++i) {
      const elf::SectionHeader& section = file_.sections[i];
      if (section.type == SHT_SYMTAB || section.type == SHT_DYNSYM) AddSymbols(section);
      if (section.type == SHT_RELA || section.type == SHT_REL) AddRelocations(section);
      if (section.name == ".eh_frame") AddEhFrame(section);
      if (section.type == SHT_INIT_ARRAY || section.type == SHT_FINI_ARRAY || section.type == SHT_PREINIT_ARRAY ||
          section.name == ".ctors" || section.name == ".dtors") {
        AddPointerArray(section);
      }
      // On i386, .got.plt always wins: it overwrites a .got seen before it, and a .got seen after
      // it is ignored because the value is already set. 64-bit images never set it.
      if (section.name == ".got.plt" || (section.name == ".got" && !image_.globalOffsetTable)) {
        if (!is64_) image_.globalOffsetTable = section.addr;
      }
    }
    // An entry of 0 is taken as no entry point.
    if (file_.entry != 0) image_.starts.push_back({file_.entry, 0, "", StartSource::kEntry, {}});
    image_.Finish();  // the slots sorted for the PLT entries
    // The PLT sections come last, because naming their entries needs the GOT address and the slots
    // gathered in the pass above, sorted by the second Finish.
    for (const elf::SectionHeader& section : file_.sections) {
      if (section.name == ".plt" || section.name == ".plt.sec" || section.name == ".plt.got") AddPltEntries(section);
    }
  }

 private:
  unsigned PointerSize() const { return is64_ ? 8u : 4u; }

  // The section's bytes in the file; empty where the file does not hold them.
  std::span<const std::uint8_t> SectionBytes(const elf::SectionHeader& section) const {
    // SHT_NOBITS sections occupy no file bytes, even when sh_offset and sh_size look valid.
    if (section.type == SHT_NOBITS || !FitsWithin(section.offset, section.size, image_.bytes.size())) return {};
    return std::span<const std::uint8_t>(image_.bytes)
        .subspan(static_cast<std::size_t>(section.offset), static_cast<std::size_t>(section.size));
  }

  void AddCode() {
    for (const elf::SectionHeader& section : file_.sections) {
      if ((section.flags & SHF_EXECINSTR) == 0 || SectionBytes(section).empty()) continue;
      // Sections at address 0 are skipped, except in relocatable objects, whose sections are
      // commonly unplaced and still hold code.
      if (section.addr == 0 && file_.type != ET_REL) continue;
      image_.code.push_back({section.addr, section.addr + section.size, section.offset});
    }
  }

  template <typename T>
  std::optional<T> Read(std::span<const std::uint8_t> bytes, std::uint64_t offset) const {
    return ByteReader(bytes).Read<T>(offset);
  }

  std::string_view NameIn(const elf::SectionHeader* strings, std::uint64_t offset) const {
    // With no string table every name is empty, so symbols become unnamed starts and relocations
    // add no slot.
    if (strings == nullptr) return {};
    return elf::NameAt(SectionBytes(*strings), offset, kMaxNameLength);
  }

  const elf::SectionHeader* Linked(const elf::SectionHeader& section) const {
    return section.link < file_.sections.size() ? &file_.sections[static_cast<std::size_t>(section.link)] : nullptr;
  }

  struct Symbol {
    std::uint64_t value = 0;
    std::uint64_t size = 0;
    std::uint32_t name = 0;
    std::uint8_t info = 0;
    std::uint16_t sectionIndex = 0;
  };

  std::optional<Symbol> SymbolAt(std::span<const std::uint8_t> table, std::uint64_t index) const {
    if (is64_) {
      // The offset scales by the entry size of the file's class: index 3 of a 64-bit table is read
      // at offset 72 (3 × 24).
      const auto s = Read<Elf64_Sym>(table, index * sizeof(Elf64_Sym));
      if (!s) return std::nullopt;
      return Symbol{s->st_value, s->st_size, s->st_name, s->st_info, s->st_shndx};
    }
    const auto s = Read<Elf32_Sym>(table, index * sizeof(Elf32_Sym));
    if (!s) return std::nullopt;
    return Symbol{s->st_value, s->st_size, s->st_name, s->st_info, s->st_shndx};
  }

  void AddSymbols(const elf::SectionHeader& section) {
    const auto table = SectionBytes(section);
    const elf::SectionHeader* strings = Linked(section);
    const std::uint64_t count =
        std::min<std::uint64_t>(table.size() / (is64_ ? sizeof(Elf64_Sym) : sizeof(Elf32_Sym)), kMaxSymbols);
    // Index 0 is ELF's reserved null symbol, so the walk begins at 1.
    for (std::uint64_t i = 1; i < count; ++i) {
      const auto symbol = SymbolAt(table, i);
      if (!symbol) break;
      // The type is the low four bits of st_info: an st_info of 0x12 is a global (high bits 1)
      // STT_FUNC (2).
      const unsigned type = symbol->info & 0xF;
      // Undefined symbols belong to other files, and a value of 0 gives no address here. Indirect
      // functions are kept, since their value is a resolver in this file's code.
      if ((type != STT_FUNC && type != STT_GNU_IFUNC) || symbol->sectionIndex == SHN_UNDEF || symbol->value == 0) {
        continue;
      }
      const std::string_view name = NameIn(strings, symbol->name);
      image_.starts.push_back({symbol->value, symbol->size, name, StartSource::kSymbol, {}});
    }
  }

  void AddRelocations(const elf::SectionHeader& section) {
    const auto table = SectionBytes(section);
    const elf::SectionHeader* symbols = Linked(section);
    // The relocation section's sh_link names its symbol table, and that table's sh_link names the
    // strings; if either is missing, the names are empty.
    const auto symbolTable = symbols != nullptr ? SectionBytes(*symbols) : std::span<const std::uint8_t>();
    const elf::SectionHeader* strings = symbols != nullptr ? Linked(*symbols) : nullptr;
    const bool rela = section.type == SHT_RELA;
    // Entry sizes follow class and kind: a 32-bit REL table is read 8 bytes at a time, a 64-bit
    // RELA table 24.
    const std::uint64_t entrySize =
        is64_ ? (rela ? sizeof(Elf64_Rela) : sizeof(Elf64_Rel)) : (rela ? sizeof(Elf32_Rela) : sizeof(Elf32_Rel));
    const std::uint64_t count = std::min<std::uint64_t>(table.size() / entrySize, kMaxRelocations);
    for (std::uint64_t i = 0; i < count; ++i) {
      std::uint64_t site = 0;
      std::uint64_t type = 0;
      std::uint64_t symbolIndex = 0;
      std::optional<std::uint64_t> addend;
      if (is64_) {
        const auto r = Read<Elf64_Rela>(table, i * entrySize);
        if (!r) break;
        site = r->r_offset;
        type = ELF64_R_TYPE(r->r_info);
        symbolIndex = ELF64_R_SYM(r->r_info);
        if (rela) addend = static_cast<std::uint64_t>(r->r_addend);
      } else if (rela) {
        const auto r = Read<Elf32_Rela>(table, i * entrySize);
        if (!r) break;
        site = r->r_offset;
        type = ELF32_R_TYPE(r->r_info);
        symbolIndex = ELF32_R_SYM(r->r_info);
        addend = static_cast<std::uint32_t>(r->r_addend);
      } else {
        const auto r = Read<Elf32_Rel>(table, i * entrySize);
        if (!r) break;
        site = r->r_offset;
        type = ELF32_R_TYPE(r->r_info);
        symbolIndex = ELF32_R_SYM(r->r_info);
      }
      AddRelocation(site, type, symbolIndex, addend, symbolTable, strings);
    }
  }

  void AddRelocation(std::uint64_t site, std::uint64_t type, std::uint64_t symbolIndex,
                     std::optional<std::uint64_t> addend, std::span<const std::uint8_t> symbolTable,
                     const elf::SectionHeader* strings) {
    // For these the code takes the addend, or for REL the word stored at the site, as the target
    // address itself.
    const bool relative = is64_ ? (type == R_X86_64_RELATIVE || type == R_X86_64_IRELATIVE)
                                : (type == R_386_RELATIVE || type == R_386_IRELATIVE);
    // The symbol's slot: GLOB_DAT, JUMP_SLOT and the word-sized absolute
    // relocation, which both machines number alike.
    static_assert(R_X86_64_GLOB_DAT == R_386_GLOB_DAT && R_X86_64_JUMP_SLOT == R_386_JMP_SLOT &&
                  R_X86_64_64 == R_386_32);
    const bool named = type == R_X86_64_GLOB_DAT || type == R_X86_64_JUMP_SLOT || type == R_X86_64_64;
    if (relative) {
      // REL keeps the addend in the relocated word itself.
      std::optional<std::uint64_t> target = addend;
      if (!target) {
        // BytesAt yields nothing unless the whole word is in the file. The copy fills the low
        // bytes of a zeroed value, which reads right because only little-endian files get here:
        // the bytes 00 10 40 00 give 0x401000.
        const auto word = image_.BytesAt(site, PointerSize());
        if (!word.empty()) {
          std::uint64_t value = 0;
          std::memcpy(&value, word.data(), word.size());
          target = value;
        }
      }
      // Only targets inside code are kept, so relocated pointers to data are dropped.
      if (target && image_.CodeAt(*target) != nullptr) image_.pointers.push_back(*target);
      return;
    }
    // Symbol index 0 means no symbol. The slot is the relocation's site, named after its symbol: a
    // JUMP_SLOT for memcpy names the GOT word that memcpy's PLT entry jumps through.
    if (named && symbolIndex != 0) {
      const auto symbol = SymbolAt(symbolTable, symbolIndex);
      if (!symbol) return;
      const std::string_view name = NameIn(strings, symbol->name);
      if (!name.empty()) image_.slots.push_back({site, name});
    }
  }

  void AddEhFrame(const elf::SectionHeader& section) {
    for (const UnwindRange& range : ReadEhFrame(SectionBytes(section), section.addr, PointerSize())) {
      image_.starts.push_back({range.start, range.size, "", StartSource::kUnwind, {}, range.entersMidFrame});
    }
  }

  // Each entry that points into code: relocated arrays hold their targets
  // in relocations instead (read above), whose words here are 0.
  void AddPointerArray(const elf::SectionHeader& section) {
    const auto bytes = SectionBytes(section);
    // Capped at 65536 entries; each word fills the low bytes of a zeroed value, as for REL
    // relocations.
    const std::uint64_t count = std::min<std::uint64_t>(bytes.size() / PointerSize(), kMaxArrayEntries);
    for (std::uint64_t i = 0; i < count; ++i) {
      std::uint64_t value = 0;
      std::memcpy(&value, bytes.data() + i * PointerSize(), PointerSize());
      // Words outside every code range add nothing, which drops the zeros of relocation-filled
      // arrays whenever no code lies at address 0.
      if (image_.CodeAt(value) != nullptr) image_.starts.push_back({value, 0, "", StartSource::kEntry, {}});
    }
  }

  // PLT entries: each jumps through a GOT slot that a symbol's relocation names.
  void AddPltEntries(const elf::SectionHeader& section) {
    const CodeMode mode = is64_ ? CodeMode::kBits64 : CodeMode::kBits32;
    for (const PltEntry& entry : FindPltEntries(SectionBytes(section), section.addr, mode, image_.globalOffsetTable)) {
      // Entries whose slot has no name are dropped; the rest get NAME@plt, kept in the image since
      // the file does not hold that text: a slot named memcpy yields memcpy@plt.
      if (const std::string_view* name = image_.SlotName(entry.slot)) {
        image_.starts.push_back({entry.address, 0, image_.Keep(std::string(*name) + "@plt"), StartSource::kPlt, {}});
      }
    }
  }

  BinaryImage& image_;
  const elf::ElfFile& file_;
  bool is64_;
};

// The image model's parts that the comparison needs: each PT_LOAD's file
// bytes at its address, and the sections. (The full reader's names and
// header records would cost memory in proportion to the symbol tables.)
ImageModelParts SectionsAndSegments(const elf::ElfFile& file, CodeMode mode) {
  ImageModelParts parts;
  parts.format = ImageFormat::kElf;
  parts.codeMode = mode;
  for (const elf::ProgramHeader& segment : file.segments) {
    // Segments without file bytes, or starting past the file's end, give no mapping.
    if (segment.type != PT_LOAD || segment.filesz == 0 || segment.offset >= file.fileSize) continue;
    // Clipped to the file: offset 0x1000 with filesz 0x3000 in a 0x2800-byte file maps 0x1800
    // bytes.
    const std::uint64_t size = std::min(segment.filesz, file.fileSize - segment.offset);
    if (!CheckedAdd(segment.vaddr, size)) continue;  // past the top of the address space
    parts.mappings.push_back({segment.offset, size, segment.vaddr});
  }
  // Header 0 is ELF's reserved null section, so the walk starts at 1.
  for (std::size_t i = 1; i < file.sections.size(); ++i) {
    const elf::SectionHeader& header = file.sections[i];
    if (header.type == SHT_NULL) continue;
    ImageSection section;
    section.name = header.name;
    section.fileOffset = header.offset;
    // Clipped to the file like the segments. A NOBITS section gets no file size while virtualSize
    // keeps sh_size, which CompareSections then shows for it.
    section.fileSize = header.type == SHT_NOBITS || header.offset >= file.fileSize
                           ? 0
                           : std::min(header.size, file.fileSize - header.offset);
    section.virtualAddress = header.addr;
    section.virtualSize = header.size;
    section.holdsCode = (header.flags & SHF_EXECINSTR) != 0;
    parts.sections.push_back(std::move(section));
  }
  return parts;
}

}  // namespace

// Returns false only when the bytes do not parse as ELF. A parsed file of another machine or byte
// order returns true, with supported false and its machine name set, so the caller can report it.
bool ReadElfImage(BinaryImage& image, std::string& machineName, bool& supported) {
  const ByteReader reader(image.bytes);
  const auto file = elf::ReadElfFile(reader);
  if (!file) return false;
  machineName = MachineName(file->machine);
  supported = !file->ident.bigEndian &&
              ((file->machine == EM_386 && !file->ident.is64) || (file->machine == EM_X86_64 && file->ident.is64));
  if (!supported) return true;
  image.format = ImageFormat::kElf;
  image.mode = file->ident.is64 ? CodeMode::kBits64 : CodeMode::kBits32;
  image.model = MakeImageModel(SectionsAndSegments(*file, image.mode));
  ElfTables(image, *file).Read();
  return true;
}

}  // namespace varomby::functions
