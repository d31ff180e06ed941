// The image model's answers: addresses through mappings (first one wins),
// sections, names by the symbol rule, the most specific header record, and
// bounded, sound answers for hostile sizes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "image/image_model.h"

namespace varomby {
namespace {

struct OffsetCase {
  std::uint64_t offset;
  std::optional<std::uint64_t> address;
};

TEST(ImageModelTest, MappingsFlattenFirstWins) {
  // Reader order: a section, one nested inside it, one overlapping its end,
  // then the headers mapping that overlaps them all.
  ImageModelParts parts;
  parts.mappings = {{.fileOffset = 0x400, .fileSize = 0x200, .virtualAddress = 0x1000},
                    {.fileOffset = 0x480, .fileSize = 0x10, .virtualAddress = 0x9000},
                    {.fileOffset = 0x5F0, .fileSize = 0x100, .virtualAddress = 0x5000},
                    {.fileOffset = 0, .fileSize = 0x800, .virtualAddress = 0x100000}};
  const ImageModel model = MakeImageModel(parts);
  const OffsetCase cases[] = {
      {0, 0x100000},
      {0x3FF, 0x1003FF},
      {0x400, 0x1000},
      {0x480, 0x1080},
      {0x5FF, 0x11FF},
      {0x600, 0x5010},
      {0x6EF, 0x50FF},
      {0x6F0, 0x1006F0},
      {0x7FF, 0x1007FF},
      {0x800, std::nullopt},
      {UINT64_MAX, std::nullopt},
  };
  for (const OffsetCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "offset 0x" << std::hex << c.offset);
    EXPECT_EQ(model.VirtualAddressOf(c.offset), c.address);
    if (c.address) {
      EXPECT_EQ(model.FileOffsetOf(*c.address), c.offset);
    }
  }
  EXPECT_EQ(model.FileOffsetOf(0x9000), std::nullopt);  // that mapping lost all its bytes
  EXPECT_EQ(model.FileOffsetOf(0x1200), std::nullopt);
}

TEST(ImageModelTest, HostileSizesNeitherWrapNorLeakToLaterMappings) {
  ImageModelParts parts;
  parts.mappings = {{.fileOffset = 0x100, .fileSize = UINT64_MAX, .virtualAddress = UINT64_MAX - 0xF},
                    {.fileOffset = 0x80, .fileSize = 0x40, .virtualAddress = 0, .hasAddress = false},
                    {.fileOffset = 0, .fileSize = 0x1000, .virtualAddress = 0x7000}};
  parts.sections = {{.name = "huge", .fileOffset = UINT64_MAX - 1, .fileSize = UINT64_MAX}};
  parts.symbols = {{.address = UINT64_MAX - 2, .size = UINT64_MAX, .name = "f", .enclosing = true}};
  parts.records = {{.fileOffset = UINT64_MAX, .size = UINT64_MAX, .name = "r"}};
  const ImageModel model = MakeImageModel(parts);
  EXPECT_EQ(model.VirtualAddressOf(0x10F), UINT64_MAX);
  EXPECT_EQ(model.VirtualAddressOf(0x110), std::nullopt);  // past 2^64: no address, not the later mapping's
  EXPECT_EQ(model.VirtualAddressOf(0x90), std::nullopt);   // loaded without an address
  EXPECT_EQ(model.VirtualAddressOf(0x7F), 0x707Fu);
  EXPECT_EQ(model.FileOffsetOf(UINT64_MAX - 1), 0x10Eu);
  ASSERT_NE(model.SectionAt(UINT64_MAX - 1), nullptr);
  EXPECT_EQ(model.SectionAt(UINT64_MAX - 2), nullptr);
  EXPECT_EQ(model.FieldAt(UINT64_MAX - 1), "");
  EXPECT_EQ(model.SymbolAt(0x10E), "f+1h");
}

// The last address of the space leads back to its file offset, as every
// other answered address does (found by the ELF fuzz target).
TEST(ImageModelTest, TheLastAddressLeadsBackToItsOffset) {
  ImageModelParts parts;
  parts.mappings = {{.fileOffset = 0, .fileSize = 0x2000, .virtualAddress = UINT64_MAX - 0xFFF}};
  const ImageModel model = MakeImageModel(parts);
  ASSERT_EQ(model.VirtualAddressOf(0xFFF), UINT64_MAX);
  EXPECT_EQ(model.FileOffsetOf(UINT64_MAX), 0xFFFu);
  EXPECT_EQ(model.FileOffsetOf(UINT64_MAX - 1), 0xFFEu);
}

// Sections .text [0x400, 0x1400) at 0x401000 and .data [0x1400, 0x1600) at
// 0x403000, mapped the same way.
ImageModelParts TwoSections() {
  ImageModelParts parts;
  parts.format = ImageFormat::kPe;
  parts.sections = {{.name = ".text", .fileOffset = 0x400, .fileSize = 0x1000, .virtualAddress = 0x401000},
                    {.name = ".data", .fileOffset = 0x1400, .fileSize = 0x200, .virtualAddress = 0x403000}};
  for (const ImageSection& s : parts.sections) parts.mappings.push_back({s.fileOffset, s.fileSize, s.virtualAddress});
  return parts;
}

struct SymbolCase {
  std::uint64_t address;
  const char* pe;   // sized names run on to the next name
  const char* elf;  // sized names end at their size
};

TEST(ImageModelTest, SymbolRule) {
  ImageModelParts parts = TwoSections();
  parts.symbols = {
      {.address = 0x401000, .size = 0x10, .name = "first"},
      {.address = 0x401100, .size = 0, .name = "lower", .rank = 2},
      {.address = 0x401100, .size = 0, .name = "Exported", .rank = 0},
      {.address = 0x401100, .size = 0x200, .name = "sub_401100", .rank = 3, .enclosing = true},
      {.address = 0x401180, .size = 0x20, .name = "inner", .rank = 1, .enclosing = true},
      {.address = 0x401150, .size = 0, .name = "label", .rank = 1},
      {.address = 0x401400, .size = 0, .name = "after", .rank = 1},
  };
  const SymbolCase cases[] = {
      {0x401000, "first", "first"},
      {0x40100F, "first+0Fh", "first+0Fh"},
      {0x401010, "first+10h", ""},                 // past a sized name
      {0x401100, "Exported", "Exported"},          // best rank at the start
      {0x401160, "Exported+60h", "Exported+60h"},  // the function holds it against "label"
      {0x401185, "inner+5h", "inner+5h"},          // innermost function
      {0x4011A0, "Exported+0A0h", "Exported+0A0h"},
      {0x401300, "inner+180h", ""},  // past both functions: the nearest start, "inner"
      {0x401401, "after+1h", "after+1h"},
      {0x403000, "", ""},  // no name in .data; "after" lies in .text
  };
  for (const bool elf : {false, true}) {
    parts.sizedNamesEndAtTheirSize = elf;
    const ImageModel model = MakeImageModel(parts);
    for (const SymbolCase& c : cases) {
      SCOPED_TRACE(::testing::Message() << (elf ? "elf " : "pe ") << std::hex << c.address);
      const auto offset = model.FileOffsetOf(c.address);
      ASSERT_TRUE(offset);
      EXPECT_EQ(model.SymbolAt(*offset), elf ? c.elf : c.pe);
    }
  }
  const ImageModel model = MakeImageModel(parts);
  EXPECT_EQ(model.SymbolAt(0x100), "");  // headers: not mapped here
}

TEST(ImageModelTest, OfNamesEqualInAddressAndRankTheReadersFirstWins) {
  ImageModelParts parts = TwoSections();
  // Enough names, in an order far from sorted, that an unstable sort would
  // reorder those that tie.
  for (int i = 0; i < 64; ++i) {
    const std::uint64_t address = 0x401000 + 0x10 * static_cast<std::uint64_t>((i * 7) % 8);
    parts.symbols.push_back({.address = address, .name = "n" + std::to_string(i), .rank = 1});
  }
  const ImageModel model = MakeImageModel(parts);
  for (int slot = 0; slot < 8; ++slot) {
    SCOPED_TRACE(slot);
    // The first name placed in each slot: the i with (i * 7) % 8 == slot.
    int first = 0;
    while ((first * 7) % 8 != slot) ++first;
    const auto offset = model.FileOffsetOf(0x401000 + 0x10 * static_cast<std::uint64_t>(slot));
    ASSERT_TRUE(offset);
    EXPECT_EQ(model.SymbolAt(*offset), "n" + std::to_string(first));
  }
}

TEST(ImageModelTest, LookupsWithHintsAnswerAsWithoutInAnyOrder) {
  ImageModelParts parts = TwoSections();
  parts.symbols = {
      {.address = 0x401000, .size = 0x10, .name = "first"},
      {.address = 0x401100, .size = 0, .name = "lower", .rank = 2},
      {.address = 0x401100, .size = 0x200, .name = "sub_401100", .rank = 3, .enclosing = true},
      {.address = 0x401180, .size = 0x20, .name = "inner", .rank = 1, .enclosing = true},
      {.address = 0x401150, .size = 0, .name = "label", .rank = 1},
      {.address = 0x403010, .size = 4, .name = "data"},
  };
  parts.records = {{.fileOffset = 0x3F0, .size = 0x20, .name = "a"},
                   {.fileOffset = 0x500, .size = 0x8, .name = "b"},
                   {.fileOffset = 0x504, .size = 0x2, .name = "c"},
                   {.fileOffset = 0x1400, .size = 0x10, .name = "d"}};
  // Every offset around the sections forwards, backwards, and in strides
  // that jump over several pieces at once.
  std::vector<std::uint64_t> order;
  for (std::uint64_t offset = 0x3E0; offset < 0x1620; ++offset) order.push_back(offset);
  const std::size_t count = order.size();
  for (std::size_t i = count; i-- > 0;) order.push_back(order[i]);
  for (std::size_t i = 0; i < count; ++i) order.push_back(order[(i * 389) % count]);
  for (const bool elf : {false, true}) {
    parts.sizedNamesEndAtTheirSize = elf;
    const ImageModel model = MakeImageModel(parts);
    ImageModel::Hints hints;
    for (const std::uint64_t offset : order) {
      SCOPED_TRACE(::testing::Message() << std::hex << offset);
      ASSERT_EQ(model.SectionAt(offset, hints), model.SectionAt(offset));
      ASSERT_EQ(model.FieldAt(offset, hints), model.FieldAt(offset));
      const auto hinted = model.SymbolPlaceAt(offset, hints);
      const auto plain = model.SymbolPlaceAt(offset);
      ASSERT_EQ(hinted.has_value(), plain.has_value());
      if (plain) {
        ASSERT_EQ(hinted->name, plain->name);
        ASSERT_EQ(hinted->distance, plain->distance);
      }
    }
  }
}

TEST(ImageModelTest, NamesOfAnImageWithoutAddressesAreFileOffsets) {
  ImageModelParts parts;
  parts.sections = {{.name = "s", .fileOffset = 0x10, .fileSize = 0x10}};
  parts.symbols = {{.address = 0x12, .name = "n"}};
  const ImageModel model = MakeImageModel(parts);
  EXPECT_EQ(model.SymbolAt(0x11), "");
  EXPECT_EQ(model.SymbolAt(0x14), "n+2h");
  EXPECT_EQ(model.SymbolAt(0x20), "");
  EXPECT_EQ(model.VirtualAddressOf(0x14), std::nullopt);
}

TEST(ImageModelTest, SectionAtAndFieldAtTakeTheFirstSectionAndTheSmallestRecord) {
  ImageModelParts parts = TwoSections();
  parts.sections.push_back({.name = "overlap", .fileOffset = 0x1300, .fileSize = 0x400});
  parts.sections.push_back({.name = "bss", .fileOffset = 0x1000, .fileSize = 0});
  parts.records = {{.fileOffset = 0, .size = 0x40, .name = "DosHeader"},
                   {.fileOffset = 0x3C, .size = 4, .name = "DosHeader.e_lfanew"},
                   {.fileOffset = 0x3C, .size = 4, .name = "Duplicate"},
                   {.fileOffset = 0x30, .size = 0x20, .name = "Straddling"},
                   {.fileOffset = 0x100, .size = 0, .name = "Empty"}};
  const ImageModel model = MakeImageModel(parts);
  const struct {
    std::uint64_t offset;
    const char* section;
    const char* field;
  } cases[] = {
      {0, "", "DosHeader"},     {0x30, "", "Straddling"}, {0x3C, "", "DosHeader.e_lfanew"},
      {0x40, "", "Straddling"}, {0x50, "", ""},           {0x100, "", ""},
      {0x400, ".text", ""},     {0x13FF, ".text", ""},    {0x1400, ".data", ""},
      {0x1600, "overlap", ""},  {0x1700, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.offset);
    const ImageSection* section = model.SectionAt(c.offset);
    EXPECT_EQ(section != nullptr ? section->name : "", c.section);
    EXPECT_EQ(model.FieldAt(c.offset), c.field);
  }
  ASSERT_EQ(model.Sections().size(), 4u);
  EXPECT_EQ(model.Sections()[2].name, "overlap");  // reader order kept
}

TEST(ImageModelTest, CodeStartsSortedAndUnique) {
  ImageModelParts parts;
  parts.codeStarts = {5, 1, 5, 3, 1};
  parts.codeMode = CodeMode::kBits64;
  const ImageModel model = MakeImageModel(parts);
  EXPECT_EQ(std::vector<std::uint64_t>(model.CodeStarts().begin(), model.CodeStarts().end()),
            (std::vector<std::uint64_t>{1, 3, 5}));
  EXPECT_EQ(model.Code(), CodeMode::kBits64);
  const ImageModel empty;
  EXPECT_EQ(empty.VirtualAddressOf(0), std::nullopt);
  EXPECT_EQ(empty.SymbolAt(0), "");
  EXPECT_EQ(empty.FieldAt(0), "");
  EXPECT_EQ(empty.SectionAt(0), nullptr);
}

TEST(ImageModelTest, ManyNestedAndOverlappingEntriesBuildQuickly) {
  // 50,000 nested functions and records: each lookup stays a binary search
  // and the build does not go quadratic.
  ImageModelParts parts;
  constexpr std::uint64_t kCount = 50000;
  for (std::uint64_t i = 0; i < kCount; ++i) {
    parts.mappings.push_back({.fileOffset = i, .fileSize = 2 * (kCount - i), .virtualAddress = 0x1000000 + i});
    parts.symbols.push_back({.address = i, .size = 2 * (kCount - i), .name = "f", .enclosing = true});
    parts.records.push_back({.fileOffset = i, .size = 2 * (kCount - i), .name = "r"});
  }
  const ImageModel model = MakeImageModel(parts);
  EXPECT_EQ(model.VirtualAddressOf(kCount + 5), 0x1000000 + kCount + 5);
  EXPECT_EQ(model.FieldAt(kCount + 5), "r");
}

}  // namespace
}  // namespace varomby
