#pragma once
// The whole instructions around a row of differing bytes, in both files,
// decoded from true instruction boundaries: a linear sweep from the nearest
// known code start (at most kMaxSeedDistance before the row), or, with none
// that near, from a point far enough before the row for the sweep to have
// re-synchronised with the code's own boundaries.
#include <cstdint>
#include <memory>
#include <vector>

#include "common/byte_source.h"
#include "common/types.h"
#include "image/image_model.h"

namespace varomby {

// How far before a row a known code start may lie to seed its sweep.
inline constexpr std::uint64_t kMaxSeedDistance = 4096;
// The most instructions listed before and after a row.
inline constexpr int kMaxContextCount = 64;
// Of a longer row only the instructions of its first this many bytes are
// listed (the result is then marked `cut`).
inline constexpr std::uint64_t kMaxContextRowBytes = 4096;

struct ContextInstruction {
  std::uint64_t fileOffset = 0;
  std::uint64_t address = 0;  // where the first file's image loads it
  ByteBuffer bytes;
  AnsiText text;         // the decoder's text; `db 0FFh` for a byte that starts no instruction
  bool changed = false;  // the other file has no instruction of the same place and bytes
};

struct InstructionContext {
  bool inCode = false;  // the row's first byte lies in a code section
  bool cut = false;     // the row is longer than kMaxContextRowBytes
  // The same stretch of both files: shared instructions appear in both, in
  // the same order; between two shared ones each file lists its own.
  std::vector<ContextInstruction> first;
  std::vector<ContextInstruction> second;
};

// Builds the contexts of the rows of one comparison. Sections, code starts
// and addresses come from the first file's model and serve both files,
// which have the same length. Rows asked in increasing order share the
// work of their sweeps; any order gives the same results.
// What the engine adds to its instruction texts.
struct ContextNaming {
  // The names of the addresses they refer to (` <NAME>`, see
  // disasm/target_names.h), from the first file's tables, read on first use.
  bool names = false;
  bool demangle = false;  // those names' C++ names demangled
};

class ContextEngine {
 public:
  // The sources must outlive the engine; each holds `fileSize` bytes.
  ContextEngine(const ImageModel& model, const ByteSource& first, const ByteSource& second, std::uint64_t fileSize,
                ContextNaming naming = {});
  ~ContextEngine();
  ContextEngine(const ContextEngine&) = delete;
  ContextEngine& operator=(const ContextEngine&) = delete;

  // The instructions holding the row's bytes at 0-based `offset`, plus up to
  // `count` (clamped to 0..kMaxContextCount) before and after. Not in code
  // (no code section, no code mode): `inCode` false and no instructions.
  InstructionContext Around(std::uint64_t offset, std::uint64_t length, int count);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace varomby
