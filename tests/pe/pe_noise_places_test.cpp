// The places of a PE file that change from build to build, on hand-made
// images whose every table is laid out here.
#include "pe/pe_noise_places.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

#include "common/byte_source.h"
#include "common/whole_file.h"
#include "pe/pe_image_model.h"
#include "pe/test_image.h"
#include "support/corpus.h"

namespace varomby {
namespace {

using K = NoiseClass;

auto Key(const NoisePlace& place) { return std::tuple(place.fileOffset, place.size, place.kind); }

std::vector<NoisePlace> Sorted(std::vector<NoisePlace> places) {
  std::sort(places.begin(), places.end(), [](const NoisePlace& a, const NoisePlace& b) { return Key(a) < Key(b); });
  return places;
}

void ExpectPlaces(const std::vector<NoisePlace>& actual, const std::vector<NoisePlace>& expected) {
  const std::vector<NoisePlace> got = Sorted(actual);
  const std::vector<NoisePlace> want = Sorted(expected);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(Key(got[i]), Key(want[i])) << "place " << i << " at " << std::hex << got[i].fileOffset;
  }
}

// An image of two sections: RVA 0x1000 at file 0x400 (0x1200 bytes), RVA
// 0x4000 at file 0x1800 (0x200 bytes), so a table at RVA r of the first
// section lies at file offset r - 0xC00.
class ImageBytes {
 public:
  explicit ImageBytes(bool pe32Plus) : pe32Plus_(pe32Plus), bytes_(testing::TestImage{.pe32Plus = pe32Plus}.Bytes()) {}

