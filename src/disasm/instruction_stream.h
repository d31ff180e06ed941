#pragma once
// Decoding a byte run too long to hold whole: the bytes are read from a
// source through a bounded window.
#include <cstdint>
#include <functional>

#include "common/byte_source.h"
#include "disasm/decoder.h"

namespace varomby {

// Receives one decoded instruction; false stops the decoding.
using InstructionHandler = std::function<bool(const DecodedInstruction& instruction)>;

// Decodes the `length` bytes of `source` from `start` on, lying at
// `runtimeAddress`, exactly as DecodeInstructions decodes the same bytes
// held whole, handing each instruction to `handler`. At most a window of
// the bytes is held at a time. False when the source yields fewer bytes
// than `length`.
bool DecodeInstructionStream(const ByteSource& source, std::uint64_t start, std::uint64_t length,
                             std::uint64_t runtimeAddress, CodeMode mode, const InstructionHandler& handler);

}  // namespace varomby
