/*
 * Describes, for each PE header record the program labels field by field, which fields it has, at
 * what byte offset, how wide, and how their value reads. The macros build each entry from
 * `offsetof` and `sizeof` on the packed structs of pe_format.h, so the tables follow those
 * declarations and cannot drift from them. AddFields takes one table with a base offset, a byte
 * limit and a name prefix, and appends a HeaderRecord per field or per array element.
 * kDirectoryNames and kWholeDirectories supply labels for the data directories. The macros are
 * undefined after the tables so they stay local to this header.
 */
#pragma once
// The header and table records of a PE file by their winnt.h names: which
// fields each record has, where and how large, for the image model's
// "field" of a byte.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "image/image_model.h"
#include "pe/pe_format.h"
#include "pe/pe_value_names.h"

namespace varomby::pe_fields {

// A field of a header record; an array field has `count` elements.
struct FieldSpec {
  // The member's own spelling, made by stringizing the macro argument; a string literal, so the
  // pointer stays valid for the program's life.
  const char* name;
  // Byte distance from the record's start; exact because the structs are packed, e.g. e_lfanew at
  // 60.
  std::size_t offset;
  // Bytes of the whole member; for an array all elements together, so e_res takes 8 bytes, 8 / 4 =
  // 2 per element.
  std::size_t size;
  // Elements in an array field, e.g. 10 for e_res2; 1 for a scalar.
  std::size_t count = 1;
  // Every field reads as a plain number unless VAROMBY_VALUE_FIELD names another decoding.
  const ValueDecoding* value = &kNumberValue;
};

// Leaves count and value at their defaults.
#define VAROMBY_FIELD(Type, member) \
  FieldSpec { #member, offsetof(Type, member), sizeof(Type::member) }
// The count 1 is spelled out because the decoding follows it by position.
#define VAROMBY_VALUE_FIELD(Type, member, decoding) \
  FieldSpec { #member, offsetof(Type, member), sizeof(Type::member), 1, &(decoding) }
// `std::extent_v` is 0 for a non-array member, so this macro suits array members only.
#define VAROMBY_ARRAY_FIELD(Type, member) \
  FieldSpec { #member, offsetof(Type, member), sizeof(Type::member), std::extent_v < decltype(Type::member)> }

// In declaration order; only e_magic gets a decoding, and e_res and e_res2 are recorded element by
// element.
inline constexpr FieldSpec kDosFields[] = {
    VAROMBY_VALUE_FIELD(IMAGE_DOS_HEADER, e_magic, kDosSignatureValue),
    VAROMBY_FIELD(IMAGE_DOS_HEADER, e_cblp),
    VAROMBY_FIELD(IMAGE_DOS_HEADER, e_cp),
    VAROMBY_FIELD(IMAGE_DOS_HEADER, e_crlc),
    VAROMBY_FIELD(IMAGE_DOS_HEADER, e_cparhdr),
    VAROMBY_FIELD(IMAGE_DOS_HEADER, e_minalloc),
    VAROMBY_FIELD(IMAGE_DOS_HEADER, e_maxalloc),
    VAROMBY_FIELD(IMAGE_DOS_HEADER, e_ss),
    VAROMBY_FIELD(IMAGE_DOS_HEADER, e_sp),
    VAROMBY_FIELD(IMAGE_DOS_HEADER, e_csum),
    VAROMBY_FIELD(IMAGE_DOS_HEADER, e_ip),
    VAROMBY_FIELD(IMAGE_DOS_HEADER, e_cs),
    VAROMBY_FIELD(IMAGE_DOS_HEADER, e_lfarlc),
    VAROMBY_FIELD(IMAGE_DOS_HEADER, e_ovno),
    VAROMBY_ARRAY_FIELD(IMAGE_DOS_HEADER, e_res),
    VAROMBY_FIELD(IMAGE_DOS_HEADER, e_oemid),
    VAROMBY_FIELD(IMAGE_DOS_HEADER, e_oeminfo),
    VAROMBY_ARRAY_FIELD(IMAGE_DOS_HEADER, e_res2),
    VAROMBY_FIELD(IMAGE_DOS_HEADER, e_lfanew),
};

// TimeDateStamp decodes as a time; Machine and Characteristics through their own value names.
inline constexpr FieldSpec kFileHeaderFields[] = {
    VAROMBY_VALUE_FIELD(IMAGE_FILE_HEADER, Machine, kMachineValue),
    VAROMBY_FIELD(IMAGE_FILE_HEADER, NumberOfSections),
    VAROMBY_VALUE_FIELD(IMAGE_FILE_HEADER, TimeDateStamp, kTimeValue),
    VAROMBY_FIELD(IMAGE_FILE_HEADER, PointerToSymbolTable),
    VAROMBY_FIELD(IMAGE_FILE_HEADER, NumberOfSymbols),
    VAROMBY_FIELD(IMAGE_FILE_HEADER, SizeOfOptionalHeader),
    VAROMBY_VALUE_FIELD(IMAGE_FILE_HEADER, Characteristics, kFileCharacteristicsValue),
};

// Names the members common to both optional-header layouts, so `offsetof` resolves per type:
// ImageBase lands at 28 in PE32 and 24 in PE32+. DataDirectory is not in the list.
#define VAROMBY_OPTIONAL_FIELDS(T)                                                                                    \
  VAROMBY_VALUE_FIELD(T, Magic, kOptionalMagicValue), VAROMBY_FIELD(T, MajorLinkerVersion),                           \
      VAROMBY_FIELD(T, MinorLinkerVersion), VAROMBY_FIELD(T, SizeOfCode), VAROMBY_FIELD(T, SizeOfInitializedData),    \
      VAROMBY_FIELD(T, SizeOfUninitializedData), VAROMBY_FIELD(T, AddressOfEntryPoint), VAROMBY_FIELD(T, BaseOfCode), \
      VAROMBY_FIELD(T, ImageBase), VAROMBY_FIELD(T, SectionAlignment), VAROMBY_FIELD(T, FileAlignment),               \
      VAROMBY_FIELD(T, MajorOperatingSystemVersion), VAROMBY_FIELD(T, MinorOperatingSystemVersion),                   \
      VAROMBY_FIELD(T, MajorImageVersion), VAROMBY_FIELD(T, MinorImageVersion),                                       \
      VAROMBY_FIELD(T, MajorSubsystemVersion), VAROMBY_FIELD(T, MinorSubsystemVersion),                               \
      VAROMBY_FIELD(T, Win32VersionValue), VAROMBY_FIELD(T, SizeOfImage), VAROMBY_FIELD(T, SizeOfHeaders),            \
      VAROMBY_FIELD(T, CheckSum), VAROMBY_VALUE_FIELD(T, Subsystem, kSubsystemValue),                                 \
      VAROMBY_VALUE_FIELD(T, DllCharacteristics, kDllCharacteristicsValue), VAROMBY_FIELD(T, SizeOfStackReserve),     \
      VAROMBY_FIELD(T, SizeOfStackCommit), VAROMBY_FIELD(T, SizeOfHeapReserve), VAROMBY_FIELD(T, SizeOfHeapCommit),   \
      VAROMBY_FIELD(T, LoaderFlags), VAROMBY_FIELD(T, NumberOfRvaAndSizes)

// BaseOfData, which exists only in PE32, comes last here although it lies at offset 24, so this
// table is not in offset order.
inline constexpr FieldSpec kOptionalFields32[] = {VAROMBY_OPTIONAL_FIELDS(IMAGE_OPTIONAL_HEADER32),
                                                  VAROMBY_FIELD(IMAGE_OPTIONAL_HEADER32, BaseOfData)};
// PE32+ has no BaseOfData, so the shared list is the whole table.
inline constexpr FieldSpec kOptionalFields64[] = {VAROMBY_OPTIONAL_FIELDS(IMAGE_OPTIONAL_HEADER64)};

// The 8 name bytes decode as text.
inline constexpr FieldSpec kSectionFields[] = {
    VAROMBY_VALUE_FIELD(IMAGE_SECTION_HEADER, Name, kTextValue),
    VAROMBY_FIELD(IMAGE_SECTION_HEADER, VirtualSize),
    VAROMBY_FIELD(IMAGE_SECTION_HEADER, VirtualAddress),
    VAROMBY_FIELD(IMAGE_SECTION_HEADER, SizeOfRawData),
    VAROMBY_FIELD(IMAGE_SECTION_HEADER, PointerToRawData),
    VAROMBY_FIELD(IMAGE_SECTION_HEADER, PointerToRelocations),
    VAROMBY_FIELD(IMAGE_SECTION_HEADER, PointerToLinenumbers),
    VAROMBY_FIELD(IMAGE_SECTION_HEADER, NumberOfRelocations),
    VAROMBY_FIELD(IMAGE_SECTION_HEADER, NumberOfLinenumbers),
    VAROMBY_VALUE_FIELD(IMAGE_SECTION_HEADER, Characteristics, kSectionCharacteristicsValue),
};

// TimeDateStamp decodes as a time.
inline constexpr FieldSpec kImportDescriptorFields[] = {
    VAROMBY_FIELD(IMAGE_IMPORT_DESCRIPTOR, OriginalFirstThunk),
    VAROMBY_VALUE_FIELD(IMAGE_IMPORT_DESCRIPTOR, TimeDateStamp, kTimeValue),
    VAROMBY_FIELD(IMAGE_IMPORT_DESCRIPTOR, ForwarderChain),
    VAROMBY_FIELD(IMAGE_IMPORT_DESCRIPTOR, Name),
    VAROMBY_FIELD(IMAGE_IMPORT_DESCRIPTOR, FirstThunk),
};

// TimeDateStamp decodes as a time; the others read as numbers.
inline constexpr FieldSpec kExportDirectoryFields[] = {
    VAROMBY_FIELD(IMAGE_EXPORT_DIRECTORY, Characteristics),
    VAROMBY_VALUE_FIELD(IMAGE_EXPORT_DIRECTORY, TimeDateStamp, kTimeValue),
    VAROMBY_FIELD(IMAGE_EXPORT_DIRECTORY, MajorVersion),
    VAROMBY_FIELD(IMAGE_EXPORT_DIRECTORY, MinorVersion),
    VAROMBY_FIELD(IMAGE_EXPORT_DIRECTORY, Name),
    VAROMBY_FIELD(IMAGE_EXPORT_DIRECTORY, Base),
    VAROMBY_FIELD(IMAGE_EXPORT_DIRECTORY, NumberOfFunctions),
    VAROMBY_FIELD(IMAGE_EXPORT_DIRECTORY, NumberOfNames),
    VAROMBY_FIELD(IMAGE_EXPORT_DIRECTORY, AddressOfFunctions),
    VAROMBY_FIELD(IMAGE_EXPORT_DIRECTORY, AddressOfNames),
    VAROMBY_FIELD(IMAGE_EXPORT_DIRECTORY, AddressOfNameOrdinals),
};

#undef VAROMBY_OPTIONAL_FIELDS
#undef VAROMBY_ARRAY_FIELD
#undef VAROMBY_VALUE_FIELD
#undef VAROMBY_FIELD

// The data directories by their winnt.h names, without the
// IMAGE_DIRECTORY_ENTRY_ prefix; the reserved last one by its index.
inline constexpr const char* kDirectoryNames[kDataDirectoryCount] = {
    "EXPORT",    "IMPORT", "RESOURCE",    "EXCEPTION",    "SECURITY", "BASERELOC",    "DEBUG",          "ARCHITECTURE",
    "GLOBALPTR", "TLS",    "LOAD_CONFIG", "BOUND_IMPORT", "IAT",      "DELAY_IMPORT", "COM_DESCRIPTOR", "15"};

// The ranges of directories recorded whole, by the name the record takes.
struct WholeDirectory {
  // Position in DataDirectory, one of the kDirectory constants.
  std::size_t index;
  // The record's label.
  const char* name;
};
// Five directories, each recorded as one range rather than field by field.
inline constexpr WholeDirectory kWholeDirectories[] = {
    {kDirectoryResource, "Resource"},           {kDirectoryLoadConfig, "LoadConfig"},
    {kDirectoryBoundImport, "BoundImport"},     {kDirectoryDelayImport, "DelayImport"},
    {kDirectoryComDescriptor, "ComDescriptor"},
};

// One record per field of the record at `base` whose bytes lie within its
// first `limit` bytes; an array gets one per element: `e_res[0]`, `e_res[1]`.
void AddFields(std::vector<HeaderRecord>& records, std::uint64_t base, std::uint64_t limit, const std::string& prefix,
               std::span<const FieldSpec> fields);

}  // namespace varomby::pe_fields
