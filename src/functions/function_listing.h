#pragma once
// The instructions of a changed function beside its match's, as a unified
// diff: lines are compared by their normalised form, so code that only
// moved shows nothing; each line shows its side's address, bytes and text.
#include <string>

#include "functions/binary_image.h"
#include "functions/function_finder.h"

namespace varomby::functions {

// The diff's lines (`-`, `+` and context lines, each ended by a newline),
// with `context` unchanged lines around each change; in colour when asked.
std::string FunctionDiff(const BinaryImage& firstImage, const FoundFunction& first, const BinaryImage& secondImage,
                         const FoundFunction& second, int context, bool colour);

}  // namespace varomby::functions
