// Fuzzed bytes through the PE signature test, the header reading, the
// address mapping and the noise places. Besides the sanitizers, a broken invariant aborts.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "common/byte_reader.h"
#include "pe/pe_noise_places.h"
#include "pe/pe_reader.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varomby;
  const MemorySource source(std::span(data, size));
  const bool isPe = IsPeFile(&source);
  PeHeaderState state;
  const bool headersRead = ReadPeHeaders(&source, state);
  Require(isPe || !headersRead);
  Require(state.sections.size() <= state.ntHeaders32.FileHeader.NumberOfSections);

  const std::uint64_t positions[] = {0, 1, 2, size / 2, size, size + 1, 0x401, 0x80000000, UINT64_MAX};
  for (const std::uint64_t position : positions) {
    const AnsiText text = VirtualAddressText(state, position);
    Require(text == "No VA" || (text.size() >= 8 && text.size() <= 16));
  }
  if (!state.sections.empty() && state.sections.front().SizeOfRawData != 0) {
    // The first byte of the first section's raw data lies at its virtual
    // address; no address when that sum does not fit in 64 bits. A PE32
    // image lives in a 32-bit address space, where the sum wraps.
    const IMAGE_SECTION_HEADER& first = state.sections.front();
    std::optional<std::uint64_t> expected = CheckedAdd(state.imageBase, first.VirtualAddress);
    if (expected && !IsPe32Plus(state)) *expected &= 0xFFFFFFFFu;
    Require(VirtualAddressOf(state, first.PointerToRawData) == expected);
  }
  // Every noise place lies inside the file.
  for (const NoisePlace& place : ReadPeNoisePlaces(source, size)) {
    Require(headersRead && place.size != 0 && place.fileOffset < size && place.size <= size - place.fileOffset);
  }
  return 0;
}
