#pragma once
// A file without a name that is gone once closed: written at its end, read
// anywhere. For bytes too many to keep in memory.
#include <cstdint>
#include <cstdio>
#include <span>

#include "common/byte_source.h"

namespace varomby {

class TemporaryFile final : public ByteSource {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() override;

  // Empties the file, creating it first; false when it cannot be created.
  bool Reset();
  bool Append(std::span<const std::uint8_t> bytes);
  std::int64_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const override;

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace varomby
