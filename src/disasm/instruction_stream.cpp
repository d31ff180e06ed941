#include "disasm/instruction_stream.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace varomby {
namespace {

// The longest x86 instruction: a decode never looks further than this.
constexpr std::size_t kMaxInstructionLength = 15;
constexpr std::size_t kWindowSize = 64 * 1024;

}  // namespace

bool DecodeInstructionStream(const ByteSource& source, std::uint64_t start, std::uint64_t length,
                             std::uint64_t runtimeAddress, CodeMode mode, const InstructionHandler& handler) {
  if (length == 0) return true;
  const InstructionDecoder decoder(mode);
  std::vector<std::uint8_t> window(kWindowSize);
  std::uint64_t windowStart = 0;  // run offset of window[0]
  std::size_t windowFill = 0;
  std::uint64_t position = 0;  // run offset of the next instruction
  while (position < length) {
    const std::uint64_t windowEnd = windowStart + windowFill;
    // Refill once the next instruction might reach past the window, unless
    // the window already holds the run's end.
    if (windowEnd - position < kMaxInstructionLength && windowEnd < length) {
      const auto kept = static_cast<std::size_t>(windowEnd - position);
      std::memmove(window.data(), window.data() + (position - windowStart), kept);
      const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(window.size() - kept, length - windowEnd));
      const std::int64_t read = source.ReadAt(start + windowEnd, {window.data() + kept, wanted});
      if (read != static_cast<std::int64_t>(wanted)) return false;
      windowStart = position;
      windowFill = kept + wanted;
    }
    const std::span<const std::uint8_t> rest(window.data() + (position - windowStart),
                                             static_cast<std::size_t>(windowStart + windowFill - position));
    DecodedInstruction instruction;
    const int decoded = decoder.Decode(rest, runtimeAddress + position, instruction);
    if (decoded <= 0) break;
    if (!handler(instruction)) break;
    position += static_cast<std::uint64_t>(decoded);
  }
  return true;
}

}  // namespace varomby
