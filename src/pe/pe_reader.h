#pragma once
// PE header reading of the first compared file.
#include <cstdint>
#include <optional>

#include "common/byte_source.h"
#include "common/types.h"
#include "image/image_model.h"
#include "pe/pe_header_state.h"

namespace varomby {

// True when the 4 bytes at the offset stored at offset 60 read "PE\0\0".
// Missing bytes of that stored offset count as 0; a negative offset (its top
// bit set) cannot be reached and gives false.
bool IsPeFile(const ByteSource* file);

// Where a reading takes the section table from.
enum class SectionTablePlacement {
  // SizeOfOptionalHeader bytes after the optional header starts: where the
  // format puts it.
  kAfterOptionalHeader,
  // Right after the 248 bytes of 32-bit NT headers, SizeOfOptionalHeader not
  // consulted: the loader's rule, as the system it stands in for maps images.
  kAfterNtHeaders32,
};

// How the one reading of PE headers goes; the defaults read a compared file.
struct PeHeaderRules {
  SectionTablePlacement sectionTable = SectionTablePlacement::kAfterOptionalHeader;
  // Headers cut short by the end of the bytes: false reads them as far as
  // they go (missing optional header fields read as 0, the complete section
  // records are kept); true fails the reading.
  bool wholeHeadersOnly = false;
  // Whether "MZ" and "PE\0\0" must be there.
  bool signaturesRequired = true;
  bool readSections = true;
};

// The one reading of PE headers, for the compared files, the image model
// and the loader: replaces `state` whole with the headers of `file` under
// `rules`; false when they are not there (missing, cut short or without
// their signatures, as the rules say). A failed reading leaves in `state`
// what was read before it failed, never anything of an earlier file.
bool ReadPeHeaders(const ByteSource& file, const PeHeaderRules& rules, PeHeaderState& state);

// The same with the rules of a compared file: true when the NT signature
// matched. The section table is found through SizeOfOptionalHeader; a table
// cut short by the end of the file keeps its complete records.
bool ReadPeHeaders(const ByteSource* file, PeHeaderState& state);

// The virtual address of the byte at file offset `offset` (counted from 0):
// inside a section's raw data it lies at ImageBase + VirtualAddress + the
// distance into that raw data, inside the headers at ImageBase + offset;
// nothing elsewhere, or when the state holds no PE headers.
std::optional<std::uint64_t> VirtualAddressOf(const PeHeaderState& state, std::uint64_t offset);

// Each file byte's RVA and back, as a debugger's patch file counts them: an
// image model whose addresses are RVAs (a section's raw data from its
// VirtualAddress on, the first such section winning; the headers at their
// own offsets).
ImageModel RvaMapOf(const PeHeaderState& state);
// The same for `file`; nothing when it holds no PE headers.
std::optional<ImageModel> ReadPeRvaMap(const ByteSource& file);

// The virtual address of the byte at `position` (counted from 1) in the
// image described by `state`, as 8 or more upper-case hex digits, or "No VA".
AnsiText VirtualAddressText(const PeHeaderState& state, std::uint64_t position);

}  // namespace varomby
