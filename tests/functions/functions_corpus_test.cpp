// Every file of the corpus of odd and broken images through the function
// comparison, against itself and against a copy with its middle bytes
// flipped: no crash, no hang, and what it finds keeps its invariants.
#include <gtest/gtest.h>

#include "functions/binary_image.h"
#include "functions/build_differences.h"
#include "functions/function_finder.h"
#include "functions/function_listing.h"
#include "functions/matching.h"
#include "support/corpus.h"

namespace varomby::functions {
namespace {

class FunctionsCorpusTest : public varomby::testing::CorpusTest {};

void ExpectSound(const FunctionSet& set) {
  for (std::size_t i = 0; i < set.functions.size(); ++i) {
    const FoundFunction& function = set.functions[i];
    if (i > 0) {
      EXPECT_LE(set.functions[i - 1].address + set.functions[i - 1].size, function.address);
    }
    ASSERT_LE(std::uint64_t{function.calleeBegin} + function.calleeCount, set.callees.size());
    for (const std::uint32_t callee : set.CalleesOf(function)) EXPECT_LT(callee, set.functions.size());
  }
}

TEST_F(FunctionsCorpusTest, EveryFilePairsWithItselfAndAChangedCopy) {
  ForEachFile([](const varomby::testing::CorpusFile& file) {
    LoadedImage first = ReadBinaryImage(file.bytes);
    if (!first.image) return;  // not an image of a machine the comparison reads
    ByteBuffer flipped = file.bytes;
    for (std::size_t i = flipped.size() / 3; i < flipped.size() * 2 / 3; i += 7) flipped[i] ^= 0x5A;
    LoadedImage second = ReadBinaryImage(std::move(flipped));
    if (!second.image) return;
    const FunctionSet a = FindFunctions(*first.image);
    const FunctionSet b = FindFunctions(*second.image);
    ExpectSound(a);
    ExpectSound(b);
    const auto self = MatchFunctions(a, a);
    for (const FunctionPair& pair : self) EXPECT_EQ(pair.status, PairStatus::kIdentical);
    int listed = 0;
    for (const FunctionPair& pair : MatchFunctions(a, b)) {
      if (pair.status != PairStatus::kChanged || ++listed > 8) continue;
      const std::string listing =
          FunctionListing({*first.image, a.functions[*pair.first], a.FragmentsOf(*pair.first)},
                          {*second.image, b.functions[*pair.second], b.FragmentsOf(*pair.second)}, "@@", 3, false);
      EXPECT_TRUE(listing.starts_with("@@\n"));
    }
    CompareSections(*first.image, *second.image);
    CompareStrings(*first.image, *second.image);
  });
}

}  // namespace
}  // namespace varomby::functions
