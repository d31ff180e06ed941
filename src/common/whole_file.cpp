#include "common/whole_file.h"

#include "common/input_file.h"

namespace varomby {

WholeFile ReadWholeFile(const std::string& path, std::uint64_t limit) {
  const auto file = InputFile::Open(path);
  if (!file) return {{}, WholeFileProblem::CannotOpen};
  const std::int64_t size = file->Size();
  if (size < 0) return {{}, WholeFileProblem::CannotOpen};
  if (static_cast<std::uint64_t>(size) > limit) return {{}, WholeFileProblem::TooLarge};

  WholeFile whole{ByteBuffer(static_cast<std::size_t>(size)), WholeFileProblem::None};
  std::uint8_t probe = 0;
  // Fewer bytes than measured, or still one more at the end: the file changed.
  if (file->ReadAt(0, whole.bytes) != size || file->ReadAt(static_cast<std::uint64_t>(size), {&probe, 1}) != 0) {
    return {{}, WholeFileProblem::CannotRead};
  }
  return whole;
}

}  // namespace varomby
