#pragma once
// The names of a compared file's addresses for the instruction texts of its
// listings, gathered from its image model, its references (import slots,
// relocations in code) and its PLT entries.
#include <cstdint>

#include "common/byte_source.h"
#include "disasm/target_names.h"
#include "image/image_model.h"

namespace varomby {

// The names of the file `source` (`size` bytes) whose model is `model`;
// names of no use (none: a file without addresses or decoded code).
// Reads the file's tables once; `source` must outlive the result.
TargetNames ReadFileTargetNames(const ImageModel& model, const ByteSource& source, std::uint64_t size, bool demangle);

}  // namespace varomby
