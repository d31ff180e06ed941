// The PE reader's image model: on MinGW-built DLLs (32-bit and 64-bit, with
// and without their COFF symbol table) the sections, fields and names that
// a user looks up; on hand-made and corpus files, bounded and sound answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>

#include "common/byte_source.h"
#include "common/whole_file.h"
#include "pe/pe_image_model.h"
#include "pe/pe_reader.h"
#include "pe/test_image.h"
#include "support/corpus.h"

namespace varomby {
namespace {

ImageModelParts PartsOf(const ByteBuffer& bytes) {
  const MemorySource source(bytes);
  return ReadPeImageModel(source, bytes.size());
}

#ifdef VAROMBY_PE_FIXTURE_DIR

struct Fixture {
  const char* file;
  CodeMode mode;
  bool symbolTable;  // built with its COFF symbol table
};

class PeFixtureTest : public ::testing::TestWithParam<Fixture> {
 protected:
  void SetUp() override {
    const Result<ByteBuffer, WholeFileProblem> fileRead =
        ReadWholeFile(std::string(VAROMBY_PE_FIXTURE_DIR) + "/" + GetParam().file);
    ASSERT_TRUE(fileRead.Ok());
    const ByteBuffer& file = *fileRead;
    bytes_ = file;
    parts_ = PartsOf(bytes_);
    model_ = MakeImageModel(parts_);
  }

  // The file offset of the record called `name`; fails the test when there is none.
  std::uint64_t RecordOffset(const std::string& name) const {
    const auto it = std::find_if(parts_.records.begin(), parts_.records.end(),
                                 [&](const HeaderRecord& r) { return r.name == name; });
    EXPECT_NE(it, parts_.records.end()) << name;
    return it != parts_.records.end() ? it->fileOffset : 0;
  }

  // The address of the best-ranked name `name`.
  std::uint64_t SymbolAddress(const std::string& name) const {
    const auto it = std::find_if(parts_.symbols.begin(), parts_.symbols.end(),
                                 [&](const ImageSymbol& s) { return s.name == name; });
    EXPECT_NE(it, parts_.symbols.end()) << name;
    return it != parts_.symbols.end() ? it->address : 0;
  }

  std::string SymbolAtAddress(std::uint64_t address) const {
    const auto offset = model_.FileOffsetOf(address);
    EXPECT_TRUE(offset) << std::hex << address;
    return offset ? model_.SymbolAt(*offset) : "";
  }

  ByteBuffer bytes_;
  ImageModelParts parts_;
  ImageModel model_;
};

TEST_P(PeFixtureTest, SectionsAndCodeMode) {
  EXPECT_EQ(model_.Format(), ImageFormat::kPe);
  EXPECT_EQ(model_.Code(), GetParam().mode);
  std::vector<std::string> names;
  for (const ImageSection& s : model_.Sections()) {
    names.push_back(s.name);
    EXPECT_EQ(s.holdsCode, s.name == ".text") << s.name;
  }
  // A long name through the COFF string table, trailing NULs dropped.
  EXPECT_NE(std::find(names.begin(), names.end(), ".longname_data"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), ".text"), names.end());
  const ImageSection* text = model_.SectionAt(model_.FileOffsetOf(SymbolAddress("Add")).value_or(0));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->name, ".text");
}

TEST_P(PeFixtureTest, HeaderAndTableFields) {
  const bool pe32Plus = GetParam().mode == CodeMode::kBits64;
  const std::uint64_t nt = bytes_[0x3C] | (bytes_[0x3D] << 8);
  const std::uint64_t optional = nt + 24;
  const std::uint64_t directories = optional + (pe32Plus ? 112 : 96);
  const struct {
    std::uint64_t offset;
    const char* field;
  } headerCases[] = {
      {0x3C, "DosHeader.e_lfanew"},
      {0x3F, "DosHeader.e_lfanew"},
      {nt, "Signature"},
      {nt + 8, "FileHeader.TimeDateStamp"},
      {optional + 64, "OptionalHeader.CheckSum"},
      {optional + 24, pe32Plus ? "OptionalHeader.ImageBase" : "OptionalHeader.BaseOfData"},
      {directories + 8 + 4, "OptionalHeader.DataDirectory[IMPORT].Size"},
      {directories + 15 * 8, "OptionalHeader.DataDirectory[15].VirtualAddress"},
  };
  for (const auto& c : headerCases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(model_.FieldAt(c.offset), c.field);
  }
  // Each of these records exists and is the most specific at its first byte.
  const char* tables[] = {
      "Section[.text].Characteristics",
      "ImportDescriptor[KERNEL32.dll].FirstThunk",
      "IAT KERNEL32.dll!CreateFileW",
      "IAT KERNEL32.dll!#17",
      "ILT KERNEL32.dll!CreateFileW",
      "HintName KERNEL32.dll!CreateFileW",
      "ExportDirectory.NumberOfNames",
      "EAT Add",
      "EAT #17",
      "ExportName Mul",
  };
  for (const char* name : tables) {
    SCOPED_TRACE(name);
    EXPECT_EQ(model_.FieldAt(RecordOffset(name)), name);
  }
  EXPECT_EQ(model_.FieldAt(RecordOffset("ExportDirectory.NumberOfNames") + 3), "ExportDirectory.NumberOfNames");
  const bool relocations = std::any_of(parts_.records.begin(), parts_.records.end(), [](const HeaderRecord& r) {
    return r.name.starts_with("BaseRelocation[") && r.name.ends_with("000h]");
  });
  EXPECT_TRUE(relocations);
}

