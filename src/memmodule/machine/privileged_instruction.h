#pragma once
// Telling an x86-32 instruction that only the operating system may run
// (cli, moves to or from control and debug registers, lgdt, rdmsr, port
// input and output, ...) from its bytes.
#include <cstddef>
#include <cstdint>
#include <span>

namespace varomby {

// True when `bytes`, the start of an instruction (prefixes included), is a
// privileged instruction. hlt is not counted here: it tells its own story.
bool IsPrivilegedInstruction(std::span<const std::uint8_t> bytes);

// How many prefix bytes (segment, operand and address size, lock, rep)
// `bytes` starts with.
std::size_t PrefixBytes(std::span<const std::uint8_t> bytes);

}  // namespace varomby
