// Every corpus file through the names of listings (its model, import slots,
// relocations in code and PLT entries) and the naming of instructions all
// through its code: no crash, no hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/byte_source.h"
#include "context/file_names.h"
#include "elf/elf_image_model.h"
#include "pe/pe_image_model.h"
#include "support/corpus.h"

namespace varomby {
namespace {

class TargetNamesCorpusTest : public testing::CorpusTest {};

ImageModel ModelOf(const ByteSource& source, std::uint64_t size) {
  ImageModelParts parts = ReadPeImageModel(source, size);
  if (parts.format == ImageFormat::kNone) parts = ReadElfImageModel(source, size).value_or(ImageModelParts{});
  return MakeImageModel(std::move(parts));
}

TEST_F(TargetNamesCorpusTest, EveryFileNamesItsInstructionsSoundly) {
  int x86Executables = 0;
  const int files = ForEachFile([&](const testing::CorpusFile& file) {
    const MemorySource source(file.bytes);
    const ImageModel model = ModelOf(source, file.bytes.size());
    const TargetNames names = ReadFileTargetNames(model, source, file.bytes.size(), true);
    std::string suffixes;
    // Every byte of up to 4 KiB of each code section read as an instruction's start.
    for (const ImageSection& section : model.Sections()) {
      if (!section.holdsCode || section.fileOffset >= file.bytes.size()) continue;
      const std::size_t start = static_cast<std::size_t>(section.fileOffset);
      const std::size_t end =
          std::min<std::size_t>(file.bytes.size(), start + std::min<std::uint64_t>(section.fileSize, 4096));
      for (std::size_t at = start; at < end; ++at) {
        const std::size_t size = std::min<std::size_t>(15, file.bytes.size() - at);
        suffixes += names.Suffix(std::span(file.bytes).subspan(at, size), section.virtualAddress + (at - start));
      }
    }
    const std::string name = file.path.filename().string();
    const bool x86Executable = file.path.parent_path().filename() == "elf-odd" && !name.starts_with("broken-") &&
                               (name.starts_with("i386") || name.starts_with("x86_64")) && !name.ends_with(".o") &&
                               !name.ends_with(".so");
    if (!x86Executable) return;
    // The C library's start-up code reaches it through its import slot or PLT entry.
    ++x86Executables;
    EXPECT_NE(suffixes.find("__libc_start_main@"), std::string::npos) << suffixes.substr(0, 2000);
  });
  EXPECT_GT(files, 0);
  EXPECT_GT(x86Executables, 0);
}

}  // namespace
}  // namespace varomby
