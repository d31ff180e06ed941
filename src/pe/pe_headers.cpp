#include "pe/pe_headers.h"

namespace varomby {

std::optional<PeImageHeaders> ReadPeImageHeaders(const ByteReader& bytes) {
  PeImageHeaders headers;
  const auto dos = bytes.Read<IMAGE_DOS_HEADER>(0);
  if (!dos || dos->e_lfanew < 0) return std::nullopt;
  headers.dos = *dos;
  headers.ntOffset = static_cast<std::uint64_t>(dos->e_lfanew);
  const auto nt = bytes.Read<IMAGE_NT_HEADERS32>(headers.ntOffset);
  if (!nt) return std::nullopt;
  headers.nt = *nt;
  return headers;
}

bool HasPeSignatures(const PeImageHeaders& headers) {
  return headers.dos.e_magic == kDosSignature && headers.nt.Signature == kNtSignature;
}

std::uint64_t HeaderBytes(const PeImageHeaders& headers) {
  // NumberOfSections is at most 65535 and e_lfanew below 2^31: no overflow.
  return headers.ntOffset + sizeof(IMAGE_NT_HEADERS32) +
         std::uint64_t{headers.nt.FileHeader.NumberOfSections} * sizeof(IMAGE_SECTION_HEADER);
}

std::optional<std::vector<IMAGE_SECTION_HEADER>> ReadSectionTable(const ByteReader& bytes,
                                                                  const PeImageHeaders& headers) {
  const std::uint64_t tableOffset = headers.ntOffset + sizeof(IMAGE_NT_HEADERS32);
  if (!bytes.Contains(tableOffset, HeaderBytes(headers) - tableOffset)) return std::nullopt;
  std::vector<IMAGE_SECTION_HEADER> sections(headers.nt.FileHeader.NumberOfSections);
  if (!bytes.ReadInto(tableOffset, BytesOf(std::span(sections)))) {
    return std::nullopt;
  }
  return sections;
}

}  // namespace varomby
