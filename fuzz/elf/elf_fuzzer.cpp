// Fuzzed bytes through the ELF reader, the image model built from what it
// found, the model's questions and the noise places. Besides the sanitizers, a broken
// invariant aborts.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "common/byte_source.h"
#include "elf/elf_image_model.h"
#include "elf/elf_noise_places.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varomby;
  const MemorySource source(std::span(data, size));
  auto parts = ReadElfImageModel(source, size);
  Require(parts.has_value() == IsElfFile(source, size));
  // Every noise place lies inside the file.
  for (const NoisePlace& place : ReadElfNoisePlaces(source, size)) {
    Require(parts && place.size != 0 && place.fileOffset < size && place.size <= size - place.fileOffset);
  }
  if (!parts) return 0;
  Require(parts->format == ImageFormat::kElf);
  for (const AddressMapping& mapping : parts->mappings) Require(mapping.fileOffset < size && mapping.fileSize <= size);
  const ImageModel model = MakeImageModel(std::move(*parts));
  const std::uint64_t offsets[] = {0, 1, 24, 52, 64, size / 2, size - 1, size, UINT64_MAX};
  for (const std::uint64_t offset : offsets) {
    const auto address = model.VirtualAddressOf(offset);
    if (address) Require(model.FileOffsetOf(*address).has_value());
    model.SectionAt(offset);
    model.SymbolAt(offset);
    model.FieldAt(offset);
  }
  return 0;
}
