#pragma once
// The places of a PE file that change from build to build (see
// image/noise_places.h), read from its headers and directories.
#include <cstdint>
#include <vector>

#include "common/byte_source.h"
#include "image/noise_places.h"

namespace varomby {

// The noise places of the PE image in the first `fileSize` bytes of `file`;
// none when it has no PE headers.
//  - timestamp: FileHeader.TimeDateStamp and the TimeDateStamp of the export
//    directory, of every import descriptor, of every debug directory entry
//    and of every table of the resource tree;
//  - checksum: OptionalHeader.CheckSum, where SizeOfOptionalHeader holds it;
//  - build-id: of each CodeView debug entry ("RSDS" or "NB10"), its GUID (or
//    signature) and age, and the PDB path with the rest of its data;
//  - signature: the certificate table.
// Every offset and size from the file is checked; tables are walked with
// capped counts, so a hostile file costs bounded time.
std::vector<NoisePlace> ReadPeNoisePlaces(const ByteSource& file, std::uint64_t fileSize);

}  // namespace varomby
