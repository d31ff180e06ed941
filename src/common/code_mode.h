#pragma once
// Which x86 code an image holds.

namespace varomby {

enum class CodeMode { kBits32, kBits64 };

}  // namespace varomby