TEST_P(PeFixtureTest, NamesOfCode) {
  const std::uint64_t add = SymbolAddress("Add");
  EXPECT_EQ(SymbolAtAddress(add), "Add");
  EXPECT_EQ(SymbolAtAddress(add + 1), "Add+1h");
  EXPECT_EQ(SymbolAtAddress(add + 0xA), "Add+0Ah");
  const auto starts = model_.CodeStarts();
  EXPECT_TRUE(std::binary_search(starts.begin(), starts.end(), add));
  const bool i686 = GetParam().mode == CodeMode::kBits32;
  if (GetParam().symbolTable) {
    // A static function is named by the COFF symbol table.
    const std::uint64_t helper = SymbolAddress(i686 ? "_Helper" : "Helper");
    EXPECT_EQ(SymbolAtAddress(helper + 2), i686 ? "_Helper+2h" : "Helper+2h");
    EXPECT_TRUE(std::binary_search(starts.begin(), starts.end(), helper));
    EXPECT_EQ(SymbolAtAddress(SymbolAddress("EntryPoint")), i686 ? "_Entry@12" : "Entry");
  } else {
    EXPECT_EQ(SymbolAtAddress(SymbolAddress("EntryPoint") + 1), "EntryPoint+1h");
    // Without symbols the exception table names every other function.
    int unnamed = 0;
    for (const ImageSymbol& s : parts_.symbols) {
      if (!s.name.starts_with("sub_")) continue;
      EXPECT_TRUE(s.enclosing);
      char expected[32];
      std::snprintf(expected, sizeof expected, "sub_%llX", static_cast<unsigned long long>(s.address));
      EXPECT_EQ(s.name, expected);
      const std::string found = SymbolAtAddress(s.address + 1);
      if (found.starts_with("sub_")) {
        EXPECT_EQ(found, s.name + "+1h");
        ++unnamed;
      }
    }
    EXPECT_GE(unnamed, 1);  // Helper
  }
}

INSTANTIATE_TEST_SUITE_P(MinGW, PeFixtureTest,
                         ::testing::Values(Fixture{"meaning32.dll", CodeMode::kBits32, true},
                                           Fixture{"meaning64.dll", CodeMode::kBits64, true},
                                           Fixture{"meaning64s.dll", CodeMode::kBits64, false}),
                         [](const auto& param) {
                           std::string name = param.param.file;
                           return name.substr(0, name.find('.'));
                         });

#endif  // VAROMBY_PE_FIXTURE_DIR

// The model's addresses are exactly those of the address column's rule.
TEST(PeImageModelTest, AddressesFollowTheHeaderRule) {
  using testing::TestImage;
  const TestImage images[] = {
      TestImage{}, TestImage{.imageBase = 0xFFFFF000},                           // wraps at 2^32
      TestImage{.pe32Plus = true, .imageBase = 0xFFFFFFFFFFFFF000},              // past 2^64: no address
      TestImage{.sections = {{0x1000, 0x400, 0x1200}, {0x9000, 0x600, 0x200}}},  // overlapping raw data
  };
  for (const TestImage& image : images) {
    const ByteBuffer bytes = image.Bytes();
    const MemorySource source(bytes);
    PeHeaderState state;
    ASSERT_TRUE(ReadPeHeaders(&source, state));
    const ImageModel model = MakeImageModel(PartsOf(bytes));
    for (std::uint64_t offset = 0; offset < bytes.size() + 0x10; offset += 0x7F) {
      SCOPED_TRACE(::testing::Message() << std::hex << image.imageBase << " offset " << offset);
      EXPECT_EQ(model.VirtualAddressOf(offset), VirtualAddressOf(state, offset));
    }
  }
}

