#pragma once
// Pairs the functions of two builds, deterministically, in passes that each
// look only at what is still unpaired: equal names unique on both sides,
// a unique equal normalised body, the call graph of pairs already made,
// the address order between paired neighbours, and last the similarity of
// bodies (MinHash sketches, so that candidates are found without comparing
// all pairs). Bodies are normalised again after each pass: a callee stands
// for its pair's number once it has one.
#include <cstdint>
#include <optional>
#include <vector>

#include "functions/function_finder.h"

namespace varomby::functions {

enum class PairStatus { kIdentical, kChanged, kAdded, kRemoved };

struct FunctionPair {
  std::optional<std::uint32_t> first;   // index into the first build's functions
  std::optional<std::uint32_t> second;  // index into the second build's
  PairStatus status = PairStatus::kIdentical;
  // 1.00 only for identical bodies; at most 0.99 for changed ones; unset
  // for added and removed functions.
  std::optional<double> similarity;
};

// Every function of both builds in one pair: matched ones, the first
// build's unmatched as removed, the second's as added. Sorted by the first
// build's address, added ones after by the second's.
std::vector<FunctionPair> MatchFunctions(const FunctionSet& first, const FunctionSet& second);

// The estimated share of 3-grams two sketches have in common, 0 to 1.
double SketchSimilarity(const Sketch& a, const Sketch& b);

}  // namespace varomby::functions
