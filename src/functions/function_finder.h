#pragma once
// The functions of one build, found from its own tables and code, each with
// a normalised body that does not change when code only moves.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "functions/binary_image.h"

namespace varomby::functions {

// A sketch of a body for similarity: one-permutation MinHash over its
// instruction 3-grams, this many bins.
inline constexpr std::size_t kSketchBins = 32;
inline constexpr std::uint32_t kEmptyBin = 0xFFFFFFFFu;
using Sketch = std::array<std::uint32_t, kSketchBins>;

// A stretch [start, end) of code.
struct CodeSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

struct FoundFunction {
  std::uint64_t address = 0;
  std::uint64_t size = 0;
  std::string name;  // "" for a function no table names
  // The instructions in address order as mnemonic and operands, with branch
  // targets inside the function as block numbers, addresses as what they
  // point at (an import's or string's text, "data") and every callee as
  // one placeholder: `callees` says which, in call-site order.
  std::uint64_t bodyHash = 0;
  std::vector<std::uint32_t> callees;  // indices into the build's functions
  Sketch sketch{};
  std::uint32_t instructionCount = 0;
  // Parts of the function elsewhere (unwind fragments, GCC's .cold parts),
  // whose instructions its body includes after its own.
  std::vector<CodeSpan> fragments;
};

// The functions of `image`, sorted by address; their spans do not overlap.
std::vector<FoundFunction> FindFunctions(const BinaryImage& image);

}  // namespace varomby::functions
