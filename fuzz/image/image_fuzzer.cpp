// Fuzzed bytes through the PE reader into the image model, then the queries
// a listed row makes. Besides the sanitizers, a broken invariant aborts:
// the model's addresses are the address column's, every text is printable,
// and an address maps back to the offset it came from.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "image/image_model.h"
#include "pe/pe_image_model.h"
#include "pe/pe_reader.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

bool Printable(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varomby;
  const MemorySource source(std::span(data, size));
  const ImageModel model = MakeImageModel(ReadPeImageModel(source, size));
  PeHeaderState state;
  ReadPeHeaders(&source, state);

  const auto starts = model.CodeStarts();
  Require(std::is_sorted(starts.begin(), starts.end()) &&
          std::adjacent_find(starts.begin(), starts.end()) == starts.end());
  const std::uint64_t step = size / 61 + 1;
  for (std::uint64_t offset = 0; offset <= size + 1; offset += step) {
    const auto address = model.VirtualAddressOf(offset);
    Require(address == VirtualAddressOf(state, offset));
    // (The very last address of the 64-bit space is not mapped back.)
    if (address && *address != UINT64_MAX) {
      const auto back = model.FileOffsetOf(*address);
      // Another byte may load at the same address (overlapping sections), but one does.
      Require(back.has_value() && model.VirtualAddressOf(*back) == address);
    }
    Require(Printable(model.SymbolAt(offset)) && Printable(model.FieldAt(offset)));
    if (const ImageSection* section = model.SectionAt(offset)) {
      Require(offset >= section->fileOffset && offset - section->fileOffset < section->fileSize);
    }
  }
  return 0;
}
