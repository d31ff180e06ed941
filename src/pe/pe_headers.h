#pragma once
// The loader's view of a 32-bit PE image's headers as they lie at the start
// of a file block or of a mapped image: the one reading of pe_reader.h with
// the loader's rules (the DOS header at 0, the whole NT headers at e_lfanew,
// the section table taken directly after the 248 bytes of NT headers).
#include <cstdint>
#include <optional>
#include <vector>

#include "common/byte_reader.h"
#include "pe/pe_format.h"

namespace varomby {

struct PeImageHeaders {
  IMAGE_DOS_HEADER dos{};
  IMAGE_NT_HEADERS32 nt{};
  std::uint64_t ntOffset = 0;  // e_lfanew
};

// The DOS header and the whole 32-bit NT headers; nothing when either is cut
// short or e_lfanew is negative (it would point before the image). The
// signatures are not tested.
std::optional<PeImageHeaders> ReadPeImageHeaders(const ByteReader& bytes);

// True when the headers carry "MZ" and "PE\0\0".
bool HasPeSignatures(const PeImageHeaders& headers);

// e_lfanew + 248 + NumberOfSections * 40: the bytes the headers take.
std::uint64_t HeaderBytes(const PeImageHeaders& headers);

// The NumberOfSections records after the NT headers; nothing when the table
// does not lie whole inside `bytes`.
std::optional<std::vector<IMAGE_SECTION_HEADER>> ReadSectionTable(const ByteReader& bytes,
                                                                  const PeImageHeaders& headers);

}  // namespace varomby
