// The build-id places of ELF files written here, in either class and byte order.
#include "elf/elf_noise_places.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/byte_source.h"
#include "support/corpus.h"
#include "support/minimal_elf.h"

namespace varomby {
namespace {

// One note: namesz, descsz, type, then the name and the descriptor, each
// padded to 4 bytes.
std::vector<std::uint8_t> Note(const std::string& name, std::uint32_t type, std::size_t descriptorSize,
                               bool bigEndian) {
  // Builds one note in the chosen byte order: three 4-byte header words, then the name, then the
  // descriptor, each padded so the next part starts on a 4-byte boundary.
  std::vector<std::uint8_t> bytes;
  const auto word = [&](std::uint32_t value) {
    // Big-endian takes shift 24 first, so the most significant byte leads; little-endian takes
    // shift 0 first. For example, 20 comes out as 00 00 00 14 or 14 00 00 00.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * (bigEndian ? 3 - i : i))));
  };
  word(static_cast<std::uint32_t>(name.size()));
  word(static_cast<std::uint32_t>(descriptorSize));
  word(type);
  bytes.insert(bytes.end(), name.begin(), name.end());
  // Rounds up to the next multiple of 4. With "GNU\0" the header plus name is 16 bytes, so nothing
  // is added; with "Go" it is 14 bytes and two zero bytes are added.
  bytes.resize((bytes.size() + 3) / 4 * 4);
  // The descriptor and its padding are both filled with 0xAB, so a size of 6 adds 8 bytes. The
  // test then expects a place of 6 bytes, not 8.
  bytes.resize(bytes.size() + (descriptorSize + 3) / 4 * 4, 0xAB);
  return bytes;
}

// Built with an explicit length so that the trailing NUL is kept and namesz is 4. Constructed from
// the literal alone, the string would stop at the NUL.
const std::string kGnu("GNU\0", 4);

struct NoteCase {
  const char* what;
  bool is64;
  bool bigEndian;
  bool inSection;  // else in a PT_NOTE segment of a file without note sections
  std::vector<std::vector<std::uint8_t>> notes;
  // Zero can mean "no place" because a descriptor always follows at least the 12-byte header, so
  // it never starts at offset 0.
  std::uint64_t expectedOffset;  // from the notes' start; 0: no place
  std::uint64_t expectedSize;
};

class ElfNoisePlacesTest : public ::testing::TestWithParam<NoteCase> {};

TEST_P(ElfNoisePlacesTest, FindsTheGnuBuildIdDescriptor) {
  const NoteCase& c = GetParam();
  constexpr std::uint64_t kNotes = 0x200;
  std::vector<std::uint8_t> notes;
  // The notes are joined back to back. In the first case the ABI tag note takes 12 + 4 + 16 = 32
  // bytes, so the build-id descriptor starts 32 + 16 bytes in.
  for (const auto& note : c.notes) notes.insert(notes.end(), note.begin(), note.end());
  testing::TestElf elf;
  elf.is64 = c.is64;
  elf.bigEndian = c.bigEndian;
  elf.content = {{kNotes, notes}};
  if (c.inSection) {
    elf.sections = {{".note.gnu.build-id", 7, 2, 0x400200, kNotes, notes.size()}};
  } else {
    // Type 4 is PT_NOTE. No section is given, so the notes can only be found through the program
    // header.
    elf.segments = {{4, kNotes, 0x400200, notes.size(), notes.size()}};
  }
  const std::vector<std::uint8_t> bytes = elf.Build().bytes;
  const MemorySource source(bytes);
  const std::vector<NoisePlace> places = ReadElfNoisePlaces(source, bytes.size());
  if (c.expectedOffset == 0) {
    EXPECT_TRUE(places.empty()) << c.what;
    return;
  }
  ASSERT_EQ(places.size(), 1u) << c.what;
  // Expected offsets count from the start of the notes, so the test adds the file offset where the
  // notes were placed.
  EXPECT_EQ(places[0].fileOffset, kNotes + c.expectedOffset) << c.what;
  EXPECT_EQ(places[0].size, c.expectedSize) << c.what;
  EXPECT_EQ(places[0].kind, NoiseClass::kBuildId);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ElfNoisePlacesTest,
    ::testing::Values(NoteCase{"64-bit, after an ABI tag note",
                               true,
                               false,
                               true,
                               {Note(kGnu, 1, 16, false), Note(kGnu, 3, 20, false)},
                               32 + 16,
                               20},
                      NoteCase{"32-bit big-endian", false, true, true, {Note(kGnu, 3, 20, true)}, 16, 20},
                      NoteCase{"a descriptor padded to 4 bytes",
                               true,
                               false,
                               true,
                               {Note(kGnu, 3, 6, false), Note(kGnu, 1, 16, false)},
                               16,
                               6},
                      NoteCase{"in a segment", true, false, false, {Note(kGnu, 3, 8, false)}, 16, 8},
                      NoteCase{"another vendor's type 3", true, false, true, {Note("Go", 3, 20, false)}, 0, 0},
                      NoteCase{"a build-id without bytes", true, false, true, {Note(kGnu, 3, 0, false)}, 0, 0}));

TEST(ElfNoisePlacesTest, ANoteCutShortEndsTheWalk) {
  std::vector<std::uint8_t> note = Note(kGnu, 3, 20, false);
  // Bytes 4 to 7 hold descsz, which Note wrote little-endian. Setting the lowest byte to 0xFF and
  // the highest to 0x7F turns 20 into 0x7F0000FF.
  note[4] = 0xFF;  // descsz far past the section
  note[7] = 0x7F;
  testing::TestElf elf;
  elf.content = {{0x200, note}};
  elf.sections = {{".note", 7, 2, 0, 0x200, note.size()}};
  const std::vector<std::uint8_t> bytes = elf.Build().bytes;
  const MemorySource source(bytes);
  // The damaged note is the only one, so if the walk stops there, no place comes out.
  EXPECT_TRUE(ReadElfNoisePlaces(source, bytes.size()).empty());
}

class ElfNoisePlacesCorpusTest : public testing::CorpusTest {};

TEST_F(ElfNoisePlacesCorpusTest, EveryPlaceLiesInsideItsFile) {
  // Every corpus file is read, whatever its format, and each place it yields must be non-empty and
  // lie wholly inside the file.
  ForEachFile([](const testing::CorpusFile& file) {
    const MemorySource source(file.bytes);
    for (const NoisePlace& place : ReadElfNoisePlaces(source, file.bytes.size())) {
      EXPECT_NE(place.size, 0u) << file.path;
      EXPECT_LT(place.fileOffset, file.bytes.size()) << file.path;
      // The size is compared with the bytes left after the offset rather than checking offset +
      // size against the length, so a size near 2^64 cannot wrap around the sum and pass.
      EXPECT_LE(place.size, file.bytes.size() - place.fileOffset) << file.path;
    }
  });
}

}  // namespace
}  // namespace varomby
