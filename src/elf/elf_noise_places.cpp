#include "elf/elf_noise_places.h"

#include <algorithm>
#include <string_view>

#include "common/byte_reader.h"
#include "elf/elf_file.h"

namespace varomby {
namespace {

using namespace elf;

constexpr std::uint32_t kSectionNote = 7;         // SHT_NOTE
constexpr std::uint32_t kSegmentNote = 4;         // PT_NOTE
constexpr std::uint32_t kNoteBuildId = 3;         // NT_GNU_BUILD_ID
constexpr std::uint64_t kNoteHeader = 12;         // namesz, descsz, type
constexpr std::uint64_t kMaxNoteBytes = 1 << 20;  // of one section or segment
constexpr std::string_view kGnuName("GNU\0", 4);

// The 4-byte word at `at` of `bytes` in the file's byte order.
std::optional<std::uint32_t> Word(const ByteReader& bytes, std::uint64_t at, bool bigEndian) {
  auto value = bytes.Read<std::uint32_t>(at);
  if (value && bigEndian) {
    *value = (*value >> 24) | ((*value >> 8) & 0xFF00u) | ((*value << 8) & 0xFF0000u) | (*value << 24);
  }
  return value;
}

std::uint64_t AlignedTo4(std::uint64_t value) { return (value + 3) & ~std::uint64_t{3}; }

// The build-id descriptors among the notes held by the file bytes at
// `offset` (`notes` are those bytes, read up to the cap). Each note's name
// and descriptor are padded to 4 bytes; a note that does not fit ends the walk.
void AddBuildIds(std::span<const std::uint8_t> notes, std::uint64_t offset, bool bigEndian,
                 std::vector<NoisePlace>& places) {
  const ByteReader bytes(notes);
  std::uint64_t at = 0;
  while (bytes.Contains(at, kNoteHeader)) {
    const std::uint64_t nameSize = *Word(bytes, at, bigEndian);
    const std::uint64_t descriptorSize = *Word(bytes, at + 4, bigEndian);
    const std::uint32_t type = *Word(bytes, at + 8, bigEndian);
    const std::uint64_t name = at + kNoteHeader;
    const std::uint64_t descriptor = name + AlignedTo4(nameSize);  // both below 2^34: no overflow
    if (!bytes.Contains(descriptor, descriptorSize)) return;
    const auto nameBytes = bytes.Bytes(name, nameSize);
    if (type == kNoteBuildId && descriptorSize != 0 && nameBytes && BytesText(*nameBytes) == kGnuName) {
      places.push_back({offset + descriptor, descriptorSize, NoiseClass::kBuildId});
    }
    at = descriptor + AlignedTo4(descriptorSize);
  }
}

}  // namespace

std::vector<NoisePlace> ReadElfNoisePlaces(const ByteSource& source, std::uint64_t size) {
  const ByteReader file(source, size);
  const auto elf = ReadElfFile(file);
  if (!elf) return {};
  std::vector<NoisePlace> places;
  const auto addNotes = [&](std::uint64_t offset, std::uint64_t bytes) {
    const std::vector<std::uint8_t> notes = ReadClipped(file, offset, bytes, kMaxNoteBytes);
    AddBuildIds(notes, offset, elf->ident.bigEndian, places);
  };
  bool noteSections = false;
  for (const SectionHeader& section : elf->sections) {
    if (section.type != kSectionNote) continue;
    noteSections = true;
    addNotes(section.offset, section.size);
  }
  if (noteSections) return places;
  for (const ProgramHeader& segment : elf->segments) {
    if (segment.type == kSegmentNote) addNotes(segment.offset, segment.filesz);
  }
  return places;
}

}  // namespace varomby
