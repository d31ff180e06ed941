// Fuzzed pairs of builds through the function comparison: both images'
// tables, the functions found, the matching, the sections and strings that
// differ and the listing of changed functions. The input is the first
// build's length (4 bytes), then the first build, then the second; a length
// of 0 makes the rest both builds (so that single images seed it). Besides
// the sanitizers, a broken invariant aborts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "functions/binary_image.h"
#include "functions/build_differences.h"
#include "functions/function_finder.h"
#include "functions/function_listing.h"
#include "functions/matching.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// The functions of a build: sorted, apart, and with callees that exist.
void CheckFunctions(const varomby::functions::FunctionSet& set) {
  for (std::size_t i = 0; i < set.functions.size(); ++i) {
    const auto& function = set.functions[i];
    if (i > 0) Require(set.functions[i - 1].address + set.functions[i - 1].size <= function.address);
    Require(std::uint64_t{function.calleeBegin} + function.calleeCount <= set.callees.size());
    for (const std::uint32_t callee : set.CalleesOf(function)) Require(callee < set.functions.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varomby::functions;
  if (size < 4) return 0;
  std::uint32_t firstLength = 0;
  std::memcpy(&firstLength, data, 4);
  const std::span<const std::uint8_t> rest(data + 4, size - 4);
  if (firstLength > rest.size()) return 0;
  const auto firstBytes = firstLength == 0 ? rest : rest.first(firstLength);
  const auto secondBytes = firstLength == 0 ? rest : rest.subspan(firstLength);
  LoadedImage first = ReadBinaryImage({firstBytes.begin(), firstBytes.end()});
  LoadedImage second = ReadBinaryImage({secondBytes.begin(), secondBytes.end()});
  if (!first.image || !second.image) return 0;
  const FunctionSet a = FindFunctions(*first.image);
  const FunctionSet b = FindFunctions(*second.image);
  CheckFunctions(a);
  CheckFunctions(b);
  const auto pairs = MatchFunctions(a, b);
  Require(pairs.size() >= a.functions.size() && pairs.size() >= b.functions.size());
  int listed = 0;
  for (const FunctionPair& pair : pairs) {
    Require(pair.first || pair.second);
    if (pair.status != PairStatus::kChanged || ++listed > 4) continue;
    const auto listing =
        FunctionListing({*first.image, a.functions[*pair.first], a.FragmentsOf(*pair.first)},
                        {*second.image, b.functions[*pair.second], b.FragmentsOf(*pair.second)}, "@@", 3, false);
    Require(listing.starts_with("@@"));
  }
  CompareSections(*first.image, *second.image);
  CompareStrings(*first.image, *second.image);
  return 0;
}
