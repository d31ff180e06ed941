// The names instruction texts get for the addresses they refer to, over a
// small made-up image: 64-bit code at 401000h, data at 403000h, an import
// slot at 405000h, a relocation in the 32-bit code at 401100h.
#include "disasm/target_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "disasm/plt_entries.h"

namespace varomby {
namespace {

constexpr std::uint64_t kData = 0x403000;

// Data bytes at kData: a string, a string with bytes C escapes, a long one,
// three printable bytes, bytes that are no string.
std::vector<std::uint8_t> DataBytes() {
  std::string data("invalid length %u\0", 18);  // 403000h
  data.resize(0x20, '\0');
  data += std::string("say \"hi\"\\\n\0", 12);  // 403020h
  data.resize(0x40, '\0');
  data += std::string("0123456789012345678901234567890123456789ABCDEFGHIJ\0", 51);  // 403040h
  data.resize(0x80, '\0');
  data += std::string("abc\0", 4);  // 403080h
  data.resize(0x90, '\0');
  data += std::string("abcd\x01\xFF", 6);  // 403090h
  data.resize(0x100, '\0');
  return {data.begin(), data.end()};
}

TargetNames MakeNames(CodeMode mode, bool demangle) {
  TargetNameParts parts;
  parts.mode = mode;
  parts.names = {{0x401000, 0x40, "main"},   {0x402000, 0, "_Z6lengthPKc"}, {0x402000, 0, "length_alias"},
                 {0x403000, 0, "kMessage"},  {0x404000, 0x40, "g_table"},   {0x404100, 0, "g_unsized"},
                 {0x401200, 0, "memcpy@plt"}};
  parts.importSlots = {{0x405000, 0, "KERNEL32.dll!GetProcAddress"}};
  parts.relocationSites = {{0x401101, 4}};
  parts.code.Add(0x401000, 0x402100);
  parts.code.Finish();
  auto data = std::make_shared<std::vector<std::uint8_t>>(DataBytes());
  parts.read = [data](std::uint64_t address, std::span<std::uint8_t> out) -> std::size_t {
    if (address < kData || address - kData >= data->size()) return 0;
    const std::size_t n = std::min<std::size_t>(out.size(), data->size() - (address - kData));
    std::memcpy(out.data(), data->data() + (address - kData), n);
    return n;
  };
  return TargetNames(std::move(parts), demangle);
}

struct Case {
  const char* what;
  std::uint64_t address;
  std::vector<std::uint8_t> bytes;
  const char* suffix;
};

TEST(TargetNames, NamesWhatInstructionsReferTo) {
  const TargetNames names = MakeNames(CodeMode::kBits64, false);
  const Case cases[] = {
      {"call of a name's start", 0x401000, {0xE8, 0xFB, 0x0F, 0x00, 0x00}, " <_Z6lengthPKc>"},  // first name given wins
      {"call of a PLT entry", 0x401000, {0xE8, 0xFB, 0x01, 0x00, 0x00}, " <memcpy@plt>"},
      {"jump inside a sized name", 0x401020, {0xEB, 0x0E}, " <main+30h>"},
      {"call past a sized name", 0x401000, {0xE8, 0x3B, 0x00, 0x00, 0x00}, ""},
      {"call through an import slot", 0x401000, {0xFF, 0x15, 0xFA, 0x3F, 0x00, 0x00}, " <KERNEL32.dll!GetProcAddress>"},
      {"lea of a string", 0x401000, {0x48, 0x8D, 0x15, 0xF9, 0x1F, 0x00, 0x00}, " <\"invalid length %u\">"},
      {"lea of a string with escapes",
       0x401000,
       {0x48, 0x8D, 0x15, 0x19, 0x20, 0x00, 0x00},
       " <\"say \\\"hi\\\"\\\\\\n\">"},
      {"lea of a long string",
       0x401000,
       {0x48, 0x8D, 0x15, 0x39, 0x20, 0x00, 0x00},
       " <\"0123456789012345678901234567890123456789...\">"},
      {"lea of three characters", 0x401000, {0x48, 0x8D, 0x15, 0x79, 0x20, 0x00, 0x00}, ""},
      {"lea of bytes that are no string", 0x401000, {0x48, 0x8D, 0x15, 0x89, 0x20, 0x00, 0x00}, ""},
      {"load of a string's place names it", 0x401000, {0x48, 0x8B, 0x15, 0xF9, 0x1F, 0x00, 0x00}, " <kMessage>"},
      {"lea inside a sized table", 0x401000, {0x48, 0x8D, 0x15, 0x18, 0x30, 0x00, 0x00}, " <g_table+1Fh>"},
      {"lea inside an unsized name", 0x401000, {0x48, 0x8D, 0x15, 0x01, 0x31, 0x00, 0x00}, ""},
      {"immediate equal to a name", 0x401000, {0xB8, 0x00, 0x41, 0x40, 0x00}, " <g_unsized>"},
      {"immediate inside a name", 0x401000, {0xB8, 0x10, 0x40, 0x40, 0x00}, ""},
      {"displacement beside a register", 0x401000, {0x8B, 0x80, 0x00, 0x41, 0x40, 0x00}, ""},
      {"no address", 0x401000, {0x31, 0xC0}, ""},
      {"store of a name to an import slot",
       0x401000,
       {0x48, 0x89, 0x05, 0xF9, 0x3F, 0x00, 0x00},
       " <KERNEL32.dll!GetProcAddress>"},
      {"bytes that are no instruction", 0x401000, {0xFF, 0xFF}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(names.Suffix(c.bytes, c.address), c.suffix) << c.what;
}

TEST(TargetNames, RelocatedNumbersAreAddresses) {
  const TargetNames names = MakeNames(CodeMode::kBits32, false);
  const Case cases[] = {
      // push 403000h with a relocation on its immediate: a string's address.
      {"relocated immediate", 0x401100, {0x68, 0x00, 0x30, 0x40, 0x00}, " <\"invalid length %u\">"},
      {"the same without a relocation", 0x401200, {0x68, 0x00, 0x30, 0x40, 0x00}, " <kMessage>"},
      // mov eax, [ecx*4+404010h] with a relocation on its displacement, and without.
      {"relocated displacement", 0x4010FE, {0x8B, 0x04, 0x8D, 0x10, 0x40, 0x40, 0x00}, " <g_table+10h>"},
      {"displacement without a relocation", 0x401100, {0x8B, 0x04, 0x8D, 0x10, 0x40, 0x40, 0x00}, ""},
      {"absolute memory operand", 0x401000, {0xFF, 0x15, 0x00, 0x50, 0x40, 0x00}, " <KERNEL32.dll!GetProcAddress>"},
  };
  for (const Case& c : cases) EXPECT_EQ(names.Suffix(c.bytes, c.address), c.suffix) << c.what;
}

TEST(TargetNames, DemangledOnRequest) {
  const TargetNames names = MakeNames(CodeMode::kBits64, true);
  EXPECT_EQ(names.Suffix(std::vector<std::uint8_t>{0xE8, 0xFB, 0x0F, 0x00, 0x00}, 0x401000), " <length(char const*)>");
  EXPECT_EQ(names.NameOf(0x404001), "g_table+1h");
}

TEST(PltEntries, EachJumpThroughASlot) {
  // x86-64: PLT0 (push; jmp [rip]), then an entry with endbr64 and a bnd jmp.
  const std::vector<std::uint8_t> plt64 = {
      0xFF, 0x35, 0xE2, 0x2F, 0x00, 0x00, 0xF2, 0xFF, 0x25, 0xE3, 0x2F, 0x00, 0x00, 0x0F, 0x1F, 0x00,  // PLT0
      0xF3, 0x0F, 0x1E, 0xFA, 0xF2, 0xFF, 0x25, 0xDD, 0x2F, 0x00, 0x00, 0x0F, 0x1F, 0x44, 0x00, 0x00,
  };
  const auto entries64 = FindPltEntries(plt64, 0x1000, CodeMode::kBits64, std::nullopt);
  ASSERT_EQ(entries64.size(), 2u);
  EXPECT_EQ(entries64[0].address, 0x1006u);
  EXPECT_EQ(entries64[0].slot, 0x3FF0u);
  EXPECT_EQ(entries64[1].address, 0x1010u);  // from its endbr64
  EXPECT_EQ(entries64[1].slot, 0x3FF8u);
  // i386 position-independent: jmp [ebx+10h], relative to the GOT.
  const std::vector<std::uint8_t> plt32 = {0xFF, 0xA3, 0x10, 0x00, 0x00, 0x00, 0x68, 0x08, 0x00, 0x00, 0x00};
  const auto entries32 = FindPltEntries(plt32, 0x1010, CodeMode::kBits32, 0x4000);
  ASSERT_EQ(entries32.size(), 1u);
  EXPECT_EQ(entries32[0].address, 0x1010u);
  EXPECT_EQ(entries32[0].slot, 0x4010u);
}

}  // namespace
}  // namespace varomby
