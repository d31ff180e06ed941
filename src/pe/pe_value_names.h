/*
 * Lookup tables that turn raw PE header field values into their winnt.h names, one table per
 * decoded field. Each table is paired below with a ValueDecoding that says how it is matched. A
 * kEnum field is one value matched whole against Enumerator entries. A kFlags field is a set of
 * bits, each named by a Flag entry, plus mask entries for multi-bit subfields. The matching itself
 * lives in image/value_decoding.h; this header only supplies values and names, all constexpr, so
 * building them needs no work at start-up.
 */
#pragma once
// The values and bits of PE header fields by their winnt.h names.
#include "image/value_decoding.h"

namespace varomby::pe_fields {

// Decoded as an enum over the whole Machine field, with entries in ascending order of value. A
// machine value not listed here has no name.
inline constexpr ValueName kMachineNames[] = {
    Enumerator(0x0000, "IMAGE_FILE_MACHINE_UNKNOWN"),   Enumerator(0x014C, "IMAGE_FILE_MACHINE_I386"),
    Enumerator(0x0162, "IMAGE_FILE_MACHINE_R3000"),     Enumerator(0x0166, "IMAGE_FILE_MACHINE_R4000"),
    Enumerator(0x0168, "IMAGE_FILE_MACHINE_R10000"),    Enumerator(0x0169, "IMAGE_FILE_MACHINE_WCEMIPSV2"),
    Enumerator(0x0184, "IMAGE_FILE_MACHINE_ALPHA"),     Enumerator(0x01A2, "IMAGE_FILE_MACHINE_SH3"),
    Enumerator(0x01A3, "IMAGE_FILE_MACHINE_SH3DSP"),    Enumerator(0x01A4, "IMAGE_FILE_MACHINE_SH3E"),
    Enumerator(0x01A6, "IMAGE_FILE_MACHINE_SH4"),       Enumerator(0x01A8, "IMAGE_FILE_MACHINE_SH5"),
    Enumerator(0x01C0, "IMAGE_FILE_MACHINE_ARM"),       Enumerator(0x01C2, "IMAGE_FILE_MACHINE_THUMB"),
    Enumerator(0x01C4, "IMAGE_FILE_MACHINE_ARMNT"),     Enumerator(0x01D3, "IMAGE_FILE_MACHINE_AM33"),
    Enumerator(0x01F0, "IMAGE_FILE_MACHINE_POWERPC"),   Enumerator(0x01F1, "IMAGE_FILE_MACHINE_POWERPCFP"),
    Enumerator(0x0200, "IMAGE_FILE_MACHINE_IA64"),      Enumerator(0x0266, "IMAGE_FILE_MACHINE_MIPS16"),
    Enumerator(0x0284, "IMAGE_FILE_MACHINE_ALPHA64"),   Enumerator(0x0366, "IMAGE_FILE_MACHINE_MIPSFPU"),
    Enumerator(0x0466, "IMAGE_FILE_MACHINE_MIPSFPU16"), Enumerator(0x0520, "IMAGE_FILE_MACHINE_TRICORE"),
    Enumerator(0x0CEF, "IMAGE_FILE_MACHINE_CEF"),       Enumerator(0x0EBC, "IMAGE_FILE_MACHINE_EBC"),
    Enumerator(0x8664, "IMAGE_FILE_MACHINE_AMD64"),     Enumerator(0x9041, "IMAGE_FILE_MACHINE_M32R"),
    Enumerator(0xAA64, "IMAGE_FILE_MACHINE_ARM64"),     Enumerator(0xC0EE, "IMAGE_FILE_MACHINE_CEE"),
};

// Each entry is one bit of the 16-bit file Characteristics. Bit 0x0040 has no entry, so if it is
// set it gets no name from this table.
inline constexpr ValueName kFileCharacteristicsNames[] = {
    Flag(0x0001, "IMAGE_FILE_RELOCS_STRIPPED"),
    Flag(0x0002, "IMAGE_FILE_EXECUTABLE_IMAGE"),
    Flag(0x0004, "IMAGE_FILE_LINE_NUMS_STRIPPED"),
    Flag(0x0008, "IMAGE_FILE_LOCAL_SYMS_STRIPPED"),
    Flag(0x0010, "IMAGE_FILE_AGGRESIVE_WS_TRIM"),
    Flag(0x0020, "IMAGE_FILE_LARGE_ADDRESS_AWARE"),
    Flag(0x0080, "IMAGE_FILE_BYTES_REVERSED_LO"),
    Flag(0x0100, "IMAGE_FILE_32BIT_MACHINE"),
    Flag(0x0200, "IMAGE_FILE_DEBUG_STRIPPED"),
    Flag(0x0400, "IMAGE_FILE_REMOVABLE_RUN_FROM_SWAP"),
    Flag(0x0800, "IMAGE_FILE_NET_RUN_FROM_SWAP"),
    Flag(0x1000, "IMAGE_FILE_SYSTEM"),
    Flag(0x2000, "IMAGE_FILE_DLL"),
    Flag(0x4000, "IMAGE_FILE_UP_SYSTEM_ONLY"),
    Flag(0x8000, "IMAGE_FILE_BYTES_REVERSED_HI"),
};

// Magic is matched whole: it tells which optional header layout the rest of the header uses.
inline constexpr ValueName kOptionalMagicNames[] = {
    Enumerator(0x10B, "IMAGE_NT_OPTIONAL_HDR32_MAGIC"),
    Enumerator(0x20B, "IMAGE_NT_OPTIONAL_HDR64_MAGIC"),
    Enumerator(0x107, "IMAGE_ROM_OPTIONAL_HDR_MAGIC"),
};

// The listed values have gaps (4, 6 and 15 have no entry), and those values stay unnamed.
inline constexpr ValueName kSubsystemNames[] = {
    Enumerator(0, "IMAGE_SUBSYSTEM_UNKNOWN"),
    Enumerator(1, "IMAGE_SUBSYSTEM_NATIVE"),
    Enumerator(2, "IMAGE_SUBSYSTEM_WINDOWS_GUI"),
    Enumerator(3, "IMAGE_SUBSYSTEM_WINDOWS_CUI"),
    Enumerator(5, "IMAGE_SUBSYSTEM_OS2_CUI"),
    Enumerator(7, "IMAGE_SUBSYSTEM_POSIX_CUI"),
    Enumerator(8, "IMAGE_SUBSYSTEM_NATIVE_WINDOWS"),
    Enumerator(9, "IMAGE_SUBSYSTEM_WINDOWS_CE_GUI"),
    Enumerator(10, "IMAGE_SUBSYSTEM_EFI_APPLICATION"),
    Enumerator(11, "IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER"),
    Enumerator(12, "IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER"),
    Enumerator(13, "IMAGE_SUBSYSTEM_EFI_ROM"),
    Enumerator(14, "IMAGE_SUBSYSTEM_XBOX"),
    Enumerator(16, "IMAGE_SUBSYSTEM_WINDOWS_BOOT_APPLICATION"),
};

// Only bits from 0x0020 up are listed; any lower bit that is set is left unnamed.
inline constexpr ValueName kDllCharacteristicsNames[] = {
    Flag(0x0020, "IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA"),
    Flag(0x0040, "IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE"),
    Flag(0x0080, "IMAGE_DLLCHARACTERISTICS_FORCE_INTEGRITY"),
    Flag(0x0100, "IMAGE_DLLCHARACTERISTICS_NX_COMPAT"),
    Flag(0x0200, "IMAGE_DLLCHARACTERISTICS_NO_ISOLATION"),
    Flag(0x0400, "IMAGE_DLLCHARACTERISTICS_NO_SEH"),
    Flag(0x0800, "IMAGE_DLLCHARACTERISTICS_NO_BIND"),
    Flag(0x1000, "IMAGE_DLLCHARACTERISTICS_APPCONTAINER"),
    Flag(0x2000, "IMAGE_DLLCHARACTERISTICS_WDM_DRIVER"),
    Flag(0x4000, "IMAGE_DLLCHARACTERISTICS_GUARD_CF"),
    Flag(0x8000, "IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE"),
};

// IMAGE_SCN_ALIGN_* is a 4-bit field (IMAGE_SCN_ALIGN_MASK), not single
// bits; IMAGE_SCN_GPREL and IMAGE_SCN_MEM_PURGEABLE share their bits with
// IMAGE_SCN_MEM_FARDATA and IMAGE_SCN_MEM_16BIT and take their place.
constexpr std::uint64_t kSectionAlignMask = 0x00F00000;
// Flag entries name single bits, while the ALIGN entries carry kSectionAlignMask and the value the
// masked field must equal. A field holding 0x00300000 therefore names only IMAGE_SCN_ALIGN_4BYTES,
// not the 1BYTES and 2BYTES entries whose bits it contains. A field of 0 or 0x00F00000 matches no
// ALIGN entry.
inline constexpr ValueName kSectionCharacteristicsNames[] = {
    Flag(0x00000008, "IMAGE_SCN_TYPE_NO_PAD"),
    Flag(0x00000020, "IMAGE_SCN_CNT_CODE"),
    Flag(0x00000040, "IMAGE_SCN_CNT_INITIALIZED_DATA"),
    Flag(0x00000080, "IMAGE_SCN_CNT_UNINITIALIZED_DATA"),
    Flag(0x00000100, "IMAGE_SCN_LNK_OTHER"),
    Flag(0x00000200, "IMAGE_SCN_LNK_INFO"),
    Flag(0x00000800, "IMAGE_SCN_LNK_REMOVE"),
    Flag(0x00001000, "IMAGE_SCN_LNK_COMDAT"),
    Flag(0x00004000, "IMAGE_SCN_NO_DEFER_SPEC_EXC"),
    Flag(0x00008000, "IMAGE_SCN_GPREL"),
    Flag(0x00020000, "IMAGE_SCN_MEM_PURGEABLE"),
    Flag(0x00040000, "IMAGE_SCN_MEM_LOCKED"),
    Flag(0x00080000, "IMAGE_SCN_MEM_PRELOAD"),
    {kSectionAlignMask, 0x00100000, "IMAGE_SCN_ALIGN_1BYTES"},
    {kSectionAlignMask, 0x00200000, "IMAGE_SCN_ALIGN_2BYTES"},
    {kSectionAlignMask, 0x00300000, "IMAGE_SCN_ALIGN_4BYTES"},
    {kSectionAlignMask, 0x00400000, "IMAGE_SCN_ALIGN_8BYTES"},
    {kSectionAlignMask, 0x00500000, "IMAGE_SCN_ALIGN_16BYTES"},
    {kSectionAlignMask, 0x00600000, "IMAGE_SCN_ALIGN_32BYTES"},
    {kSectionAlignMask, 0x00700000, "IMAGE_SCN_ALIGN_64BYTES"},
    {kSectionAlignMask, 0x00800000, "IMAGE_SCN_ALIGN_128BYTES"},
    {kSectionAlignMask, 0x00900000, "IMAGE_SCN_ALIGN_256BYTES"},
    {kSectionAlignMask, 0x00A00000, "IMAGE_SCN_ALIGN_512BYTES"},
    {kSectionAlignMask, 0x00B00000, "IMAGE_SCN_ALIGN_1024BYTES"},
    {kSectionAlignMask, 0x00C00000, "IMAGE_SCN_ALIGN_2048BYTES"},
    {kSectionAlignMask, 0x00D00000, "IMAGE_SCN_ALIGN_4096BYTES"},
    {kSectionAlignMask, 0x00E00000, "IMAGE_SCN_ALIGN_8192BYTES"},
    Flag(0x01000000, "IMAGE_SCN_LNK_NRELOC_OVFL"),
    Flag(0x02000000, "IMAGE_SCN_MEM_DISCARDABLE"),
    Flag(0x04000000, "IMAGE_SCN_MEM_NOT_CACHED"),
    Flag(0x08000000, "IMAGE_SCN_MEM_NOT_PAGED"),
    Flag(0x10000000, "IMAGE_SCN_MEM_SHARED"),
    Flag(0x20000000, "IMAGE_SCN_MEM_EXECUTE"),
    Flag(0x40000000, "IMAGE_SCN_MEM_READ"),
    Flag(0x80000000, "IMAGE_SCN_MEM_WRITE"),
};

// A single-entry table. The signature is checked when the headers are read; this only gives a name
// to the value found there.
inline constexpr ValueName kDosSignatureNames[] = {Enumerator(0x5A4D, "IMAGE_DOS_SIGNATURE")};
inline constexpr ValueName kNtSignatureNames[] = {Enumerator(0x00004550, "IMAGE_NT_SIGNATURE")};

// Each decoding pairs a kind with its table. Machine, optional magic, subsystem and the two
// signatures are matched whole; both characteristics fields are decoded bit by bit.
inline constexpr ValueDecoding kMachineValue{FieldKind::kEnum, kMachineNames};
inline constexpr ValueDecoding kFileCharacteristicsValue{FieldKind::kFlags, kFileCharacteristicsNames};
inline constexpr ValueDecoding kOptionalMagicValue{FieldKind::kEnum, kOptionalMagicNames};
inline constexpr ValueDecoding kSubsystemValue{FieldKind::kEnum, kSubsystemNames};
inline constexpr ValueDecoding kDllCharacteristicsValue{FieldKind::kFlags, kDllCharacteristicsNames};
// kFlags also covers the mask entries in this table, since each of them carries its own mask.
inline constexpr ValueDecoding kSectionCharacteristicsValue{FieldKind::kFlags, kSectionCharacteristicsNames};
inline constexpr ValueDecoding kDosSignatureValue{FieldKind::kEnum, kDosSignatureNames};
inline constexpr ValueDecoding kNtSignatureValue{FieldKind::kEnum, kNtSignatureNames};

}  // namespace varomby::pe_fields
