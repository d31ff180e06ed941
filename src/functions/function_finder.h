#pragma once
// The functions of one build, found from its own tables and code, each with
// a normalised body that does not change when code only moves.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "functions/binary_image.h"

namespace varomby::functions {

// A sketch of a body for similarity: one-permutation MinHash over its
// instruction 3-grams, this many bins.
inline constexpr std::size_t kSketchBins = 32;
inline constexpr std::uint16_t kEmptyBin = 0xFFFFu;
using Sketch = std::array<std::uint16_t, kSketchBins>;

// A stretch [start, end) of code.
struct CodeSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

struct FoundFunction {
  std::uint64_t address = 0;
  std::uint64_t size = 0;
  std::string_view name;  // "" for a function no table names; lives as long as the image
  // The instructions in address order as mnemonic and operands, with branch
  // targets inside the function as block numbers, addresses as what they
  // point at (an import's or string's text, "data") and every callee as
  // one placeholder: its callees say which, in call-site order.
  std::uint64_t bodyHash = 0;
  Sketch sketch{};
  std::uint32_t instructionCount = 0;
  // Its callees: FunctionSet::callees[calleeBegin, calleeBegin + calleeCount).
  std::uint32_t calleeBegin = 0;
  std::uint32_t calleeCount = 0;
};

// The functions of one build, and what only some have, in flat tables (a
// large build holds hundreds of thousands of functions).
struct FunctionSet {
  std::vector<FoundFunction> functions;  // sorted by address; their spans do not overlap
  std::vector<std::uint32_t> callees;    // indices into `functions`
  // Parts of a function elsewhere (unwind fragments, GCC's .cold parts),
  // whose instructions its body includes after its own: by function index.
  std::vector<std::pair<std::uint32_t, CodeSpan>> fragments;

  std::span<const std::uint32_t> CalleesOf(const FoundFunction& function) const {
    return std::span<const std::uint32_t>(callees).subspan(function.calleeBegin, function.calleeCount);
  }
  std::vector<CodeSpan> FragmentsOf(std::uint32_t index) const;
};

// The functions of `image`.
FunctionSet FindFunctions(const BinaryImage& image);

}  // namespace varomby::functions
