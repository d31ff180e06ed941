#pragma once
// Small ELF files written from a description, in either class and byte
// order, with the field offsets of the published format written out here
// (not taken from the reader, so that a wrong offset there shows).
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace varomby::testing {

struct ElfTestSegment {
  std::uint32_t type = 1;  // PT_LOAD
  std::uint64_t offset = 0;
  std::uint64_t vaddr = 0;
  std::uint64_t filesz = 0;
  std::uint64_t memsz = 0;
};

struct ElfTestSection {
  std::string name;
  std::uint32_t type = 1;  // SHT_PROGBITS
  std::uint64_t flags = 0;
  std::uint64_t addr = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

struct ElfTestSymbol {
  std::string name;
  std::uint64_t value = 0;
  std::uint64_t size = 0;
  std::uint8_t info = 0x12;  // STB_GLOBAL, STT_FUNC
  std::uint16_t shndx = 1;
};

// Where the writer put the tables it added.
struct BuiltElf {
  std::vector<std::uint8_t> bytes;
  std::uint64_t symbolsOffset = 0;  // the symbol table's entries (after the null one's)
  std::uint64_t dynamicOffset = 0;
  std::uint64_t sectionHeadersOffset = 0;
};

// File layout: the ELF header at 0, the program headers right after it,
// `body` bytes (zeros plus `content`) up to `bodySize`, then the tables the
// writer adds: the symbols, their names, .dynamic, the section names and the
// section header table. Section indexes: 0 null, then `sections` from 1,
// then the symbol table, its string table, .dynamic (when given) and
// .shstrtab.
struct TestElf {
  bool is64 = true;
  bool bigEndian = false;
  std::uint16_t type = 2;      // ET_EXEC
  std::uint16_t machine = 62;  // EM_X86_64
  std::uint64_t entry = 0;
  std::uint64_t bodySize = 0x2000;
  std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> content;
  std::vector<ElfTestSegment> segments;
  std::vector<ElfTestSection> sections;
  std::vector<ElfTestSymbol> symbols;
  bool symbolsAreDynamic = false;                                // .dynsym/.dynstr instead of .symtab/.strtab
  std::vector<std::pair<std::uint64_t, std::uint64_t>> dynamic;  // d_tag, d_val

  BuiltElf Build() const {
    Writer w{is64, bigEndian, {}};
    const std::uint64_t ehsize = is64 ? 64 : 52;
    const std::uint64_t phentsize = is64 ? 56 : 32;
    const std::uint64_t shentsize = is64 ? 64 : 40;
    const std::uint64_t symentsize = is64 ? 24 : 16;
    const std::uint64_t dynentsize = is64 ? 16 : 8;
    w.bytes.assign(bodySize, 0);
    for (const auto& [at, data] : content) std::copy(data.begin(), data.end(), w.bytes.begin() + at);

    BuiltElf built;
    // Symbols and their names.
    std::string names(1, '\0');
    const std::uint64_t symtab = w.bytes.size();
    w.bytes.insert(w.bytes.end(), symentsize * (symbols.size() + 1), std::uint8_t{0});
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      const ElfTestSymbol& s = symbols[i];
      const std::uint64_t at = symtab + symentsize * (i + 1);
      w.Put(at, names.size(), 4);
      names += s.name + '\0';
      if (is64) {
        w.Put(at + 4, s.info, 1), w.Put(at + 6, s.shndx, 2), w.Put(at + 8, s.value, 8), w.Put(at + 16, s.size, 8);
      } else {
        w.Put(at + 4, s.value, 4), w.Put(at + 8, s.size, 4), w.Put(at + 12, s.info, 1), w.Put(at + 14, s.shndx, 2);
      }
    }
    built.symbolsOffset = symtab + symentsize;
    const std::uint64_t strtab = w.Append(names);
    // .dynamic
    const std::uint64_t dynamicAt = w.bytes.size();
    w.bytes.resize(dynamicAt + dynentsize * dynamic.size());
    for (std::size_t i = 0; i < dynamic.size(); ++i) {
      w.PutWord(dynamicAt + i * dynentsize, dynamic[i].first);
      w.PutWord(dynamicAt + i * dynentsize + dynentsize / 2, dynamic[i].second);
    }
    built.dynamicOffset = dynamicAt;

    // The section list: ours, then the ones the writer adds.
    std::vector<ElfTestSection> all = sections;
    const std::uint64_t symbolIndex = all.size() + 1;
    all.push_back({symbolsAreDynamic ? ".dynsym" : ".symtab", symbolsAreDynamic ? 11u : 2u, 0, 0, symtab,
                   symentsize * (symbols.size() + 1)});
    all.push_back({symbolsAreDynamic ? ".dynstr" : ".strtab", 3, 0, 0, strtab, names.size()});
    if (!dynamic.empty()) all.push_back({".dynamic", 6, 0, 0, dynamicAt, dynentsize * dynamic.size()});
    std::string sectionNames(1, '\0');
    std::vector<std::uint64_t> nameOffsets;
    for (const ElfTestSection& s : all) {
      nameOffsets.push_back(sectionNames.size());
      sectionNames += s.name + '\0';
    }
    nameOffsets.push_back(sectionNames.size());
    sectionNames += std::string(".shstrtab") + '\0';
    const std::uint64_t shstrtab = w.Append(sectionNames);
    all.push_back({".shstrtab", 3, 0, 0, shstrtab, sectionNames.size()});

    const std::uint64_t shoff = w.bytes.size();
    w.bytes.resize(shoff + shentsize * (all.size() + 1));
    for (std::size_t i = 0; i < all.size(); ++i) {
      const ElfTestSection& s = all[i];
      const std::uint64_t at = shoff + shentsize * (i + 1);
      const std::uint64_t link = i + 1 == symbolIndex ? symbolIndex + 1 : 0;
      const std::uint64_t entsize = i + 1 == symbolIndex ? symentsize : s.type == 6 ? dynentsize : 0;
      w.Put(at, nameOffsets[i], 4);
      w.Put(at + 4, s.type, 4);
      if (is64) {
        w.Put(at + 8, s.flags, 8), w.Put(at + 16, s.addr, 8), w.Put(at + 24, s.offset, 8);
        w.Put(at + 32, s.size, 8), w.Put(at + 40, link, 4), w.Put(at + 56, entsize, 8);
      } else {
        w.Put(at + 8, s.flags, 4), w.Put(at + 12, s.addr, 4), w.Put(at + 16, s.offset, 4);
        w.Put(at + 20, s.size, 4), w.Put(at + 24, link, 4), w.Put(at + 36, entsize, 4);
      }
    }
    built.sectionHeadersOffset = shoff;

    // The ELF header and the program headers.
    const std::uint8_t ident[] = {
        0x7F, 'E', 'L', 'F', static_cast<std::uint8_t>(is64 ? 2 : 1), static_cast<std::uint8_t>(bigEndian ? 2 : 1), 1};
    std::copy(std::begin(ident), std::end(ident), w.bytes.begin());
    w.Put(16, type, 2);
    w.Put(18, machine, 2);
    w.Put(20, 1, 4);
    w.PutWord(24, entry);
    const std::uint64_t phoff = segments.empty() ? 0 : ehsize;
    w.PutWord(is64 ? 32 : 28, phoff);
    w.PutWord(is64 ? 40 : 32, shoff);
    const std::uint64_t h = is64 ? 52 : 40;  // e_ehsize and the 16-bit fields after it
    w.Put(h, ehsize, 2), w.Put(h + 2, phentsize, 2), w.Put(h + 4, segments.size(), 2);
    w.Put(h + 6, shentsize, 2), w.Put(h + 8, all.size() + 1, 2), w.Put(h + 10, all.size(), 2);
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const ElfTestSegment& p = segments[i];
      const std::uint64_t at = phoff + phentsize * i;
      w.Put(at, p.type, 4);
      if (is64) {
        w.Put(at + 8, p.offset, 8), w.Put(at + 16, p.vaddr, 8), w.Put(at + 32, p.filesz, 8), w.Put(at + 40, p.memsz, 8);
      } else {
        w.Put(at + 4, p.offset, 4), w.Put(at + 8, p.vaddr, 4), w.Put(at + 16, p.filesz, 4), w.Put(at + 20, p.memsz, 4);
      }
    }
    built.bytes = std::move(w.bytes);
    return built;
  }

 private:
  struct Writer {
    bool is64;
    bool bigEndian;
    std::vector<std::uint8_t> bytes;

    void Put(std::uint64_t at, std::uint64_t value, int width) {
      for (int i = 0; i < width; ++i) {
        const int shift = 8 * (bigEndian ? width - 1 - i : i);
        bytes[at + i] = static_cast<std::uint8_t>(value >> shift);
      }
    }
    void PutWord(std::uint64_t at, std::uint64_t value) { Put(at, value, is64 ? 8 : 4); }
    std::uint64_t Append(const std::string& text) {
      const std::uint64_t at = bytes.size();
      bytes.insert(bytes.end(), text.begin(), text.end());
      return at;
    }
  };
};

