#pragma once
// The instructions of a changed function beside its match's, as a unified
// diff: lines are compared by their normalised form, so code that only
// moved shows nothing; each line shows its side's address, bytes and text.
#include <string>
#include <string_view>
#include <vector>

#include "disasm/target_names.h"
#include "functions/binary_image.h"
#include "functions/function_finder.h"

namespace varomby::functions {

// One side of the listing: a function of a build, with its fragments, and
// the build's names of addresses for its lines (none: bare numbers).
struct ListedFunction {
  const BinaryImage& image;
  const FoundFunction& function;
  std::vector<CodeSpan> fragments;
  const TargetNames* names = nullptr;
};

// The names of a build's addresses (its named starts, import slots, PLT
// entries, strings) for the listing's lines; `demangle` as -C asks.
TargetNames ListingNames(const BinaryImage& image, bool demangle);

// The function's header line (`@@ NAME ADDR1 -> ADDR2 0.87`, given as
// `header`), then hunks of `-`, `+` and context lines with `context`
// unchanged lines around each change (git's `@@ -a,b +c,d @@` before each
// hunk); every line ends with a newline, in colour when asked.
std::string FunctionListing(const ListedFunction& first, const ListedFunction& second, std::string_view header,
                            int context, bool colour);

}  // namespace varomby::functions
