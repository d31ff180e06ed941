#pragma once
// What a PE file is, for the image model: where its bytes load, its sections
// (long names through the COFF string table), its names (exports, COFF
// symbols, the entry point, PE32+ exception-table functions), its header and
// table records by their winnt.h names, and the known starts of its code.
#include <cstdint>

#include "common/byte_source.h"
#include "image/image_model.h"

namespace varomby {

// The parts of the PE image in the first `fileSize` bytes of `file`; no
// parts (ImageFormat::kNone) when it has no PE headers. Every table is read
// through the bounds-checked reader, with counts capped far above what real
// images hold and at most a fixed budget of the file read, so a hostile file
// costs bounded time and memory. `reads`, when given, receives the number
// of reads of header and table entries made.
ImageModelParts ReadPeImageModel(const ByteSource& file, std::uint64_t fileSize, std::uint64_t* reads = nullptr);

}  // namespace varomby
