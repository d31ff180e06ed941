/*
 * Reads and checks an image's headers, works out how much to reserve for it, and bounds every
 * MappedImage read and WritableImage write to the view fixed at map time.
 */
#include "memmodule/mapped_image.h"

#include <algorithm>

#include "memmodule/image_loader.h"

namespace varomby {

std::int64_t MappedImage::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (offset >= size()) return 0;
  // Clamps the read to the view's end: 8 bytes asked at offset size - 3 read 3; past the end gives
  // 0, and a machine refusal gives -1.
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size() - offset));
  if (!memory_->Read(Address(offset), out.first(n))) return -1;
  return static_cast<std::int64_t>(n);
}

bool WritableImage::WriteBytes(std::uint64_t rva, std::span<const std::uint8_t> in) {
  if (!Contains(rva, in.size())) return false;
  return writable_->Write(Address(rva), in);
}

std::optional<ImageHeaders> ReadImageHeaders(const ByteReader& bytes) {
  const auto pe = ReadPeImageHeaders(bytes);
  if (!pe || !HasPeSignatures(*pe)) return std::nullopt;
  auto sections = ReadSectionTable(bytes, *pe);
  if (!sections) return std::nullopt;
  ImageHeaders headers;
  // Copies the PE headers into the base part first; the section table and header byte count are
  // added afterwards.
  static_cast<PeImageHeaders&>(headers) = *pe;
  headers.sections = std::move(*sections);
  headers.headerBytes = HeaderBytes(*pe);
  return headers;
}

std::optional<std::uint64_t> ReservationSize(const ImageHeaders& headers) {
  const IMAGE_OPTIONAL_HEADER32& optional = headers.nt.OptionalHeader;
  std::uint64_t size = optional.SizeOfImage;
  for (const IMAGE_SECTION_HEADER& section : headers.sections) {
    const std::uint64_t extent = std::max(section.SizeOfRawData, section.VirtualSize);
    // E.g. VirtualAddress 0x1000, extent 0x2200, alignment 0x1000: end 0x4000, which raises a
    // SizeOfImage of 0x3000.
    const auto end = AlignUp(std::uint64_t{section.VirtualAddress} + extent, optional.SectionAlignment);
    if (!end) return std::nullopt;  // SectionAlignment 0
    size = std::max(size, *end);
  }
  if (size > UINT32_MAX) return std::nullopt;
  return size;
}

}  // namespace varomby
