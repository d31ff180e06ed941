// Writes a listing benchmark's two files from a PE or ELF library: the
// library itself and a copy with CHANGES seeded one-byte changes in .text.
//   context_bench_make_listing_inputs LIBRARY OUT_DIR CHANGES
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

// Writes all of `bytes` to `path`, replacing any existing file, and succeeds only if the open
// works, every byte is written and the close reports no error; the file is closed even after a
// short write.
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
    std::fprintf(stderr, "usage: %s LIBRARY OUT_DIR CHANGES\n", argv[0]);
    return 2;
  }
  const WholeFile library = ReadWholeFile(argv[1]);
  const std::string out = argv[2];
  const std::uint64_t changes = std::strtoull(argv[3], nullptr, 10);
  // A file that cannot be read ends the run with status 2 before any image parsing.
  if (library.problem != WholeFileProblem::None) return 2;
  const MemorySource source(library.bytes);
  ImageModelParts parts = ReadPeImageModel(source, library.bytes.size());
  // The PE reader is tried first; the ELF reader runs only when no format was recognised, and if
  // it also fails the empty PE parts are kept, which then yield no .text.
  if (parts.format == ImageFormat::None) parts = ReadElfImageModel(source, library.bytes.size()).value_or(parts);
  const ImageModel model = MakeImageModel(std::move(parts));
  const ImageSection* text = nullptr;
  for (const ImageSection& s : model.Sections()) {
    // With several sections named .text, the last one wins.
    if (s.name == ".text") text = &s;
  }
  // Every offset changed below lies inside this section, so this check also keeps each write
  // within the file.
  if (text == nullptr || text->fileSize == 0 || text->fileOffset + text->fileSize > library.bytes.size()) {
    std::fprintf(stderr, "%s: no .text section\n", argv[1]);
    return 2;
  }
  ByteBuffer changed = library.bytes;
  bench::SeededRandom random{0x9E3779B97F4A7C15ull};
  for (std::uint64_t i = 0; i < changes; ++i) {
    const std::uint64_t at = text->fileOffset + random.Next() % text->fileSize;
    // XOR with 1 to 255 always changes the byte it hits, but two changes may land on the same
    // byte, so fewer than CHANGES bytes can end up different.
    changed[at] = static_cast<std::uint8_t>(changed[at] ^ (1 + random.Next() % 255));
  }
  // If writing `first` fails, `second` is not written.
  return Write(out + "/first", library.bytes) && Write(out + "/second", changed) ? 0 : 2;
}
