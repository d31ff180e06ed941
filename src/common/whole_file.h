#pragma once
// Reading a whole input file into memory, with a ceiling on its size.
#include <cstdint>
#include <optional>
#include <string>

#include "common/input_file.h"
#include "common/result.h"
#include "common/types.h"

namespace varomby {

// The largest file read whole into memory: 1 GiB.
inline constexpr std::uint64_t kWholeFileLimit = std::uint64_t{1} << 30;

// Why a whole file could not be had.
enum class WholeFileProblem {
  kCannotOpen,  // missing, unreadable, or no file of bytes (a folder, FIFO, socket or character device)
  kTooLarge,    // larger than the limit; nothing was read
  kCannotRead,  // a read failed, or the file changed its length while it was read
};

// An input file opened and measured.
struct MeasuredFile {
  InputFile file;
  std::uint64_t size = 0;
};
// Opens `path` as an InputFile (so only regular files and block devices)
// and measures it: kTooLarge when it holds more than `limit` bytes.
Result<MeasuredFile, WholeFileProblem> OpenMeasuredFile(const std::string& path, std::uint64_t limit);

// Opens `path` as an InputFile (so only regular files and block devices),
// measures it and refuses it before reading when it holds more than `limit`
// bytes; otherwise reads it whole.
Result<ByteBuffer, WholeFileProblem> ReadWholeFile(const std::string& path, std::uint64_t limit = kWholeFileLimit);

}  // namespace varomby
