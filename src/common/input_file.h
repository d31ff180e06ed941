#pragma once
// A file opened for reading (read-only, binary, sharing reads and writes
// with other programs). Move-only; closes itself.
#include <cstdint>
#include <optional>
#include <string>

#include "common/byte_source.h"

namespace varomby {

class MappedFile;
enum class WholeFileProblem;
template <typename T, typename E>
class Result;

class InputFile final : public ByteSource {
 public:
  // Nothing when the path is empty or the file cannot be opened.
  static std::optional<InputFile> Open(const std::string& path);

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() override;

  // The file's length in bytes now; -1 when it cannot be learned.
  std::int64_t Size() const;

  std::int64_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const override;

  // Tells the system that the file will be read from start to end.
  void AdviseSequential() const;

  // False once the file's length, modification time or change time differ
  // from when it was opened: written since, in place or not.
  bool Unchanged() const override;

  // The length and times that tell one state of a file from another.
  struct Stamp {
    std::int64_t size = 0;
    std::int64_t modified = 0, changed = 0;  // in nanoseconds
    bool operator==(const Stamp&) const = default;
  };

 private:
  friend Result<MappedFile, WholeFileProblem> MapWholeFile(const std::string& path, std::uint64_t limit);
  InputFile(int descriptor, Stamp opened) : fd_(descriptor), opened_(opened) {}
  int fd_ = -1;
  Stamp opened_;
};

}  // namespace varomby
