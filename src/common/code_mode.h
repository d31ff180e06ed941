#pragma once
// Which x86 code an image holds.

namespace varomby {

enum class CodeMode { Bits32, Bits64 };

}  // namespace varomby
