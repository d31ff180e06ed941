#include "common/whole_file.h"

namespace varomby {

MeasuredFile OpenMeasuredFile(const std::string& path, std::uint64_t limit) {
  auto file = InputFile::Open(path);
  if (!file) return {std::nullopt, 0, WholeFileProblem::CannotOpen};
  const std::int64_t size = file->Size();
  if (size < 0) return {std::nullopt, 0, WholeFileProblem::CannotOpen};
  if (static_cast<std::uint64_t>(size) > limit) return {std::nullopt, 0, WholeFileProblem::TooLarge};
  return {std::move(file), static_cast<std::uint64_t>(size), WholeFileProblem::None};
}

WholeFile ReadWholeFile(const std::string& path, std::uint64_t limit) {
  const MeasuredFile measured = OpenMeasuredFile(path, limit);
  if (measured.problem != WholeFileProblem::None) return {{}, measured.problem};
  const InputFile& file = *measured.file;
  const auto size = static_cast<std::int64_t>(measured.size);

  WholeFile whole{ByteBuffer(static_cast<std::size_t>(size)), WholeFileProblem::None};
  std::uint8_t probe = 0;
  // Fewer bytes than measured, or still one more at the end: the file changed.
  if (file.ReadAt(0, whole.bytes) != size || file.ReadAt(measured.size, {&probe, 1}) != 0) {
    return {{}, WholeFileProblem::CannotRead};
  }
  return whole;
}

}  // namespace varomby
