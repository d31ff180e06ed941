// Every corpus file through the ELF reader and the image model: no crash, no
// hang; the valid ELF files of every machine and byte order give sections,
// addresses and names.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/byte_source.h"
#include "elf/elf_image_model.h"
#include "support/corpus.h"

namespace varomby {
namespace {

class ElfCorpusTest : public testing::CorpusTest {};

TEST_F(ElfCorpusTest, EveryFileReadsSoundly) {
  int validElfFiles = 0;
  const int files = ForEachFile([&](const testing::CorpusFile& file) {
    const MemorySource source(file.bytes);
    auto parts = ReadElfImageModel(source, file.bytes.size());
    EXPECT_EQ(parts.has_value(), IsElfFile(source, file.bytes.size()));
    if (!parts) return;
    const ImageModel model = MakeImageModel(std::move(*parts));
    const std::uint64_t size = file.bytes.size();
    for (std::uint64_t offset = 0; offset <= size; offset += size / 64 + 1) {
      const auto address = model.VirtualAddressOf(offset);
      if (address) {
        EXPECT_TRUE(model.FileOffsetOf(*address).has_value());
      }
      model.SectionAt(offset);
      model.SymbolAt(offset);
      model.FieldAt(offset);
    }
    const std::string name = file.path.filename().string();
    if (file.path.parent_path().filename() != "elf-odd" || name.starts_with("broken-")) return;
    // The valid files: named sections, the header's records, and addresses
    // for all but relocatable objects.
    ++validElfFiles;
    EXPECT_FALSE(model.Sections().empty());
    EXPECT_TRUE(std::any_of(model.Sections().begin(), model.Sections().end(),
                            [](const ImageSection& s) { return s.name == ".text"; }));
    EXPECT_EQ(model.FieldAt(24), "ElfHeader.e_entry");
    EXPECT_EQ(model.VirtualAddressOf(0).has_value(), !name.ends_with(".o"));
    const bool x86 = name.starts_with("i386") || name.starts_with("x86_64");
    EXPECT_EQ(model.Code().has_value(), x86);
  });
  EXPECT_GT(files, 0);
  EXPECT_EQ(validElfFiles, 14);
}

}  // namespace
}  // namespace varomby
