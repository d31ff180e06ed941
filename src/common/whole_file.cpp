#include "common/whole_file.h"

namespace varomby {

MeasuredFile OpenMeasuredFile(const std::string& path, std::uint64_t limit) {
  auto file = InputFile::Open(path);
  if (!file) return {std::nullopt, 0, WholeFileProblem::kCannotOpen};
  const std::int64_t size = file->Size();
  if (size < 0) return {std::nullopt, 0, WholeFileProblem::kCannotOpen};
  if (static_cast<std::uint64_t>(size) > limit) return {std::nullopt, 0, WholeFileProblem::kTooLarge};
  return {std::move(file), static_cast<std::uint64_t>(size), WholeFileProblem::kNone};
}

WholeFile ReadWholeFile(const std::string& path, std::uint64_t limit) {
  const MeasuredFile measured = OpenMeasuredFile(path, limit);
  if (measured.problem != WholeFileProblem::kNone) return {{}, measured.problem};
  const InputFile& file = *measured.file;
  const auto size = static_cast<std::int64_t>(measured.size);

  WholeFile whole{ByteBuffer(static_cast<std::size_t>(size)), WholeFileProblem::kNone};
  std::uint8_t probe = 0;
  // Fewer bytes than measured, or still one more at the end: the file changed.
  if (file.ReadAt(0, whole.bytes) != size || file.ReadAt(measured.size, {&probe, 1}) != 0) {
    return {{}, WholeFileProblem::kCannotRead};
  }
  return whole;
}

}  // namespace varomby
