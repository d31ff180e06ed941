#pragma once
// Reading a patch from a stream: a file in two halves side by side, any
// other stream line by line.
#include <cstdint>
#include <cstdio>
#include <variant>

#include "apply/patch.h"

namespace varomby::apply {

// Reads a whole patch from `in` (lines end with LF, a CR before it is
// allowed), one line at a time.
// With `live`, its runs are shared as they are read (see ShareWith). With
// `laterLive` too, a patch read in two parts shares the later part's runs
// there (and `live` ends where they start); otherwise `laterLive` is
// finished without runs.
std::variant<Patch, PatchError> ReadPatch(std::FILE* in, bool revert, std::uint64_t targetSize,
                                          LiveRuns* live = nullptr, LiveRuns* laterLive = nullptr);

}  // namespace varomby::apply