// Hostile tables end quickly with sound texts: counts and sizes at their
// largest, names without end, tables pointing past the file.
TEST(PeImageModelTest, HostileTablesEndQuickly) {
  using testing::TestImage;
  ByteBuffer bytes = TestImage{.sections = {{0x1000, 0x400, 0x1200}}}.Bytes();
  auto put32 = [&](std::uint64_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  const std::uint64_t nt = 0x80;
  const std::uint64_t directories = nt + 24 + 96;
  put32(nt + 8 + 4, 0x400);        // PointerToSymbolTable: the section's data
  put32(nt + 8 + 8, 0xFFFFFFFF);   // NumberOfSymbols
  put32(directories + 0, 0x1000);  // exports at the section start ...
  put32(directories + 4, 0xFFFFFFFF);
  put32(directories + 8, 0x1100);      // imports of garbage names
  put32(directories + 5 * 8, 0x1000);  // relocations too
  put32(directories + 5 * 8 + 4, 0xFFFFFFFF);
  put32(directories + 3 * 8, 0x1000);  // and the exception table
  put32(directories + 3 * 8 + 4, 0xFFFFFFFF);
  // Export directory: every count at its largest, tables over itself, a
  // name without end (the section is filled with 'A').
  std::fill(bytes.begin() + 0x400 + 40, bytes.end(), 'A');
  put32(0x400 + 12, 0x1000 + 40);  // Name
  put32(0x400 + 20, 0xFFFFFFFF);   // NumberOfFunctions
  put32(0x400 + 24, 0xFFFFFFFF);   // NumberOfNames
  put32(0x400 + 28, 0x1000);
  put32(0x400 + 32, 0x1000);
  put32(0x400 + 36, 0x1000);
  const MemorySource source(bytes);
  std::uint64_t reads = 0;
  const ImageModelParts parts = ReadPeImageModel(source, bytes.size(), &reads);
  const ImageModel model = MakeImageModel(parts);
  // Every walk stops at its cap: a few reads for each entry of every table
  // at its largest, not one for every count the file claims.
  constexpr std::uint64_t kEntriesAtMost = 4096 + (1 << 14) + 3 * (1 << 15) + 2 * (1 << 16) + 64;
  EXPECT_LT(reads, 4 * kEntriesAtMost);
  for (const HeaderRecord& r : parts.records) {
    EXPECT_TRUE(std::all_of(r.name.begin(), r.name.end(), [](char c) { return c >= 0x20 && c < 0x7F; }));
    EXPECT_LE(r.name.size(), 1200u);
  }
  EXPECT_EQ(model.FieldAt(0x400 + 20), "ExportDirectory.NumberOfFunctions");
  EXPECT_EQ(model.VirtualAddressOf(0x400), 0x10001000u);
}

// A source that counts the bytes asked of it.
class CountingSource final : public ByteSource {
 public:
  explicit CountingSource(const ByteBuffer& bytes) : inner_(bytes) {}
  std::int64_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    read += out.size();
    return inner_.ReadAt(offset, out);
  }
  mutable std::uint64_t read = 0;

 private:
  MemorySource inner_;
};

// Names scattered over many blocks, each visited in turn, make the reader
// read block after block again: it stops at its read budget (32 MiB),
// where without one it would read half a gigabyte.
TEST(PeImageModelTest, ScatteredNamesStopAtTheReadBudget) {
  constexpr std::uint32_t kSectionSize = 8u << 20;
  ByteBuffer bytes = testing::TestImage{.sections = {{0x1000, 0x400, kSectionSize}}}.Bytes();
  auto put32 = [&](std::uint64_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  const std::uint64_t directories = 0x80 + 24 + 96;
  put32(directories + 0, 0x1000);  // the export directory at the section start
  put32(directories + 4, 40);
  constexpr std::uint32_t kNames = 1u << 15;
  put32(0x400 + 24, kNames);  // NumberOfNames
  put32(0x400 + 32, 0x1100);  // AddressOfNames
  for (std::uint32_t k = 0; k < kNames; ++k) put32(0x400 + 0x100 + 4 * k, 0x100000 + (k % 400) * 0x4000);
  const CountingSource source(bytes);
  const ImageModel model = MakeImageModel(ReadPeImageModel(source, bytes.size()));
  EXPECT_LE(source.read, (32u << 20) + (1u << 20));
  EXPECT_GE(source.read, 16u << 20);  // the names were read until the budget ran out
  EXPECT_EQ(model.FieldAt(0x400 + 24), "ExportDirectory.NumberOfNames");
}

class PeImageModelCorpusTest : public testing::CorpusTest {};

TEST_F(PeImageModelCorpusTest, EveryFileGivesSoundTexts) {
  ForEachFile([](const testing::CorpusFile& file) {
    const ImageModel model = MakeImageModel(PartsOf(file.bytes));
    for (std::uint64_t offset = 0; offset < file.bytes.size(); offset += file.bytes.size() / 64 + 1) {
      const std::string texts = model.SymbolAt(offset) + model.FieldAt(offset);
      EXPECT_TRUE(std::all_of(texts.begin(), texts.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) << texts;
    }
  });
}

}  // namespace
}  // namespace varomby
