#pragma once
// What a PE file's code refers to besides its names: the import address
// table's slots, each named by its DLL and import, and the base relocations
// that fall inside code sections.
#include <cstdint>

#include "common/byte_source.h"
#include "image/image_model.h"

namespace varomby {

// The references of the PE image in the first `fileSize` bytes of `file`;
// empty when it has no PE headers. Walks are bounded as the model's reader
// bounds them, and at most a fixed budget of the file is read.
ImageReferences ReadPeReferences(const ByteSource& file, std::uint64_t fileSize);

}  // namespace varomby
