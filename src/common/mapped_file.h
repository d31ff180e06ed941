#pragma once
// A whole input file mapped read-only into memory: its bytes are read from
// the file as they are first touched, and pages that are done with can be
// handed back to the system, which reads them again when touched again.
// So a large file costs memory only for the parts in use. Move-only;
// unmaps itself.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/whole_file.h"

namespace varomby {

class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  // The file's bytes; empty for an empty file.
  std::span<const std::uint8_t> Bytes() const { return {start_, size_}; }

  // Lets the system drop the pages that lie wholly inside `part` (a part
  // of Bytes()) from memory; their bytes stay readable and unchanged.
  void Release(std::span<const std::uint8_t> part) const;

  // Makes a read of this mapping that fails because another program cut the
  // file short meanwhile end the process with exit status 2 after writing
  // `line` and a line end to standard error, instead of the system's SIGBUS.
  // For mappings kept until the process ends; at most four are watched, and
  // a fault anywhere else keeps the system's action.
  void ExitOnFault(const std::string& line) const;

 private:
  friend Result<MappedFile, WholeFileProblem> MapWholeFile(const std::string& path, std::uint64_t limit);
  MappedFile(const std::uint8_t* start, std::size_t size) : start_(start), size_(size) {}
  const std::uint8_t* start_ = nullptr;
  std::size_t size_ = 0;
};

// Opens `path` as an InputFile (so only regular files and block devices),
// measures it and refuses it when it holds more than `limit` bytes;
// otherwise maps it whole.
Result<MappedFile, WholeFileProblem> MapWholeFile(const std::string& path, std::uint64_t limit = kWholeFileLimit);

}  // namespace varomby