  void Put32(std::uint64_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  void Put16(std::uint64_t at, std::uint16_t value) {
    bytes_[at] = static_cast<std::uint8_t>(value);
    bytes_[at + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  void Directory(std::size_t index, std::uint32_t address, std::uint32_t size) {
    const std::uint64_t at = kNt + 24 + (pe32Plus_ ? 112 : 96) + 8 * index;
    Put32(at, address);
    Put32(at + 4, size);
  }
  std::vector<NoisePlace> Places() const {
    const MemorySource source(bytes_);
    return ReadPeNoisePlaces(source, bytes_.size());
  }
  std::uint64_t Size() const { return bytes_.size(); }

  static constexpr std::uint64_t kNt = 0x80;

 private:
  bool pe32Plus_;
  ByteBuffer bytes_;
};

class PeNoisePlacesTest : public ::testing::TestWithParam<bool> {};

TEST_P(PeNoisePlacesTest, EveryTableGivesItsPlaces) {
  ImageBytes image(GetParam());
  image.Directory(kDirectoryExport, 0x1000, 40);  // file 0x400
  image.Directory(kDirectoryImport, 0x1100, 60);  // file 0x500: two descriptors and the zero one
  for (const std::uint64_t at : {0x500, 0x514}) {
    image.Put32(at, 0x1200);       // OriginalFirstThunk
    image.Put32(at + 12, 0x1300);  // Name
    image.Put32(at + 16, 0x1200);  // FirstThunk
  }
  image.Directory(kDirectoryDebug, 0x1400, 2 * 28);  // file 0x800
  image.Put32(0x800 + 12, 2);                        // CodeView
  image.Put32(0x800 + 16, 24 + 10);                  // SizeOfData: a 10-byte path
  image.Put32(0x800 + 24, 0x900);                    // PointerToRawData
  image.Put32(0x900, 0x53445352);                    // "RSDS"
  image.Put32(0x81C + 12, 2);                        // a CodeView entry whose data lies past the file
  image.Put32(0x81C + 24, 0x7FFFFFF0);
  image.Directory(kDirectoryResource, 0x1600, 0x100);  // file 0xA00: the root table
  image.Put16(0xA00 + 14, 2);                          // two numbered entries:
  image.Put32(0xA10 + 4, 0x80000020);                  // a subdirectory at 0x20
  image.Put32(0xA18 + 4, 0x80000000);                  // and the root again: visited once
  image.Put16(0xA20 + 14, 1);
  image.Put32(0xA30 + 4, 0x40);                        // a leaf: no table
  image.Directory(kDirectorySecurity, 0x1800, 0x100);  // a file offset
  ExpectPlaces(image.Places(), {{ImageBytes::kNt + 8, 4, K::kTimestamp},
                                {ImageBytes::kNt + 24 + 64, 4, K::kChecksum},
                                {0x404, 4, K::kTimestamp},
                                {0x504, 4, K::kTimestamp},
                                {0x518, 4, K::kTimestamp},
                                {0x804, 4, K::kTimestamp},
                                {0x820, 4, K::kTimestamp},
                                {0x904, 30, K::kBuildId},
                                {0xA04, 4, K::kTimestamp},
                                {0xA24, 4, K::kTimestamp},
                                {0x1800, 0x100, K::kSignature}});
}

TEST_P(PeNoisePlacesTest, PlacesThatTheFileCutsShortEndAtItsEnd) {
  ImageBytes image(GetParam());
  const std::uint64_t end = image.Size();
  image.Directory(kDirectorySecurity, static_cast<std::uint32_t>(end - 0x10), 0xFFFFFFFF);
  image.Directory(kDirectoryDebug, 0x1400, 28);
  image.Put32(0x800 + 12, 2);
  image.Put32(0x800 + 16, 0xFFFFFFFF);
  image.Put32(0x800 + 24, 0x900);
  image.Put32(0x900, 0x3031424E);                 // "NB10": its identity from byte 8 on
  image.Directory(kDirectoryExport, 0x41FE, 40);  // the field would lie past the section's raw data
  ExpectPlaces(image.Places(), {{ImageBytes::kNt + 8, 4, K::kTimestamp},
                                {ImageBytes::kNt + 24 + 64, 4, K::kChecksum},
                                {0x804, 4, K::kTimestamp},
                                {0x908, end - 0x908, K::kBuildId},
                                {end - 0x10, 0x10, K::kSignature}});
}

INSTANTIATE_TEST_SUITE_P(Pe32AndPe32Plus, PeNoisePlacesTest, ::testing::Bool());

TEST(PeNoisePlacesTest, AShortOptionalHeaderHasNoChecksum) {
  const ByteBuffer bytes = testing::TestImage{.sizeOfOptionalHeader = 64}.Bytes();
  const MemorySource source(bytes);
  const std::vector<NoisePlace> places = ReadPeNoisePlaces(source, bytes.size());
  EXPECT_TRUE(std::none_of(places.begin(), places.end(), [](const NoisePlace& p) { return p.kind == K::kChecksum; }));
  EXPECT_TRUE(std::any_of(places.begin(), places.end(), [](const NoisePlace& p) { return p.kind == K::kTimestamp; }));
}

TEST(PeNoisePlacesTest, NotAPeFileHasNone) {
  const ByteBuffer bytes(0x400, 0);
  const MemorySource source(bytes);
  EXPECT_TRUE(ReadPeNoisePlaces(source, bytes.size()).empty());
}

// A resource tree whose every table claims the most entries, each leading
// to another table, and import and debug tables at their largest: the
// walks stop at their caps.
TEST(PeNoisePlacesTest, HostileTablesEndAtTheirCaps) {
  ImageBytes image(false);
  image.Directory(kDirectoryResource, 0x1000, 0x1200);
  for (std::uint64_t at = 0x400; at + 16 <= 0x1600; at += 16) {
    image.Put16(at + 12, 0xFFFF);
    image.Put16(at + 14, 0xFFFF);
  }
  for (std::uint64_t at = 0x410; at + 8 <= 0x1600; at += 8)
    image.Put32(at + 4, static_cast<std::uint32_t>(0x80000000u | ((at * 7) % 0x1100)));
  image.Directory(kDirectoryImport, 0x1000, 0xFFFFFFFF);
  image.Directory(kDirectoryDebug, 0x1000, 0xFFFFFFFF);
  const std::vector<NoisePlace> places = image.Places();
  EXPECT_LE(places.size(), 2 + 4096 + 4096 + 64 * 2u);
  EXPECT_GT(places.size(), 64u);
}

#ifdef VAROMBY_PE_FIXTURE_DIR

// On MinGW's DLLs, each time and checksum place is the field the image
// model names so.
TEST(PeNoisePlacesTest, PlacesOfRealDllsAreTheirFields) {
  for (const char* dll : {"meaning32.dll", "meaning64.dll"}) {
    const Result<ByteBuffer, WholeFileProblem> fileRead =
        ReadWholeFile(std::string(VAROMBY_PE_FIXTURE_DIR) + "/" + dll);
    ASSERT_TRUE(fileRead.Ok());
    const ByteBuffer& file = *fileRead;
    const MemorySource source(file);
    const ImageModel model = MakeImageModel(ReadPeImageModel(source, file.size()));
    std::vector<std::string> fields;
    for (const NoisePlace& place : ReadPeNoisePlaces(source, file.size())) {
      EXPECT_EQ(place.size, 4u) << dll;
      fields.push_back(model.FieldAt(place.fileOffset));
    }
    std::sort(fields.begin(), fields.end());
    EXPECT_EQ(fields,
              (std::vector<std::string>{"ExportDirectory.TimeDateStamp", "FileHeader.TimeDateStamp",
                                        "ImportDescriptor[KERNEL32.dll].TimeDateStamp", "OptionalHeader.CheckSum"}))
        << dll;
  }
}

#endif  // VAROMBY_PE_FIXTURE_DIR

class PeNoisePlacesCorpusTest : public testing::CorpusTest {};

TEST_F(PeNoisePlacesCorpusTest, EveryPlaceLiesInsideItsFile) {
  ForEachFile([](const testing::CorpusFile& file) {
    const MemorySource source(file.bytes);
    for (const NoisePlace& place : ReadPeNoisePlaces(source, file.bytes.size())) {
      EXPECT_NE(place.size, 0u) << file.path;
      EXPECT_LT(place.fileOffset, file.bytes.size()) << file.path;
      EXPECT_LE(place.size, file.bytes.size() - place.fileOffset) << file.path;
    }
  });
}

}  // namespace
}  // namespace varomby
