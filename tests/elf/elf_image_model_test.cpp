// The ELF reader through the image model: addresses, sections, names and
// header records of small written files in every class and byte order.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/byte_source.h"
#include "elf/elf_image_model.h"
#include "image/image_model.h"
#include "support/minimal_elf.h"

namespace varomby {
namespace {

using testing::ElfTestSection;
using testing::ElfTestSegment;
using testing::ElfTestSymbol;
using testing::TestElf;

struct Variant {
  bool is64;
  bool bigEndian;
  const char* name;
};
constexpr Variant kVariants[] = {
    {true, false, "ELF64 little-endian"},
    {true, true, "ELF64 big-endian"},
    {false, false, "ELF32 little-endian"},
    {false, true, "ELF32 big-endian"},
};

std::optional<ImageModelParts> PartsOf(const std::vector<std::uint8_t>& bytes) {
  const MemorySource source(bytes);
  return ReadElfImageModel(source, bytes.size());
}

ImageModel ModelOf(const std::vector<std::uint8_t>& bytes) {
  auto parts = PartsOf(bytes);
  EXPECT_TRUE(parts.has_value());
  return parts ? MakeImageModel(std::move(*parts)) : ImageModel();
}

TestElf WithVariant(TestElf elf, const Variant& variant) {
  elf.is64 = variant.is64;
  elf.bigEndian = variant.bigEndian;
  return elf;
}

// Hand-checked offsets: the first PT_LOAD in table order that holds an
// offset in its file bytes gives its address; the headers map through the
// segment that holds them; nothing else has an address.
TEST(ElfAddressTest, FirstLoadSegmentHoldingAnOffsetGivesItsAddress) {
  TestElf elf;
  elf.segments = {
      {1, 0, 0x400000, 0x800, 0x800},       // the ELF header and program headers
      {4, 0x1000, 0x900000, 0x400, 0x400},  // PT_NOTE: not loaded
      {1, 0x1000, 0x401000, 0x100, 0x300},  // p_filesz < p_memsz
      {1, 0x1080, 0x500000, 0x100, 0x100},  // overlaps the one before, which keeps its bytes
  };
  struct Case {
    std::uint64_t offset;
    std::optional<std::uint64_t> address;
  };
  const Case cases[] = {
      {0, 0x400000},
      {0x40, 0x400040},
      {0x7FF, 0x4007FF},
      {0x800, std::nullopt},  // gap up to 0x1000
      {0x1000, 0x401000},
      {0x10FF, 0x4010FF},
      {0x1100, 0x500080},
      {0x117F, 0x5000FF},
      {0x1180, std::nullopt},
      {0x1FFF, std::nullopt},
      {UINT64_MAX, std::nullopt},
  };
  for (const Variant& variant : kVariants) {
    SCOPED_TRACE(variant.name);
    const ImageModel model = ModelOf(WithVariant(elf, variant).Build().bytes);
    EXPECT_EQ(model.Format(), ImageFormat::kElf);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.offset);
      EXPECT_EQ(model.VirtualAddressOf(c.offset), c.address);
    }
  }
}

TEST(ElfAddressTest, ImagesWithoutLoadedSegmentsHaveNoAddresses) {
  TestElf object;
  object.type = 1;  // ET_REL: no program headers
  TestElf wrapped;  // a segment whose last bytes would lie past the top of the address space
  wrapped.segments = {{1, 0x1000, UINT64_MAX - 0xF, 0x20, 0x20}, {1, 0x1010, 0x600000, 0x20, 0x20}};
  const ImageModel objectModel = ModelOf(object.Build().bytes);
  EXPECT_EQ(objectModel.VirtualAddressOf(0), std::nullopt);
  EXPECT_EQ(objectModel.VirtualAddressOf(0x40), std::nullopt);
  const ImageModel wrappedModel = ModelOf(wrapped.Build().bytes);
  EXPECT_EQ(wrappedModel.VirtualAddressOf(0x100F), UINT64_MAX);
  EXPECT_EQ(wrappedModel.VirtualAddressOf(0x1010), std::nullopt);  // not the later segment's 0x600000
  EXPECT_EQ(wrappedModel.VirtualAddressOf(0x0), std::nullopt);
}

// A linked image with code at 0x1000 (address 0x401000), data at 0x1800.
TestElf LinkedImage() {
  TestElf elf;
  elf.entry = 0x401000;
  elf.segments = {{1, 0, 0x400000, 0x1000, 0x1000}, {1, 0x1000, 0x401000, 0x1000, 0x1000}};
  elf.sections = {
      {".text", 1, 0x6, 0x401000, 0x1000, 0x100},
      {".data", 1, 0x3, 0x401800, 0x1800, 0x40},
      {"", 1, 0, 0, 0x1900, 0x10},
      {".dup", 1, 0, 0, 0x1A00, 0x10},
      {".dup", 1, 0, 0, 0x1A10, 0x10},
  };
  elf.symbols = {
      {"main", 0x401000, 0x20, 0x12, 1},  // sized function
      {"helper", 0x401040, 0x10, 0x12, 1},
      {"__helper_alias", 0x401040, 0x10, 0x12, 1},  // ranked below the plain name
      {"label", 0x401060, 0, 0x10, 1},              // size 0: up to the next name
      {"inner", 0x401044, 0, 0x00, 1},              // inside helper, which holds its bytes
      {"table", 0x401800, 0x10, 0x11, 2},           // sized object
      {"puts", 0, 0, 0x12, 0},                      // undefined: names nothing
      {"$x", 0x401080, 0, 0x00, 1},                 // mapping symbol: skipped
      {"dup", 0x401090, 0, 0x10, 1},
      {"dup", 0x401098, 0, 0x10, 1},
  };
  elf.dynamic = {{1, 0x10}, {12, 0x401000}, {0, 0}, {0, 0}};
  return elf;
}

