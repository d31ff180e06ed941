#pragma once
// Output that stays only when the command succeeds, so a comparison that
// fails midway, or whose output cannot be written in full, leaves no rows.
// Into a regular file written at its end (`>` or `>>`) the rows go straight
// away and are cut off again on failure, back to the file's size at start;
// anywhere else (a pipe, a terminal) they are held back, in memory up to a
// limit and then in an unnamed temporary file, so memory stays bounded
// however many rows there are. Files are written by a thread of their own
// while the next rows are made.
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

#include "common/background_writer.h"

namespace varomby::cli {

class StagedOutput {
 public:
  explicit StagedOutput(std::FILE* out, std::size_t memoryLimit = 16u << 20);
  StagedOutput(const StagedOutput&) = delete;
  StagedOutput& operator=(const StagedOutput&) = delete;
  ~StagedOutput();  // discards what was not committed

  // Texts smaller than this are gathered before they are written.
  static constexpr std::size_t kHandBytes = 1u << 20;

  void Write(const char* data, std::size_t size);
  // The same for the first `size` bytes of `text`, which may be taken
  // without a copy: `text` then holds another text to fill next, of any
  // size and content.
  void Hand(std::string& text, std::size_t size);
  // Writes out and flushes everything; false when a write failed, in which
  // case whatever reached a regular file is cut off again.
  bool Commit();
  // Takes back everything written so far.
  void Discard();

 private:
  void HandGathered();
  void Hold(const char* data, std::size_t size);
  void Spill();
  bool CopyStaged();

  std::FILE* out_;
  std::size_t memoryLimit_;
  off_t fileStart_ = -1;  // where a regular file stood; -1 when staging
  std::string gathered_;  // small writes on their way to writer_: its first gatheredSize_ bytes
  std::size_t gatheredSize_ = 0;
  std::string memory_;
  std::FILE* spill_ = nullptr;
  std::optional<BackgroundWriter> writer_;  // into the regular file or the spill file
  bool failed_ = false;
  bool done_ = false;
};

}  // namespace varomby::cli
