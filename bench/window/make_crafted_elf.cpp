// Writes a hostile ELF file and a copy of it with one byte changed: a
// million symbols whose names all point into one 64 MiB string table that
// holds no NUL at all, so that every name runs on to the reader's limit.
// The image model of such a file takes seconds to build.
//   window_bench_make_crafted_elf FIRST SECOND
#include <elf.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kSymbols = 1000000;
constexpr std::size_t kStringBytes = std::size_t{64} << 20;

template <typename T>
void Put(std::string& file, std::size_t at, const T& value) {
  std::memcpy(file.data() + at, &value, sizeof value);
}

Elf64_Shdr StringTable(Elf64_Word name, std::size_t offset, std::size_t size) {
  Elf64_Shdr table{};
  table.sh_name = name;
  table.sh_type = SHT_STRTAB;
  table.sh_offset = offset;
  table.sh_size = size;
  table.sh_addralign = 1;
  return table;
}

std::string CraftedElf() {
  const std::string sectionNames = std::string("\0.symtab\0.strtab\0.shstrtab\0", 27);
  const std::size_t symbolsAt = sizeof(Elf64_Ehdr);
  const std::size_t symbolBytes = kSymbols * sizeof(Elf64_Sym);
  const std::size_t stringsAt = symbolsAt + symbolBytes;
  const std::size_t namesAt = stringsAt + kStringBytes;
  const std::size_t sectionsAt = (namesAt + sectionNames.size() + 7) / 8 * 8;
  std::string file(sectionsAt + 4 * sizeof(Elf64_Shdr), '\0');

  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_DYN;
  header.e_machine = EM_X86_64;
  header.e_version = EV_CURRENT;
  header.e_shoff = sectionsAt;
  header.e_ehsize = sizeof(Elf64_Ehdr);
  header.e_shentsize = sizeof(Elf64_Shdr);
  header.e_shnum = 4;
  header.e_shstrndx = 3;
  Put(file, 0, header);

  for (std::size_t i = 0; i < kSymbols; ++i) {
    Elf64_Sym symbol{};
    symbol.st_name = static_cast<Elf64_Word>((i * 61) % kStringBytes);
    symbol.st_info = ELF64_ST_INFO(STB_GLOBAL, STT_FUNC);
    symbol.st_shndx = SHN_ABS;
    symbol.st_value = 0x1000 + i * 16;
    symbol.st_size = 16;
    Put(file, symbolsAt + i * sizeof(Elf64_Sym), symbol);
  }
  std::memset(file.data() + stringsAt, 'A', kStringBytes);  // no terminator anywhere
  std::memcpy(file.data() + namesAt, sectionNames.data(), sectionNames.size());

  Elf64_Shdr symtab{};
  symtab.sh_name = 1;
  symtab.sh_type = SHT_SYMTAB;
  symtab.sh_offset = symbolsAt;
  symtab.sh_size = symbolBytes;
  symtab.sh_link = 2;
  symtab.sh_info = 0;
  symtab.sh_entsize = sizeof(Elf64_Sym);
  symtab.sh_addralign = 8;
  Put(file, sectionsAt + 1 * sizeof(Elf64_Shdr), symtab);
  Put(file, sectionsAt + 2 * sizeof(Elf64_Shdr), StringTable(9, stringsAt, kStringBytes));
  Put(file, sectionsAt + 3 * sizeof(Elf64_Shdr), StringTable(17, namesAt, sectionNames.size()));
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: window_bench_make_crafted_elf FIRST SECOND\n");
    return 2;
  }
  std::string file = CraftedElf();
  std::ofstream(argv[1], std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size()));
  file[sizeof(Elf64_Ehdr) + kSymbols * sizeof(Elf64_Sym) + 12345] = 'B';  // one row of difference
  std::ofstream(argv[2], std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size()));
  return 0;
}
