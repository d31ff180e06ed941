// The bare decoding peer of the function comparison benchmark: every
// executable section of each file (ELF sections with SHF_EXECINSTR, PE
// sections with IMAGE_SCN_MEM_EXECUTE or IMAGE_SCN_CNT_CODE) swept linearly
// with ZydisDecoderDecodeFull, one thread, one byte on where nothing decodes.
// Prints the instructions and bytes decoded.
//   functions_bench_zydis_sweep FILE...
#include <Zydis/Zydis.h>
#include <elf.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "common/byte_reader.h"

namespace varomby {
namespace {

// A stretch of code given as a file offset and a length.
struct CodeRange {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// `is64` selects the Zydis machine mode and stack width for every range.
struct CodeSections {
  bool is64 = false;
  std::vector<CodeRange> ranges;
};

constexpr std::uint32_t kPeExecute = 0x20000000;
constexpr std::uint32_t kPeCode = 0x00000020;

// Shared by the ELF32 and ELF64 layouts; a header whose section entry size differs from the
// struct's size rejects the whole file.
template <typename Header, typename Section>
std::optional<CodeSections> ElfCodeSections(const ByteReader& file, bool is64) {
  const auto header = file.Read<Header>(0);
  if (!header || header->e_shentsize != sizeof(Section)) return std::nullopt;
  CodeSections found{is64, {}};
  // A section header that cannot be read rejects the whole file, while a code section whose range
  // lies outside the file is only left out.
  for (std::uint64_t index = 0; index < header->e_shnum; ++index) {
    const auto section = file.Read<Section>(header->e_shoff + index * sizeof(Section));
    if (!section) return std::nullopt;
    if (section->sh_type == SHT_PROGBITS && (section->sh_flags & SHF_EXECINSTR) &&
        file.Contains(section->sh_offset, section->sh_size)) {
      found.ranges.push_back({section->sh_offset, section->sh_size});
    }
  }
  return found;
}

// Offset 0x3c holds the offset of the PE signature; the COFF header follows its four bytes, with
// machine, section count and optional-header size at 0, 2 and 16.
std::optional<CodeSections> PeCodeSections(const ByteReader& file) {
  const auto headerOffset = file.Read<std::uint32_t>(0x3c);
  if (!headerOffset) return std::nullopt;
  const std::uint64_t coff = std::uint64_t{*headerOffset} + 4;
  const auto machine = file.Read<std::uint16_t>(coff);
  const auto sectionCount = file.Read<std::uint16_t>(coff + 2);
  const auto optionalSize = file.Read<std::uint16_t>(coff + 16);
  if (!machine || !sectionCount || !optionalSize) return std::nullopt;
  // Only these two machine values are accepted, and 0x8664 selects 64-bit decoding.
  if (*machine != 0x8664 && *machine != 0x14c) return std::nullopt;
  CodeSections found{*machine == 0x8664, {}};
  // The section table follows the 20-byte COFF header and the optional header; each 40-byte entry
  // holds raw size, raw offset and flags at 16, 20 and 36.
  const std::uint64_t table = coff + 20 + *optionalSize;
  for (std::uint64_t index = 0; index < *sectionCount; ++index) {
    const std::uint64_t entry = table + index * 40;
    const auto rawSize = file.Read<std::uint32_t>(entry + 16);
    const auto rawOffset = file.Read<std::uint32_t>(entry + 20);
    const auto flags = file.Read<std::uint32_t>(entry + 36);
    if (!rawSize || !rawOffset || !flags) return std::nullopt;
    // Either flag is enough, and the raw size on disk is swept, not the virtual size.
    if ((*flags & (kPeExecute | kPeCode)) && file.Contains(*rawOffset, *rawSize)) {
      found.ranges.push_back({*rawOffset, *rawSize});
    }
  }
  return found;
}

std::optional<CodeSections> FindCodeSections(const ByteReader& file) {
  const auto magic = file.Read<std::uint32_t>(0);
  if (!magic) return std::nullopt;
  if (*magic == 0x464c457f) {
    const auto elfClass = file.Read<std::uint8_t>(EI_CLASS);
    if (elfClass == ELFCLASS64) return ElfCodeSections<Elf64_Ehdr, Elf64_Shdr>(file, true);
    if (elfClass == ELFCLASS32) return ElfCodeSections<Elf32_Ehdr, Elf32_Shdr>(file, false);
    return std::nullopt;
  }
  // Only the low 16 bits of the first four bytes are compared for PE.
  if ((*magic & 0xffff) == 0x5a4d) return PeCodeSections(file);
  return std::nullopt;
}

int Run(int argc, char** argv) {
  std::uint64_t instructions = 0;
  std::uint64_t bytes = 0;
  for (int argument = 1; argument < argc; ++argument) {
    std::ifstream stream(argv[argument], std::ios::binary);
    const std::vector<std::uint8_t> contents((std::istreambuf_iterator<char>(stream)), {});
    const ByteReader file{std::span<const std::uint8_t>(contents)};
    const auto sections = FindCodeSections(file);
    // Checked after parsing: a stream that stopped for any reason other than end of file ends the
    // whole run with status 2.
    if (!stream.eof() && !stream.good()) {
      std::fprintf(stderr, "functions_bench_zydis_sweep: %s: cannot read\n", argv[argument]);
      return 2;
    }
    if (!sections) {
      std::fprintf(stderr, "functions_bench_zydis_sweep: %s: not an x86 PE or ELF file\n", argv[argument]);
      return 2;
    }
    // Set up again for each file, since one file can be 32-bit and the next 64-bit.
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, sections->is64 ? ZYDIS_MACHINE_MODE_LONG_64 : ZYDIS_MACHINE_MODE_LEGACY_32,
                     sections->is64 ? ZYDIS_STACK_WIDTH_64 : ZYDIS_STACK_WIDTH_32);
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    for (const CodeRange& range : sections->ranges) {
      const std::uint8_t* code = contents.data() + range.offset;
      std::uint64_t at = 0;
      while (at < range.size) {
        if (ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, code + at, range.size - at, &instruction, operands))) {
          at += instruction.length;
          ++instructions;
        } else {
          // Where nothing decodes, the sweep moves on one byte, so it always reaches the end of
          // the range.
          ++at;
        }
      }
      // Every byte of the range is counted, including those that were skipped.
      bytes += range.size;
    }
  }
  // Totals over all files; with no file arguments both are 0.
  std::printf("%llu instructions in %llu bytes of code\n", static_cast<unsigned long long>(instructions),
              static_cast<unsigned long long>(bytes));
  return 0;
}

}  // namespace
}  // namespace varomby

int main(int argc, char** argv) { return varomby::Run(argc, argv); }
