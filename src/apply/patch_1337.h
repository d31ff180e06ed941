#pragma once
// Reading a debugger's .1337 patch file: a first line ">NAME" (the module
// it was made for), then one line "RVA:OLD->NEW" per byte, the RVA in
// hexadecimal, OLD and NEW two hexadecimal digits each.
#include <cstdint>
#include <cstdio>
#include <variant>

#include "apply/patch.h"
#include "image/image_model.h"

namespace varomby::apply {

// True when `in`'s next byte starts a .1337 file (">"); the byte stays
// unread.
bool Starts1337(std::FILE* in);

// Reads the rest of a .1337 file from `in`, mapping each RVA to a file
// offset through `rvas` (the target's own sections): bytes at consecutive
// offsets make one run. Every byte must lie within `targetSize`; a byte
// given twice is refused as overlapping runs are.
std::variant<Patch, PatchError> Read1337Patch(std::FILE* in, bool revert, const ImageModel& rvas,
                                              std::uint64_t targetSize);

}  // namespace varomby::apply