TEST(ElfNamesTest, SymbolsCoverTheirBytesAndSectionsNameTheirs) {
  for (const Variant& variant : kVariants) {
    SCOPED_TRACE(variant.name);
    const ImageModel model = ModelOf(WithVariant(LinkedImage(), variant).Build().bytes);
    struct Case {
      std::uint64_t offset;
      const char* symbol;
      const char* section;
    };
    const Case cases[] = {
        {0x1000, "main", ".text"},
        {0x101A, "main+1Ah", ".text"},
        {0x1020, "", ".text"},  // past main's size
        {0x1048, "helper+8h", ".text"},
        {0x1070, "label+10h", ".text"},
        {0x1084, "label+24h", ".text"},
        {0x109C, "dup+4h", ".text"},
        {0x1100, "", ""},
        {0x1808, "table+8h", ".data"},
        {0x1810, "", ".data"},
        {0x1900, "", ""},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.offset);
      EXPECT_EQ(model.SymbolAt(c.offset), c.symbol);
      const ImageSection* section = model.SectionAt(c.offset);
      EXPECT_EQ(section != nullptr ? section->name : "", c.section);
    }
    ASSERT_NE(model.SectionAt(0x1000), nullptr);
    EXPECT_TRUE(model.SectionAt(0x1000)->holdsCode);
    EXPECT_FALSE(model.SectionAt(0x1800)->holdsCode);
    const auto starts = model.CodeStarts();
    EXPECT_EQ(std::vector<std::uint64_t>(starts.begin(), starts.end()),
              (std::vector<std::uint64_t>{0x401000, 0x401040}));
  }
}

TEST(ElfFieldsTest, HeaderAndTableRecordsCarryElfNames) {
  for (const Variant& variant : kVariants) {
    SCOPED_TRACE(variant.name);
    const auto built = WithVariant(LinkedImage(), variant).Build();
    const ImageModel model = ModelOf(built.bytes);
    const std::uint64_t w = variant.is64 ? 8 : 4;  // a word
    const std::uint64_t ph = variant.is64 ? 64 : 52;
    const std::uint64_t phent = variant.is64 ? 56 : 32;
    const std::uint64_t shent = variant.is64 ? 64 : 40;
    const std::uint64_t sym = variant.is64 ? 24 : 16;
    struct Case {
      std::uint64_t offset;
      std::string field;
    };
    const Case cases[] = {
        {0, "ElfHeader.e_ident"},
        {18, "ElfHeader.e_machine"},
        {24 + w - 1, "ElfHeader.e_entry"},
        {ph + phent + 2 * w, "ProgramHeader[1].p_vaddr"},
        {built.sectionHeadersOffset + shent + 8, "SectionHeader[.text].sh_flags"},
        {built.sectionHeadersOffset + 3 * shent, "SectionHeader[3].sh_name"},      // empty name
        {built.sectionHeadersOffset + 5 * shent + 4, "SectionHeader[5].sh_type"},  // repeated name
        {built.symbolsOffset + w, "Symtab[main].st_value"},
        {built.symbolsOffset + 6 * sym, "Symtab[puts].st_name"},
        {built.symbolsOffset + 8 * sym, "Symtab[9].st_name"},  // "dup", twice
        {built.dynamicOffset + 3 * w, "Dynamic[1].d_val"},
        {built.dynamicOffset + 4 * w, "Dynamic[2].d_tag"},
        {built.dynamicOffset + 6 * w, ""},  // past DT_NULL
        {0x1000, ""},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.offset);
      EXPECT_EQ(model.FieldAt(c.offset), c.field);
    }
  }
}

TEST(ElfNamesTest, DynamicSymbolsNameAStrippedImage) {
  TestElf elf = LinkedImage();
  elf.symbolsAreDynamic = true;
  const auto built = elf.Build();
  const ImageModel model = ModelOf(built.bytes);
  EXPECT_EQ(model.SymbolAt(0x1004), "main+4h");
  EXPECT_EQ(model.FieldAt(built.symbolsOffset + 16), "Dynsym[main].st_size");
}

