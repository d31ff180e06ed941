/*
 * Checks the mapping between noise classes and their names, and the IgnoredStretches query built
 * from noise places. Every entry of kNoiseClasses must map to its name and back, and near-miss
 * spellings must give no class. An IgnoredStretches is built from a list of places and the classes
 * to ignore, then asked whether a byte run is ignored from end to end. The parameterised cases
 * probe runs around the shared kPlaces list, including places that touch and places that overlap.
 * A last test checks that a place whose end would pass 2^64 is cut off at the top.
 */
#include "image/noise_places.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace varomby {
namespace {

// Names must match exactly: a different case, an underscore for the hyphen, a plural or a trailing
// space each give no class, and the empty name is no class either.
TEST(NoiseClassTest, NamesRoundTripAndUnknownNamesHaveNoClass) {
  for (const NoiseClass kind : kNoiseClasses) EXPECT_EQ(NoiseClassNamed(NoiseClassName(kind)), kind);
  EXPECT_EQ(NoiseClassName(NoiseClass::kBuildId), "build-id");
  for (const char* name : {"", "Timestamp", "build_id", "timestamps", "checksum "}) {
    EXPECT_FALSE(NoiseClassNamed(name).has_value()) << name;
  }
}

// Places of two files, as a reproducible-build check gathers them: a
// timestamp at 8, a checksum at 12 right after it, a build id at 100 seen
// at 100 in one file and at 102 in the other, a signature at the end.
const std::vector<NoisePlace> kPlaces = {
    {8, 4, NoiseClass::kTimestamp},  {12, 4, NoiseClass::kChecksum},     {100, 16, NoiseClass::kBuildId},
    {102, 16, NoiseClass::kBuildId}, {1000, 24, NoiseClass::kSignature}, {0, 0, NoiseClass::kTimestamp},
};

// One query: the classes to ignore, a run of `length` bytes starting at `offset`, and whether the
// test expects that run to be covered; `what` labels a failure.
struct CoverCase {
  const char* what;
  std::vector<NoiseClass> kinds;
  std::uint64_t offset;
  std::uint64_t length;
  bool covered;
};

class IgnoredStretchesTest : public ::testing::TestWithParam<CoverCase> {};

TEST_P(IgnoredStretchesTest, CoversARunOnlyWhenEveryByteIsIgnored) {
  const CoverCase& c = GetParam();
  // A fresh IgnoredStretches for each case, so c.kinds alone decides which entries of kPlaces
  // count.
  const IgnoredStretches stretches(kPlaces, c.kinds);
  EXPECT_EQ(stretches.Covers(c.offset, c.length), c.covered) << c.what;
}

using K = NoiseClass;
// The boundaries follow kPlaces. The timestamp spans bytes 8 to 11, so 8+4 is covered but 8+5
// reaches byte 12 and fails when only timestamps are ignored; adding checksums joins 8 to 15,
// which covers 8+8. The build ids span 100 to 115 and 102 to 117 and join into 100 to 117, so a
// length of 18 fits and 19 does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, IgnoredStretchesTest,
    ::testing::Values(CoverCase{"inside one place", {K::kTimestamp}, 9, 2, true},
                      CoverCase{"the whole place", {K::kTimestamp}, 8, 4, true},
                      CoverCase{"one byte past its end", {K::kTimestamp}, 8, 5, false},
                      CoverCase{"one byte before its start", {K::kTimestamp}, 7, 2, false},
                      CoverCase{"touching places of two classes joined", {K::kTimestamp, K::kChecksum}, 8, 8, true},
                      CoverCase{"a class not asked for", {K::kTimestamp}, 12, 4, false},
                      CoverCase{"overlapping places of both files joined", {K::kBuildId}, 100, 18, true},
                      CoverCase{"past both files' places", {K::kBuildId}, 100, 19, false},
                      CoverCase{"no classes", {}, 8, 1, false},
                      CoverCase{"an empty place covers nothing", {K::kTimestamp}, 0, 1, false},
                      CoverCase{"the last stretch", {K::kSignature}, 1000, 24, true},
                      CoverCase{"past every stretch", {K::kSignature}, 5000, 1, false}));

// The place starts 4 below UINT64_MAX and is 100 long, so its end would pass 2^64. The test
// expects the stretch to stop at UINT64_MAX instead of wrapping: CoveredFrom inside it returns
// UINT64_MAX, and CoveredFrom(3), outside every stretch, returns 3 unchanged.
TEST(IgnoredStretchesTest, APlaceReachingPastTheTopEndsThere) {
  const std::vector<NoisePlace> places = {{UINT64_MAX - 4, 100, NoiseClass::kSignature}};
  const IgnoredStretches stretches(places, std::vector<NoiseClass>{NoiseClass::kSignature});
  EXPECT_EQ(stretches.CoveredFrom(UINT64_MAX - 2), UINT64_MAX);
  EXPECT_TRUE(stretches.Covers(UINT64_MAX - 4, 4));
  EXPECT_EQ(stretches.CoveredFrom(3), 3u);
}

}  // namespace
}  // namespace varomby
