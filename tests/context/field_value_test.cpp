/*
 * Runs one table of cases through `FieldValueText`. Each case gives a field's raw bytes as stored
 * in the file, the field's declared size, the byte order and a `ValueDecoding` from the shared, PE
 * or ELF name tables, and expects the exact rendered text. The cases cover times, flag sets with
 * named bit fields, packed binding and type, enumerations, plain numbers, zero-terminated text,
 * hint and name pairs, byte dumps and fields cut short by the file's end.
 */
#include "context/field_value.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "elf/elf_value_names.h"
#include "pe/pe_value_names.h"

namespace varomby {
namespace {

struct ValueCase {
  const char* what;
  const ValueDecoding* decoding;
  std::vector<std::uint8_t> bytes;  // as the file holds them
  std::uint64_t size;               // the field's size
  bool bigEndian;
  const char* expected;
};

// Named values are followed by the hex value in parentheses. A hex value that starts with a letter
// gets a leading 0, as in 0FFFFFFFFh. Flags are joined with '|', and leftover unnamed bits follow
// as hex: 2042h gives two names and 40h. A zero value, or one with only unknown bits, prints just
// its hex. For symbol info, 12h splits into binding 1 and type 2, and in 27h the type 7 has no
// name. Text stops at the first zero, with quotes and backslashes escaped and other bytes written
// as \xNN. A hint is two little-endian bytes, 112h here. With fewer bytes than the size, the bytes
// are dumped with a note instead of being decoded.
const ValueCase kValueCases[] = {
    {"time", &kTimeValue, {0x6D, 0x22, 0x30, 0x65}, 4, false, "2023-10-18 18:22:37 UTC (6530226Dh)"},
    {"time zero", &kTimeValue, {0, 0, 0, 0}, 4, false, "1970-01-01 00:00:00 UTC (0h)"},
    {"latest time", &kTimeValue, {0xFF, 0xFF, 0xFF, 0xFF}, 4, false, "2106-02-07 06:28:15 UTC (0FFFFFFFFh)"},
    {"flags",
     &pe_fields::kFileCharacteristicsValue,
     {0x02, 0x21},
     2,
     false,
     "IMAGE_FILE_EXECUTABLE_IMAGE|IMAGE_FILE_32BIT_MACHINE|IMAGE_FILE_DLL (2102h)"},
    {"flags with an unknown bit",
     &pe_fields::kFileCharacteristicsValue,
     {0x42, 0x20},
     2,
     false,
     "IMAGE_FILE_EXECUTABLE_IMAGE|IMAGE_FILE_DLL|40h (2042h)"},
    {"no flag", &pe_fields::kFileCharacteristicsValue, {0, 0}, 2, false, "0h"},
    {"only unknown bits", &pe_fields::kDllCharacteristicsValue, {0x01, 0x00}, 2, false, "1h"},
    {"a bit field among flags",
     &pe_fields::kSectionCharacteristicsValue,
     {0x20, 0x00, 0x50, 0x60},
     4,
     false,
     "IMAGE_SCN_CNT_CODE|IMAGE_SCN_ALIGN_16BYTES|IMAGE_SCN_MEM_EXECUTE|IMAGE_SCN_MEM_READ (60500020h)"},
    {"segment flags", &elf::kSegmentFlagsValue, {0x05, 0, 0, 0}, 4, false, "PF_R|PF_X (5h)"},
    {"section flags, 64-bit",
     &elf::kSectionFlagsValue,
     {0x06, 0, 0, 0, 0, 0, 0, 0x80},
     8,
     false,
     "SHF_ALLOC|SHF_EXECINSTR|8000000000000000h (8000000000000006h)"},
    {"binding and type", &elf::kSymbolInfoValue, {0x12}, 1, false, "STB_GLOBAL|STT_FUNC (12h)"},
    {"local untyped symbol", &elf::kSymbolInfoValue, {0x00}, 1, false, "STB_LOCAL|STT_NOTYPE (0h)"},
    {"unknown symbol type", &elf::kSymbolInfoValue, {0x27}, 1, false, "STB_WEAK|7h (27h)"},
    {"enumeration", &elf::kTypeValue, {0x03, 0x00}, 2, false, "ET_DYN (3h)"},
    {"big-endian enumeration", &elf::kTypeValue, {0x00, 0x03}, 2, true, "ET_DYN (3h)"},
    {"unknown enumerator", &elf::kTypeValue, {0x77, 0x00}, 2, false, "77h"},
    {"machine", &pe_fields::kMachineValue, {0x64, 0x86}, 2, false, "IMAGE_FILE_MACHINE_AMD64 (8664h)"},
    {"ELF machine", &elf::kMachineValue, {0x3E, 0x00}, 2, false, "EM_X86_64 (3Eh)"},
    {"dynamic tag", &elf::kDynamicTagValue, {0xF5, 0xFE, 0xFF, 0x6F, 0, 0, 0, 0}, 8, false, "DT_GNU_HASH (6FFFFEF5h)"},
    {"optional header magic",
     &pe_fields::kOptionalMagicValue,
     {0x0B, 0x02},
     2,
     false,
     "IMAGE_NT_OPTIONAL_HDR64_MAGIC (20Bh)"},
    {"address", &kNumberValue, {0x00, 0x00, 0x00, 0x80, 0x01, 0, 0, 0}, 8, false, "180000000h"},
    {"big-endian size", &kNumberValue, {0x00, 0x10, 0x00, 0x00}, 4, true, "100000h"},
    {"section name", &kTextValue, {'.', 't', 'e', 'x', 't', 0, 0, 0}, 8, false, "\".text\""},
    {"name with quotes and control bytes",
     &kTextValue,
     {'a', '"', '\\', 0x1B, 0xE9, 0},
     6,
     false,
     "\"a\\\"\\\\\\x1B\\xE9\""},
    {"hint and name", &kHintNameValue, {0x12, 0x01, 'S', 'l', 'e', 'e', 'p', 0}, 8, false, "\"Sleep\" (hint 112h)"},
    {"bytes",
     &kBytesValue,
     {0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     16,
     false,
     "7F 45 4C 46 02 01 01 00 00 00 00 00 00 00 00 00"},
    {"field cut short by the end of the file",
     &kTimeValue,
     {0x6D, 0x22},
     4,
     false,
     "6D 22 (cut short by the end of the file)"},
    {"flags cut short",
     &pe_fields::kFileCharacteristicsValue,
     {0x02},
     2,
     false,
     "02 (cut short by the end of the file)"},
};

TEST(FieldValue, EachKindReadsAsItsHeadersNameTheValue) {
  for (const ValueCase& c : kValueCases) {
    SCOPED_TRACE(c.what);
    // `SCOPED_TRACE` makes a failure name the case, since all cases share one assertion.
    EXPECT_EQ(FieldValueText(*c.decoding, c.bytes, c.size, c.bigEndian), c.expected);
  }
}

}  // namespace
}  // namespace varomby
