/*
 * Declares the PE/COFF structures byte for byte, packed to alignment 1, together with the
 * signature, magic, directory-index and flag constants used to check and walk them. The DOS
 * header's e_lfanew leads to the NT headers, whose optional header Magic picks the 32- or 64-bit
 * layout. The section table lies SizeOfOptionalHeader bytes past the optional header's start. The
 * closing `static_assert`s pin every size and key offset to the published layout at compile time.
 */
#pragma once
// The PE/COFF records as they lie in a file or a mapped image: packed,
// little-endian, with the standard field names and widths. Read them only
// through ByteReader, which copies the bytes into the record.
#include <cstddef>
#include <cstdint>

namespace varomby {

// Compared with e_magic as read little-endian from bytes 0x4D 0x5A.
inline constexpr std::uint16_t kDosSignature = 0x5A4D;     // "MZ"
// Compared with the Signature field at the start of the NT headers.
inline constexpr std::uint32_t kNtSignature = 0x00004550;  // "PE\0\0"
// The optional header's Magic for the 32-bit layout.
inline constexpr std::uint16_t kPe32Magic = 0x10B;
// The Magic for the PE32+ layout.
inline constexpr std::uint16_t kPe32PlusMagic = 0x20B;
// Both optional headers hold a fixed array of this many entries; NumberOfRvaAndSizes does not size
// it.
inline constexpr std::size_t kDataDirectoryCount = 16;
// A shorter name is padded with NULs; an 8-character name has no terminator.
inline constexpr std::size_t kSectionNameLength = 8;

// Indices into DataDirectory.
inline constexpr std::size_t kDirectoryExport = 0;
inline constexpr std::size_t kDirectoryImport = 1;
inline constexpr std::size_t kDirectoryResource = 2;
inline constexpr std::size_t kDirectoryException = 3;
inline constexpr std::size_t kDirectorySecurity = 4;
inline constexpr std::size_t kDirectoryBaseRelocation = 5;
inline constexpr std::size_t kDirectoryDebug = 6;
// Indices 7, 8 and 15 have no constant here; kDirectoryNames labels them.
inline constexpr std::size_t kDirectoryTls = 9;
inline constexpr std::size_t kDirectoryLoadConfig = 10;
inline constexpr std::size_t kDirectoryBoundImport = 11;
inline constexpr std::size_t kDirectoryIat = 12;
inline constexpr std::size_t kDirectoryDelayImport = 13;
inline constexpr std::size_t kDirectoryComDescriptor = 14;

// Section characteristics of code.
inline constexpr std::uint32_t kSectionContainsCode = 0x00000020u;
// Either bit marks a section as code, so test against both.
inline constexpr std::uint32_t kSectionMemExecute = 0x20000000u;

// COFF symbol storage classes and the type of a function.
inline constexpr std::uint8_t kSymbolClassExternal = 2;
inline constexpr std::uint8_t kSymbolClassStatic = 3;
// Type's bits 4–5 hold the derived type; 0x20 there means a function, so test `Type & 0x30`.
inline constexpr std::uint16_t kSymbolTypeFunction = 0x20;

// Base relocation entry types (the high 4 bits of each 16-bit entry).
inline constexpr std::uint16_t kRelocationAbsolute = 0;
// 32-bit fixup; kRelocationAbsolute entries only pad a block. Entry 0x3010 is type 3 at offset
// 0x010 in its page.
inline constexpr std::uint16_t kRelocationHighLow = 3;
// 64-bit fixup.
inline constexpr std::uint16_t kRelocationDir64 = 10;

// An import thunk with this bit set names its function by ordinal.
inline constexpr std::uint32_t kImportOrdinalFlag32 = 0x80000000u;
// With this bit clear, the low bits hold the RVA of a hint/name entry; with it set, the ordinal is
// in the low 16 bits.
inline constexpr std::uint64_t kImportOrdinalFlag64 = 0x8000000000000000ull;

// FileHeader.Characteristics bit of a DLL.
inline constexpr std::uint16_t kFileDll = 0x2000;

#pragma pack(push, 1)

// 64 bytes at file offset 0.
struct IMAGE_DOS_HEADER {
  std::uint16_t e_magic;
  std::uint16_t e_cblp;
  std::uint16_t e_cp;
  std::uint16_t e_crlc;
  std::uint16_t e_cparhdr;
  std::uint16_t e_minalloc;
  std::uint16_t e_maxalloc;
  std::uint16_t e_ss;
  std::uint16_t e_sp;
  std::uint16_t e_csum;
  std::uint16_t e_ip;
  std::uint16_t e_cs;
  std::uint16_t e_lfarlc;
  std::uint16_t e_ovno;
  std::uint16_t e_res[4];
  std::uint16_t e_oemid;
  std::uint16_t e_oeminfo;
  std::uint16_t e_res2[10];
  // Signed file offset of the NT headers; a negative value would point before the file's start.
  std::int32_t e_lfanew;
};

struct IMAGE_FILE_HEADER {
  std::uint16_t Machine;
  std::uint16_t NumberOfSections;
  std::uint32_t TimeDateStamp;
  std::uint32_t PointerToSymbolTable;
  std::uint32_t NumberOfSymbols;
  // The section table begins this many bytes after the optional header's start, not necessarily
  // right after its struct.
  std::uint16_t SizeOfOptionalHeader;
  std::uint16_t Characteristics;
};

// RVA and size; the security entry's VirtualAddress is a file offset instead.
struct IMAGE_DATA_DIRECTORY {
  std::uint32_t VirtualAddress;
  std::uint32_t Size;
};

struct IMAGE_OPTIONAL_HEADER32 {
  std::uint16_t Magic;
  std::uint8_t MajorLinkerVersion;
  std::uint8_t MinorLinkerVersion;
  std::uint32_t SizeOfCode;
  std::uint32_t SizeOfInitializedData;
  std::uint32_t SizeOfUninitializedData;
  std::uint32_t AddressOfEntryPoint;
  std::uint32_t BaseOfCode;
  // PE32 only: its 4 bytes put ImageBase at 28 here and 24 in PE32+, where the 8-byte ImageBase
  // brings SectionAlignment back to 32 in both.
  std::uint32_t BaseOfData;
  std::uint32_t ImageBase;
  std::uint32_t SectionAlignment;
  std::uint32_t FileAlignment;
  std::uint16_t MajorOperatingSystemVersion;
  std::uint16_t MinorOperatingSystemVersion;
  std::uint16_t MajorImageVersion;
  std::uint16_t MinorImageVersion;
  std::uint16_t MajorSubsystemVersion;
  std::uint16_t MinorSubsystemVersion;
  std::uint32_t Win32VersionValue;
  std::uint32_t SizeOfImage;
  std::uint32_t SizeOfHeaders;
  std::uint32_t CheckSum;
  std::uint16_t Subsystem;
  std::uint16_t DllCharacteristics;
  std::uint32_t SizeOfStackReserve;
  std::uint32_t SizeOfStackCommit;
  std::uint32_t SizeOfHeapReserve;
  std::uint32_t SizeOfHeapCommit;
  std::uint32_t LoaderFlags;
  std::uint32_t NumberOfRvaAndSizes;
  // At 96: 96 + 16 × 8 = 224, the struct's size.
  IMAGE_DATA_DIRECTORY DataDirectory[kDataDirectoryCount];
};

// PE32+: no BaseOfData, 64-bit ImageBase and stack/heap sizes.
struct IMAGE_OPTIONAL_HEADER64 {
  std::uint16_t Magic;
  std::uint8_t MajorLinkerVersion;
  std::uint8_t MinorLinkerVersion;
  std::uint32_t SizeOfCode;
  std::uint32_t SizeOfInitializedData;
  std::uint32_t SizeOfUninitializedData;
  std::uint32_t AddressOfEntryPoint;
  std::uint32_t BaseOfCode;
  std::uint64_t ImageBase;
  std::uint32_t SectionAlignment;
  std::uint32_t FileAlignment;
  std::uint16_t MajorOperatingSystemVersion;
  std::uint16_t MinorOperatingSystemVersion;
  std::uint16_t MajorImageVersion;
  std::uint16_t MinorImageVersion;
  std::uint16_t MajorSubsystemVersion;
  std::uint16_t MinorSubsystemVersion;
  std::uint32_t Win32VersionValue;
  std::uint32_t SizeOfImage;
  std::uint32_t SizeOfHeaders;
  std::uint32_t CheckSum;
  std::uint16_t Subsystem;
  std::uint16_t DllCharacteristics;
  // Four 8-byte sizes from 72 move LoaderFlags to 104 and DataDirectory to 112; 112 + 128 = 240.
  std::uint64_t SizeOfStackReserve;
  std::uint64_t SizeOfStackCommit;
  std::uint64_t SizeOfHeapReserve;
  std::uint64_t SizeOfHeapCommit;
  std::uint32_t LoaderFlags;
  std::uint32_t NumberOfRvaAndSizes;
  IMAGE_DATA_DIRECTORY DataDirectory[kDataDirectoryCount];
};

// 4 + 20 + 224 = 248 bytes.
struct IMAGE_NT_HEADERS32 {
  std::uint32_t Signature;
  IMAGE_FILE_HEADER FileHeader;
  IMAGE_OPTIONAL_HEADER32 OptionalHeader;
};

// 4 + 20 + 240 = 264; FileHeader sits at 4 in both, so it reads the same before the layout is
// known.
struct IMAGE_NT_HEADERS64 {
  std::uint32_t Signature;
  IMAGE_FILE_HEADER FileHeader;
  IMAGE_OPTIONAL_HEADER64 OptionalHeader;
};

// 8 + 6 × 4 + 2 × 2 + 4 = 40 bytes per entry.
struct IMAGE_SECTION_HEADER {
  std::uint8_t Name[kSectionNameLength];
  std::uint32_t VirtualSize;  // Misc.VirtualSize; PhysicalAddress in object files
  std::uint32_t VirtualAddress;
  std::uint32_t SizeOfRawData;
  std::uint32_t PointerToRawData;
  std::uint32_t PointerToRelocations;
  std::uint32_t PointerToLinenumbers;
  std::uint16_t NumberOfRelocations;
  std::uint16_t NumberOfLinenumbers;
  std::uint32_t Characteristics;
};

// One block of the base relocation table; SizeOfBlock counts this header and
// the 16-bit entries that follow it.
struct IMAGE_BASE_RELOCATION {
  // RVA of the 4 KiB page the entries patch; SizeOfBlock 16 gives (16 − 8) / 2 = 4 entries.
  std::uint32_t VirtualAddress;
  std::uint32_t SizeOfBlock;
};

struct IMAGE_IMPORT_DESCRIPTOR {
  std::uint32_t OriginalFirstThunk;  // also called Characteristics; 0 ends the table
  std::uint32_t TimeDateStamp;
  std::uint32_t ForwarderChain;
  std::uint32_t Name;
  std::uint32_t FirstThunk;
};

struct IMAGE_EXPORT_DIRECTORY {
  std::uint32_t Characteristics;
  std::uint32_t TimeDateStamp;
  std::uint16_t MajorVersion;
  std::uint16_t MinorVersion;
  std::uint32_t Name;
  std::uint32_t Base;
  std::uint32_t NumberOfFunctions;
  std::uint32_t NumberOfNames;
  // RVA of NumberOfFunctions 4-byte RVAs; entry i has ordinal Base + i.
  std::uint32_t AddressOfFunctions;
  std::uint32_t AddressOfNames;
  std::uint32_t AddressOfNameOrdinals;
};

// One record of the COFF symbol table: a short name in place, or (first four
// bytes zero) the offset of a long name in the string table after the table.
struct IMAGE_SYMBOL {
  // When the first four bytes are zero, bytes 4–7 hold the string-table offset.
  std::uint8_t ShortName[8];
  std::uint32_t Value;
  // 1-based index into the section table; zero and negative values name no section.
  std::int16_t SectionNumber;
  std::uint16_t Type;
  std::uint8_t StorageClass;
  // That many 18-byte records follow and belong to this one.
  std::uint8_t NumberOfAuxSymbols;
};

struct IMAGE_DEBUG_DIRECTORY {
  std::uint32_t Characteristics;
  std::uint32_t TimeDateStamp;
  std::uint16_t MajorVersion;
  std::uint16_t MinorVersion;
  std::uint32_t Type;
  std::uint32_t SizeOfData;
  // AddressOfRawData is an RVA; PointerToRawData is a file offset.
  std::uint32_t AddressOfRawData;
  std::uint32_t PointerToRawData;
};

// One function of a PE32+ exception table (.pdata), as RVAs.
struct IMAGE_RUNTIME_FUNCTION_ENTRY {
  std::uint32_t BeginAddress;
  std::uint32_t EndAddress;
  std::uint32_t UnwindInfoAddress;
};

#pragma pack(pop)

// Four pointer-sized fields plus two 32-bit ones: 4 × 4 + 8 = 24, and 4 × 8 + 8 = 40.
inline constexpr std::size_t kTlsDirectorySize32 = 24;
inline constexpr std::size_t kTlsDirectorySize64 = 40;

// Sizes and offsets as published; a mismatch would misread every file.
static_assert(sizeof(IMAGE_DOS_HEADER) == 64);
// Fourteen 2-byte fields precede e_res: 14 × 2 = 28.
static_assert(offsetof(IMAGE_DOS_HEADER, e_res) == 28);
static_assert(offsetof(IMAGE_DOS_HEADER, e_oemid) == 36);
static_assert(offsetof(IMAGE_DOS_HEADER, e_res2) == 40);
static_assert(offsetof(IMAGE_DOS_HEADER, e_lfanew) == 60);

static_assert(sizeof(IMAGE_FILE_HEADER) == 20);
static_assert(offsetof(IMAGE_FILE_HEADER, NumberOfSections) == 2);
static_assert(offsetof(IMAGE_FILE_HEADER, SizeOfOptionalHeader) == 16);
static_assert(offsetof(IMAGE_FILE_HEADER, Characteristics) == 18);

static_assert(sizeof(IMAGE_DATA_DIRECTORY) == 8);

static_assert(sizeof(IMAGE_OPTIONAL_HEADER32) == 224);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, AddressOfEntryPoint) == 16);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, ImageBase) == 28);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, SectionAlignment) == 32);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfImage) == 56);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfHeaders) == 60);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfStackReserve) == 72);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes) == 92);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory) == 96);

