#pragma once
// What one comparison knows of its two files: their kind as a pair and each
// file's image model. Owned by the comparison that produced the listed rows,
// so that every later use of those rows (the address column, decoding a
// row, its meaning) reads the files of that comparison, never those of a
// later reading that was refused.
#include <cstdint>
#include <string>

#include "common/code_mode.h"
#include "image/image_model.h"

namespace varomby {

// Addresses are shown only when both files have the same executable format.
enum class PairKind { kOther, kBothPe, kBothElf };

struct ComparisonState {
  PairKind pair = PairKind::kOther;
  ImageModel first;
  ImageModel second;
  // The files compared and their length, read again for a row's listing.
  std::string path1;
  std::string path2;
  std::uint64_t length = 0;

  bool HasAddresses() const { return pair != PairKind::kOther; }
};

// The code a row of this comparison holds: the first file's, where the pair
// has addresses and that file's machine is one Varomby decodes; else 32-bit.
inline CodeMode RowCodeMode(const ComparisonState& state) {
  return state.HasAddresses() ? state.first.Code().value_or(CodeMode::kBits32) : CodeMode::kBits32;
}

// Whether rows of this comparison are decoded at all: not those of an ELF
// pair whose first file is code of a machine Varomby does not decode (ARM,
// MIPS, ...), which show addresses and meaning but no instructions.
inline bool DecodesRows(const ComparisonState& state) {
  return state.pair != PairKind::kBothElf || state.first.Code().has_value();
}

}  // namespace varomby