// Long (mangled) names still name bytes, but label records by index, so that
// a table of many long names cannot multiply its bytes in labels.
TEST(ElfNamesTest, OverlongNamesLabelRecordsByIndex) {
  TestElf elf = LinkedImage();
  const std::string longName = "_ZN" + std::string(200, 'x');
  elf.symbols[0].name = longName;
  const auto built = elf.Build();
  const ImageModel model = ModelOf(built.bytes);
  EXPECT_EQ(model.SymbolAt(0x1004), longName + "+4h");
  EXPECT_EQ(model.FieldAt(built.symbolsOffset + 8), "Symtab[1].st_value");
}

TEST(ElfNamesTest, RelocatableObjectNamesBytesByFileOffset) {
  TestElf object;
  object.type = 1;
  object.sections = {{".text", 1, 0x6, 0, 0x100, 0x40}, {".text.hot", 1, 0x6, 0, 0x200, 0x40}};
  object.symbols = {{"f", 0x10, 0x8, 0x12, 1}, {"g", 0x0, 0x10, 0x12, 2}, {"late", 0x50, 0, 0x10, 1}};
  const ImageModel model = ModelOf(object.Build().bytes);
  EXPECT_EQ(model.VirtualAddressOf(0x110), std::nullopt);
  EXPECT_EQ(model.SymbolAt(0x110), "f");
  EXPECT_EQ(model.SymbolAt(0x114), "f+4h");
  EXPECT_EQ(model.SymbolAt(0x118), "");
  EXPECT_EQ(model.SymbolAt(0x204), "g+4h");
  ASSERT_NE(model.SectionAt(0x204), nullptr);
  EXPECT_EQ(model.SectionAt(0x204)->name, ".text.hot");
  const auto starts = model.CodeStarts();
  EXPECT_EQ(std::vector<std::uint64_t>(starts.begin(), starts.end()), (std::vector<std::uint64_t>{0x110, 0x200}));
}

TEST(ElfReaderTest, CodeModeFollowsTheMachine) {
  struct Case {
    std::uint16_t machine;
    std::optional<CodeMode> mode;
  };
  const Case cases[] = {
      {3, CodeMode::kBits32}, {62, CodeMode::kBits64}, {40, std::nullopt}, {183, std::nullopt}, {8, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machine);
    TestElf elf;
    elf.machine = c.machine;
    const auto parts = PartsOf(elf.Build().bytes);
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->codeMode, c.mode);
  }
}

TEST(ElfReaderTest, NonElfAndCutHeadersAreRecognisedSoundly) {
  std::vector<std::uint8_t> bytes = LinkedImage().Build().bytes;
  const MemorySource source(bytes);
  EXPECT_TRUE(IsElfFile(source, bytes.size()));
  EXPECT_FALSE(IsElfFile(source, 5));  // the class byte is missing
  auto badClass = bytes;
  badClass[4] = 3;
  EXPECT_FALSE(PartsOf(badClass).has_value());
  // Cut inside the header: ELF, but nothing to map or name.
  const auto cut = PartsOf(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 40));
  ASSERT_TRUE(cut.has_value());
  EXPECT_TRUE(cut->mappings.empty());
  EXPECT_TRUE(cut->records.empty());
}

// Damaged headers and tables: each gives what can still be read.
TEST(ElfReaderTest, DamagedTablesGiveWhatCanBeRead) {
  const auto built = LinkedImage().Build();
  const auto damaged = [&](std::uint64_t at, std::uint64_t value, int width) {
    auto bytes = built.bytes;
    for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return MakeImageModel(*PartsOf(bytes));
  };
  {
    SCOPED_TRACE("e_phentsize below the record size: no program headers");
    const ImageModel model = damaged(54, 8, 2);
    EXPECT_EQ(model.VirtualAddressOf(0x1000), std::nullopt);
    EXPECT_EQ(model.SymbolAt(0x1000), "");  // names of an unmapped image match no byte
  }
  {
    SCOPED_TRACE("e_phnum past the end of the file: the complete records are kept");
    EXPECT_EQ(damaged(56, 0xFFFE, 2).VirtualAddressOf(0x1000), 0x401000u);
  }
  {
    SCOPED_TRACE("e_shstrndx out of range: sections keep no names");
    const ImageModel model = damaged(62, 0x7777, 2);
    EXPECT_EQ(model.SectionAt(0x1000)->name, "");
    EXPECT_EQ(model.FieldAt(built.sectionHeadersOffset + 64 + 8), "SectionHeader[1].sh_flags");
    EXPECT_EQ(model.SymbolAt(0x1004), "main+4h");
  }
  {
    SCOPED_TRACE("e_shoff past the end: no sections, names or symbols");
    const ImageModel model = damaged(40, UINT64_MAX - 8, 8);
    EXPECT_EQ(model.SectionAt(0x1000), nullptr);
    EXPECT_EQ(model.SymbolAt(0x1000), "");
    EXPECT_EQ(model.VirtualAddressOf(0x1000), 0x401000u);
  }
  {
    SCOPED_TRACE("a symbol table whose size wraps around: cut to the file");
    const ImageModel model = damaged(built.sectionHeadersOffset + 6 * 64 + 32, UINT64_MAX, 8);
    EXPECT_EQ(model.SymbolAt(0x1004), "main+4h");
  }
}

}  // namespace
}  // namespace varomby
