/*
 * Opens and measures a file through one InputFile handle, refusing it by size before any byte is
 * read. ReadWholeFile then reads exactly the measured bytes through that same handle and probes
 * one byte past them.
 */
#include "common/whole_file.h"

namespace varomby {

Result<MeasuredFile, WholeFileProblem> OpenMeasuredFile(const std::string& path, std::uint64_t limit) {
  std::optional<InputFile> file = InputFile::Open(path);
  if (!file) return Failure{WholeFileProblem::kCannotOpen};
  const std::int64_t size = file->Size();
  // A length that cannot be learned counts as a file that cannot be opened, not as a failed read.
  if (size < 0) return Failure{WholeFileProblem::kCannotOpen};
  if (static_cast<std::uint64_t>(size) > limit) return Failure{WholeFileProblem::kTooLarge};
  return MeasuredFile{std::move(*file), static_cast<std::uint64_t>(size)};
}

Result<ByteBuffer, WholeFileProblem> ReadWholeFile(const std::string& path, std::uint64_t limit) {
  const Result<MeasuredFile, WholeFileProblem> measured = OpenMeasuredFile(path, limit);
  if (!measured) return Failure{measured.Error()};
  const InputFile& file = measured->file;
  const auto size = static_cast<std::int64_t>(measured->size);

  ByteBuffer bytes(static_cast<std::size_t>(size));
  // Example: with a measured size of 100, a read that returns 99, or a probe at offset 100 that
  // returns a byte, both end in kCannotRead.
  std::uint8_t probe = 0;
  // Fewer bytes than measured, or still one more at the end: the file changed.
  if (file.ReadAt(0, bytes) != size || file.ReadAt(measured->size, {&probe, 1}) != 0) {
    return Failure{WholeFileProblem::kCannotRead};
  }
  return bytes;
}

}  // namespace varomby
