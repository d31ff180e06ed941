#pragma once
// Runs too long to be held whole: their bytes are kept in temporary files
// and their rows are written piece by piece, with the same bytes as a row
// built whole, so that memory stays bounded however long a run is.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "cli/row_fields.h"
#include "cli/staged_output.h"
#include "cli/terminal_text.h"
#include "common/byte_source.h"
#include "common/temporary_file.h"
#include "common/types.h"

namespace varomby::cli {

// Runs longer than this are written piece by piece.
inline constexpr std::size_t kLongRunBytes = 64 * 1024;

// Collects the pieces of one run: in memory up to `memoryLimit` bytes a
// side, beyond that in two temporary files.
class RunCollector {
 public:
  explicit RunCollector(std::size_t memoryLimit = kLongRunBytes) : memoryLimit_(memoryLimit) {}
  void Start();
  // False when a temporary file cannot be created or written.
  bool Append(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second);

  bool Spilled() const { return spilled_; }
  // The bytes while not spilled.
  std::span<const std::uint8_t> First() const { return first_; }
  std::span<const std::uint8_t> Second() const { return second_; }
  // The bytes once spilled.
  const ByteSource& FirstFile() const { return firstFile_; }
  const ByteSource& SecondFile() const { return secondFile_; }

 private:
  bool Spill();

  std::size_t memoryLimit_;
  ByteBuffer first_;
  ByteBuffer second_;
  TemporaryFile firstFile_;
  TemporaryFile secondFile_;
  bool spilled_ = false;
};

// Reads `length` bytes of `source` from its start into `out`; false when
// it yields fewer.
bool ReadRun(const ByteSource& source, std::uint64_t length, ByteBuffer& out);

// The log line of a long run, written piece by piece: the bytes that
// AppendLogLine gives for the run's cells, or with `terminal` the line as a
// terminal shows it. False when a source fails.
bool WriteLongLogLine(const LongRowContext& row, StagedOutput& out, TerminalText* terminal = nullptr);

using PieceHandler = std::function<void(std::span<const std::uint8_t> piece, bool last)>;

// Hands the `length` bytes of `source` to `handler` in pieces, the last one
// marked; false when the source yields fewer bytes.
bool ForEachPiece(const ByteSource& source, std::uint64_t length, const PieceHandler& handler);

}  // namespace varomby::cli