// Two linked executables of `machine` (EM_X86_64 64-bit, else 32-bit) that
// differ in two runs of code in .text, whose file bytes 0x1000.. load at
// 0x401000: at 0x1000 `call 0x402116` (E8 11 11 00 00) against
// `jmp 0x1413227` (E9 22 22 01 01); at 0x1010 `48 89 C8` (64-bit:
// `mov rax, rcx`; 32-bit: `dec eax` then `mov eax, ecx`) against `49 8B C1`.
inline std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> ElfCodePair(std::uint16_t machine) {
  TestElf elf;
  elf.is64 = machine == 62;
  elf.machine = machine;
  elf.entry = 0x401000;
  elf.segments = {{1, 0, 0x400000, 0x1000, 0x1000}, {1, 0x1000, 0x401000, 0x100, 0x100}};
  elf.sections = {{".text", 1, 0x6, 0x401000, 0x1000, 0x100}};
  elf.symbols = {{"main", 0x401000, 0x10, 0x12, 1}, {"helper", 0x401010, 0x10, 0x12, 1}};
  elf.content = {{0x1000, {0xE8, 0x11, 0x11, 0x00, 0x00}}, {0x1010, {0x48, 0x89, 0xC8}}};
  TestElf second = elf;
  second.content = {{0x1000, {0xE9, 0x22, 0x22, 0x01, 0x01}}, {0x1010, {0x49, 0x8B, 0xC1}}};
  return {elf.Build().bytes, second.Build().bytes};
}

}  // namespace varomby::testing
