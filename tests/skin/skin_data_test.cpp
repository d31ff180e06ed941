// The skin library refuses malformed skin data whole: nothing reaches the
// host and the window keeps its look.
#include <gtest/gtest.h>

#include <functional>

#include "skin_host/skin_attach.h"
#include "support/skin_test_support.h"
#include "varskin/skin_blocks.h"

namespace varomby {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the built-in skin data so each case can change bytes without touching the shared
// original.
Bytes BuiltInData() { return Bytes(SkinData().begin(), SkinData().end()); }

// The built-in data begins with colour records of 8 bytes each.
constexpr std::size_t kFirstRecord = VSKN_HEADER_SIZE;

// The record count goes only into byte 6, with byte 7 left 0, so counts above 255 keep just their
// low byte. Byte 4 is 1, the byte that unknown_version sets to 2.
Bytes Header(std::uint16_t count) { return {'V', 'S', 'K', 'N', 1, 0, static_cast<std::uint8_t>(count), 0}; }

Bytes Append(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// make builds the malformed bytes afresh each time the case runs.
struct MalformedCase {
  const char* name;
  std::function<Bytes()> make;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

// Cases built from BuiltInData change one spot and leave the rest valid; cases built from
// Header(1) carry one hand-written record.
const MalformedCase kMalformed[] = {
    {"header_only_half",
     [] {
       return Bytes{'V', 'S', 'K', 'N'};
     }},
    {"bad_magic",
     [] {
       auto d = BuiltInData();
       d[0] = 'X';
       return d;
     }},
    {"unknown_version",
     [] {
       auto d = BuiltInData();
       d[4] = 2;
       return d;
     }},
    {"truncated_in_last_record",
     [] {
       auto d = BuiltInData();
       d.pop_back();
       return d;
     }},
    {"truncated_after_first_record_header",
     [] {
       auto d = BuiltInData();
       // Keeps the header and only 4 of the first record's 8 bytes.
       d.resize(kFirstRecord + 4);
       return d;
     }},
    {"more_records_announced",
     [] {
       auto d = BuiltInData();
       d[6] = static_cast<std::uint8_t>(d[6] + 1);
       return d;
     }},
    {"trailing_bytes", [] { return Append(BuiltInData(), {0}); }},
    {"payload_length_past_end",
     [] {
       auto d = BuiltInData();
       // With bytes 2 and 3 of the first record both 0xFF, the payload length is 65535 in either
       // byte order, far past the end of the data.
       d[kFirstRecord + 2] = 0xFF;
       d[kFirstRecord + 3] = 0xFF;
       return d;
     }},
    {"unknown_kind",
     [] {
       auto d = BuiltInData();
       d[kFirstRecord] = 9;
       return d;
     }},
    {"colour_role_out_of_range",
     [] {
       auto d = BuiltInData();
       d[kFirstRecord + 1] = VSKN_COLOR_COUNT;
       return d;
     }},
    {"colour_with_high_byte",
     [] {
       auto d = BuiltInData();
       d[kFirstRecord + 7] = 1;
       return d;
     }},
    {"font_name_longer_than_record",
     [] {
       // The length field says 6, which covers the bytes 9, 0, 0x90, 1, 40, 'A'; the name length
       // 40 then runs past that payload.
       return Append(Header(1), {2, 0, 6, 0, 9, 0, 0x90, 1, 40, 'A'});
     }},
    {"font_name_with_nul",
     [] {
       return Append(Header(1), {2, 0, 7, 0, 9, 0, 0x90, 1, 2, 'A', 0});
     }},
    {"metric_too_large",
     [] {
       return Append(Header(1), {3, 0, 4, 0, 0, 1, 0, 0});
     }},
    {"gradient_too_many_stops",
     [] {
       // Length 46 is the count byte plus 45 zeros, which is 9 stops of 5 bytes each, so the
       // length fits and only the stop count is too high.
       Bytes g{4, 0, 46, 0, 9};
       g.resize(g.size() + 45, 0);
       return Append(Header(1), g);
     }},
    {"gradient_stop_colour_with_high_byte",
     [] {
       // The one 5-byte stop ends in 1, the same fault that colour_with_high_byte puts in a colour
       // record.
       return Append(Header(1), {4, 0, 6, 0, 1, 0, 0, 0, 0, 1});
     }},
};

class MalformedSkinDataTest : public ::testing::TestWithParam<MalformedCase> {};

// A refused attach returns 0 and reaches no styler; a second attach with the built-in data
// returning 1 shows the refusal left the library usable.
TEST_P(MalformedSkinDataTest, IsRefusedWithoutHostCalls) {
  testing::SkinTestMachine skin;
  auto& [styler, host, machine] = skin;
  MemoryModule module(*machine);
  ASSERT_TRUE(module.Load(SkinLibraryImage()));

  const Bytes data = GetParam().make();
  EXPECT_EQ(AttachSkin(module, *machine, data, "", 0, 0, 0), 0u);
  EXPECT_TRUE(styler.applied.empty());
  // The library is still usable afterwards.
  EXPECT_EQ(AttachSkin(module, *machine, SkinData(), "", 0, 0, 0), 1u);
  EXPECT_EQ(styler.applied.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedSkinDataTest, ::testing::ValuesIn(kMalformed),
                         [](const auto& param) { return std::string(param.param.name); });

// HostSetFont is called directly, once with an address near the top of the 32-bit space and once
// with VSKN_MAX_FONT_NAME + 1 bytes and no terminator. Both calls return 0, and the UI font role
// stays unset when the host applies.
TEST(SkinHostTest, FontFamilyAtUnreadableAddressIsIgnored) {
  testing::SkinTestMachine skin;
  auto& [styler, host, machine] = skin;
  const std::uint32_t setFont = machine->GetProcAddress(machine->LoadLibrary(VARSKIN_HOST_LIBRARY), "HostSetFont", 0);
  ASSERT_NE(setFont, 0u);
  EXPECT_EQ(machine->Call(setFont, {VSKN_FONT_UI, 0xFFFFFFF0u, 9, 400}), 0u);
  const std::vector<std::uint8_t> longName(VSKN_MAX_FONT_NAME + 1, 'A');  // no terminator in reach
  const std::uint32_t text = machine->Allocate(0, static_cast<std::uint32_t>(longName.size()));
  ASSERT_TRUE(machine->Write(text, longName));
  EXPECT_EQ(machine->Call(setFont, {VSKN_FONT_UI, text, 9, 400}), 0u);
  host.Apply();
  ASSERT_EQ(styler.applied.size(), 1u);
  EXPECT_FALSE(styler.applied[0].fonts[VSKN_FONT_UI].has_value());
}

}  // namespace
}  // namespace varomby
