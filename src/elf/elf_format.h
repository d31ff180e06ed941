#pragma once
// The ELF records as they lie in a file: their constants and, for each
// record, where each field lies in its 32-bit and its 64-bit form. Fields
// are read through ElfRecordReader (elf_file.h), which honours the file's
// byte order.
#include <array>
#include <cstdint>
#include <string_view>

#include "elf/elf_value_names.h"
#include "image/value_decoding.h"

namespace varomby::elf {

// e_ident
inline constexpr std::uint8_t kMagic[4] = {0x7F, 'E', 'L', 'F'};
inline constexpr std::uint64_t kIdentSize = 16;
inline constexpr std::uint64_t kIdentClass = 4;
inline constexpr std::uint64_t kIdentData = 5;
inline constexpr std::uint8_t kClass32 = 1;
inline constexpr std::uint8_t kClass64 = 2;
inline constexpr std::uint8_t kDataLittle = 1;
inline constexpr std::uint8_t kDataBig = 2;

// e_type
inline constexpr std::uint16_t kTypeRelocatable = 1;

// e_machine values whose code Varomby decodes, and ARM, whose function
// symbols carry the Thumb bit in bit 0.
inline constexpr std::uint16_t kMachine386 = 3;
inline constexpr std::uint16_t kMachineArm = 40;
inline constexpr std::uint16_t kMachineX86_64 = 62;

// Extended numbering: the real counts live in section header 0.
inline constexpr std::uint16_t kPhnumExtended = 0xFFFF;  // PN_XNUM
inline constexpr std::uint16_t kSectionUndefined = 0;    // SHN_UNDEF
inline constexpr std::uint16_t kSectionLoReserve = 0xFF00;
inline constexpr std::uint16_t kSectionIndexExtended = 0xFFFF;  // SHN_XINDEX

// p_type, sh_type, sh_flags
inline constexpr std::uint32_t kSegmentLoad = 1;
inline constexpr std::uint32_t kSegmentDynamic = 2;
inline constexpr std::uint32_t kSectionNull = 0;
inline constexpr std::uint32_t kSectionSymtab = 2;
inline constexpr std::uint32_t kSectionDynamic = 6;
inline constexpr std::uint32_t kSectionNobits = 8;
inline constexpr std::uint32_t kSectionDynsym = 11;
inline constexpr std::uint64_t kSectionFlagExecute = 0x4;  // SHF_EXECINSTR

// Symbol binding (high nibble of st_info) and type (low nibble).
inline constexpr std::uint8_t kBindLocal = 0;
inline constexpr std::uint8_t kBindGlobal = 1;
inline constexpr std::uint8_t kBindWeak = 2;
inline constexpr std::uint8_t kSymbolNoType = 0;
inline constexpr std::uint8_t kSymbolObject = 1;
inline constexpr std::uint8_t kSymbolFunction = 2;
inline constexpr std::uint8_t kSymbolIndirectFunction = 10;  // STT_GNU_IFUNC

inline constexpr std::uint64_t kDynamicNull = 0;  // DT_NULL

// One field of a record: its elf.h name, its offset and width in the
// 32-bit and in the 64-bit record, and how its bytes read as a value.
struct Field {
  std::string_view name;
  std::uint8_t offset32;
  std::uint8_t size32;
  std::uint8_t offset64;
  std::uint8_t size64;
  const ValueDecoding* value = &kNumberValue;
};

// A record layout: its size in each class and its fields in file order of
// the 64-bit form (the order records are listed in).
template <std::size_t N>
struct Layout {
  std::uint8_t size32;
  std::uint8_t size64;
  std::array<Field, N> fields;
};

inline constexpr Layout<14> kHeader = {52,
                                       64,
                                       {{
                                           {"e_ident", 0, 16, 0, 16, &kBytesValue},
                                           {"e_type", 16, 2, 16, 2, &kTypeValue},
                                           {"e_machine", 18, 2, 18, 2, &kMachineValue},
                                           {"e_version", 20, 4, 20, 4},
                                           {"e_entry", 24, 4, 24, 8},
                                           {"e_phoff", 28, 4, 32, 8},
                                           {"e_shoff", 32, 4, 40, 8},
                                           {"e_flags", 36, 4, 48, 4},
                                           {"e_ehsize", 40, 2, 52, 2},
                                           {"e_phentsize", 42, 2, 54, 2},
                                           {"e_phnum", 44, 2, 56, 2},
                                           {"e_shentsize", 46, 2, 58, 2},
                                           {"e_shnum", 48, 2, 60, 2},
                                           {"e_shstrndx", 50, 2, 62, 2},
                                       }}};
enum HeaderField {
  kEIdent,
  kEType,
  kEMachine,
  kEVersion,
  kEEntry,
  kEPhoff,
  kEShoff,
  kEFlags,
  kEEhsize,
  kEPhentsize,
  kEPhnum,
  kEShentsize,
  kEShnum,
  kEShstrndx
};

inline constexpr Layout<8> kProgramHeader = {32,
                                             56,
                                             {{
                                                 {"p_type", 0, 4, 0, 4, &kSegmentTypeValue},
                                                 {"p_flags", 24, 4, 4, 4, &kSegmentFlagsValue},
                                                 {"p_offset", 4, 4, 8, 8},
                                                 {"p_vaddr", 8, 4, 16, 8},
                                                 {"p_paddr", 12, 4, 24, 8},
                                                 {"p_filesz", 16, 4, 32, 8},
                                                 {"p_memsz", 20, 4, 40, 8},
                                                 {"p_align", 28, 4, 48, 8},
                                             }}};
enum ProgramHeaderField { kPType, kPFlags, kPOffset, kPVaddr, kPPaddr, kPFilesz, kPMemsz, kPAlign };

inline constexpr Layout<10> kSectionHeader = {40,
                                              64,
                                              {{
                                                  {"sh_name", 0, 4, 0, 4},
                                                  {"sh_type", 4, 4, 4, 4, &kSectionTypeValue},
                                                  {"sh_flags", 8, 4, 8, 8, &kSectionFlagsValue},
                                                  {"sh_addr", 12, 4, 16, 8},
                                                  {"sh_offset", 16, 4, 24, 8},
                                                  {"sh_size", 20, 4, 32, 8},
                                                  {"sh_link", 24, 4, 40, 4},
                                                  {"sh_info", 28, 4, 44, 4},
                                                  {"sh_addralign", 32, 4, 48, 8},
                                                  {"sh_entsize", 36, 4, 56, 8},
                                              }}};
enum SectionHeaderField {
  kShName,
  kShType,
  kShFlags,
  kShAddr,
  kShOffset,
  kShSize,
  kShLink,
  kShInfo,
  kShAddralign,
  kShEntsize
};

inline constexpr Layout<6> kSymbol = {16,
                                      24,
                                      {{
                                          {"st_name", 0, 4, 0, 4},
                                          {"st_info", 12, 1, 4, 1, &kSymbolInfoValue},
                                          {"st_other", 13, 1, 5, 1},
                                          {"st_shndx", 14, 2, 6, 2},
                                          {"st_value", 4, 4, 8, 8},
                                          {"st_size", 8, 4, 16, 8},
                                      }}};
enum SymbolField { kStName, kStInfo, kStOther, kStShndx, kStValue, kStSize };

// d_un is one union (d_val or d_ptr); its field is always named d_val.
inline constexpr Layout<2> kDynamic = {8,
                                       16,
                                       {{
                                           {"d_tag", 0, 4, 0, 8, &kDynamicTagValue},
                                           {"d_val", 4, 4, 8, 8},
                                       }}};
enum DynamicField { kDTag, kDVal };

}  // namespace varomby::elf
