#pragma once
// Bounded access to an image mapped into a machine: every read and write
// must lie inside [base, base + size), the view fixed when the image was
// mapped, so a bad relative address in a table (or headers the image's own
// code rewrote) can neither leave the image nor reach a neighbouring
// reservation. Reads go through ByteReader.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/byte_reader.h"
#include "common/byte_source.h"
#include "memmodule/machine32.h"
#include "pe/pe_format.h"
#include "pe/pe_headers.h"

namespace varomby {

// Where an image lies: its base (0 when nothing is mapped) and the bytes
// reserved for it at map time.
struct ImageMapping {
  std::uint32_t base = 0;
  std::uint32_t size = 0;
};

class MappedImage : public ByteSource {
 public:
  MappedImage(const AddressSpace32& memory, ImageMapping mapping) : memory_(&memory), mapping_(mapping) {}

  std::uint32_t base() const { return mapping_.base; }
  std::uint64_t size() const { return mapping_.size; }
  bool Contains(std::uint64_t rva, std::uint64_t n) const { return FitsWithin(rva, n, size()); }
  // The machine address of a relative address already known to lie inside.
  std::uint32_t Address(std::uint64_t rva) const { return static_cast<std::uint32_t>(mapping_.base + rva); }

  // The reader over the view; reads at relative addresses.
  ByteReader Reader() const { return ByteReader(*this, size()); }
  template <typename T>
  std::optional<T> Read(std::uint64_t rva) const {
    return Reader().Read<T>(rva);
  }

  // ByteSource: the view's bytes, read through the machine.
  std::int64_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const override;

 private:
  const AddressSpace32* memory_;
  ImageMapping mapping_;
};

// A MappedImage that may also be written.
class WritableImage : public MappedImage {
 public:
  WritableImage(AddressSpace32& memory, ImageMapping mapping) : MappedImage(memory, mapping), writable_(&memory) {}
  bool WriteBytes(std::uint64_t rva, std::span<const std::uint8_t> in);
  bool WriteWord(std::uint64_t rva, std::uint32_t value) { return WriteBytes(rva, BytesOf(value)); }

 private:
  AddressSpace32* writable_;
};

// The headers of an image, as read from the block or from mapped memory.
struct ImageHeaders : PeImageHeaders {
  std::vector<IMAGE_SECTION_HEADER> sections;
  // e_lfanew + 248 + NumberOfSections * 40: the bytes the headers take.
  std::uint64_t headerBytes = 0;
};

// Longest library, function or export name we read.
inline constexpr std::uint64_t kMaxNameLength = 4096;

// Reads and checks the headers from `bytes` (a file block or a mapped
// image): MZ, a non-negative e_lfanew, PE, the whole section table inside.
// Nothing when any of them fails.
std::optional<ImageHeaders> ReadImageHeaders(const ByteReader& bytes);

// The bytes to reserve: SizeOfImage, raised to every section's aligned end
// (VirtualAddress + the larger of SizeOfRawData and VirtualSize); nothing
// when SectionAlignment is 0 or the size does not fit 32 bits.
std::optional<std::uint64_t> ReservationSize(const ImageHeaders& headers);

}  // namespace varomby
