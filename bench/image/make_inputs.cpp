// Writes the image benchmark's four files from a PE DLL (or an ELF library,
// for the listing's benchmark): the library itself, a copy with CHANGES
// seeded one-byte changes in .text, and the same two with the first two
// bytes cleared (so that no image model is built for them).
//   image_bench_make_inputs LIBRARY OUT_DIR CHANGES
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/support/seeded_random.h"
#include "common/whole_file.h"
#include "elf/elf_image_model.h"
#include "image/image_model.h"
#include "pe/pe_image_model.h"

namespace {

using Random = varomby::bench::SeededRandom;

bool Write(const std::string& path, const varomby::ByteBuffer& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace varomby;
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s DLL OUT_DIR CHANGES\n", argv[0]);
    return 2;
  }
  const Result<ByteBuffer, WholeFileProblem> read = ReadWholeFile(argv[1]);
  const std::string out = argv[2];
  const std::uint64_t changes = std::strtoull(argv[3], nullptr, 10);
  if (!read) return 2;
  const ByteBuffer& dll = *read;
  const MemorySource source(dll);
  ImageModelParts parts = ReadPeImageModel(source, dll.size());
  if (parts.format == ImageFormat::kNone) parts = ReadElfImageModel(source, dll.size()).value_or(parts);
  const ImageModel model = MakeImageModel(std::move(parts));
  const ImageSection* text = nullptr;
  for (const ImageSection& s : model.Sections()) {
    if (s.name == ".text") text = &s;
  }
  if (text == nullptr || text->fileSize == 0 || text->fileOffset + text->fileSize > dll.size()) {
    std::fprintf(stderr, "%s: no .text section\n", argv[1]);
    return 2;
  }
  ByteBuffer changed = dll;
  Random random{0x9E3779B97F4A7C15ull};
  for (std::uint64_t i = 0; i < changes; ++i) {
    const std::uint64_t at = text->fileOffset + random.Next() % text->fileSize;
    changed[at] = static_cast<std::uint8_t>(changed[at] ^ (1 + random.Next() % 255));
  }
  ByteBuffer plain1 = dll;
  ByteBuffer plain2 = changed;
  plain1[0] = plain1[1] = plain2[0] = plain2[1] = 0;
  const bool ok = Write(out + "/first.dll", dll) && Write(out + "/second.dll", changed) &&
                  Write(out + "/first-nomz.dll", plain1) && Write(out + "/second-nomz.dll", plain2);
  return ok ? 0 : 2;
}
