#pragma once
// What differs between two builds besides their functions: the sections
// whose size or bytes differ, and the printable strings outside code that
// only one build holds.
#include <cstdint>
#include <string>
#include <vector>

#include "functions/binary_image.h"

namespace varomby::functions {

enum class SectionStatus { kChanged, kAdded, kRemoved };

struct SectionDifference {
  std::string name;
  std::uint64_t size1 = 0;  // 0 for an added section
  std::uint64_t size2 = 0;  // 0 for a removed one
  SectionStatus status = SectionStatus::kChanged;
};

// Sections paired by name (the n-th of a name with the n-th), in the first
// build's order, added ones after in the second's.
std::vector<SectionDifference> CompareSections(const BinaryImage& first, const BinaryImage& second);

struct StringDifference {
  char side = '+';  // '-' only in the first build, '+' only in the second
  std::string text;
};

// The shortest text counted as a string, in characters.
inline constexpr std::size_t kMinStringLength = 6;

// Printable ASCII and UTF-16LE strings of the loaded sections that hold no
// code, each text once: the first build's own ('-') in its order, then the
// second's ('+').
std::vector<StringDifference> CompareStrings(const BinaryImage& first, const BinaryImage& second);

}  // namespace varomby::functions