static_assert(sizeof(IMAGE_OPTIONAL_HEADER64) == 240);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER64, ImageBase) == 24);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER64, SectionAlignment) == 32);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER64, SizeOfImage) == 56);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER64, SizeOfHeaders) == 60);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER64, SizeOfStackReserve) == 72);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER64, LoaderFlags) == 104);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes) == 108);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory) == 112);

static_assert(sizeof(IMAGE_NT_HEADERS32) == 248);
static_assert(offsetof(IMAGE_NT_HEADERS32, FileHeader) == 4);
static_assert(offsetof(IMAGE_NT_HEADERS32, OptionalHeader) == 24);
static_assert(sizeof(IMAGE_NT_HEADERS64) == 264);
static_assert(offsetof(IMAGE_NT_HEADERS64, OptionalHeader) == 24);

static_assert(sizeof(IMAGE_SECTION_HEADER) == 40);
static_assert(offsetof(IMAGE_SECTION_HEADER, VirtualSize) == 8);
static_assert(offsetof(IMAGE_SECTION_HEADER, VirtualAddress) == 12);
static_assert(offsetof(IMAGE_SECTION_HEADER, SizeOfRawData) == 16);
static_assert(offsetof(IMAGE_SECTION_HEADER, PointerToRawData) == 20);
static_assert(offsetof(IMAGE_SECTION_HEADER, NumberOfRelocations) == 32);
static_assert(offsetof(IMAGE_SECTION_HEADER, Characteristics) == 36);

static_assert(sizeof(IMAGE_BASE_RELOCATION) == 8);
static_assert(sizeof(IMAGE_IMPORT_DESCRIPTOR) == 20);
static_assert(offsetof(IMAGE_IMPORT_DESCRIPTOR, Name) == 12);
static_assert(offsetof(IMAGE_IMPORT_DESCRIPTOR, FirstThunk) == 16);
static_assert(sizeof(IMAGE_EXPORT_DIRECTORY) == 40);
// 8 + 4 + 2 + 2 + 1 + 1 = 18; without packing, alignment padding would make this 20.
static_assert(sizeof(IMAGE_SYMBOL) == 18);
static_assert(sizeof(IMAGE_DEBUG_DIRECTORY) == 28);
static_assert(sizeof(IMAGE_RUNTIME_FUNCTION_ENTRY) == 12);
static_assert(offsetof(IMAGE_EXPORT_DIRECTORY, Name) == 12);
static_assert(offsetof(IMAGE_EXPORT_DIRECTORY, NumberOfFunctions) == 20);
static_assert(offsetof(IMAGE_EXPORT_DIRECTORY, AddressOfNameOrdinals) == 36);

}  // namespace varomby
