#pragma once
// The places of an ELF file that change from build to build (see
// image/noise_places.h).
#include <cstdint>
#include <vector>

#include "common/byte_source.h"
#include "image/noise_places.h"

namespace varomby {

// The noise places of the ELF file in the first `size` bytes of `source`:
// the descriptor of each GNU build-id note (name "GNU", type
// NT_GNU_BUILD_ID) of its SHT_NOTE sections, or of its PT_NOTE segments
// when it has no note sections; none when it is not ELF. Notes are read
// through the bounds-checked reader, each note section up to a capped size.
std::vector<NoisePlace> ReadElfNoisePlaces(const ByteSource& source, std::uint64_t size);

}  // namespace varomby
