/*
 * Keeps an unnamed std::tmpfile, created on the first Reset and closed by the destructor. Append
 * writes through the file's descriptor at its current offset, while ReadAt uses pread at explicit
 * offsets, which leaves that offset alone.
 */
#include "common/temporary_file.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "common/output_file.h"

namespace varomby {

TemporaryFile::~TemporaryFile() {
  if (file_ != nullptr) std::fclose(file_);
}

bool TemporaryFile::Reset() {
  if (file_ == nullptr) file_ = std::tmpfile();
  // Truncating leaves the descriptor's offset where it was, and the seek to 0 makes the next
  // Append start at the beginning.
  return file_ != nullptr && ::ftruncate(::fileno(file_), 0) == 0 && ::lseek(::fileno(file_), 0, SEEK_SET) == 0;
}

bool TemporaryFile::Append(std::span<const std::uint8_t> bytes) {
  return file_ != nullptr &&
         WriteAll(::fileno(file_), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::int64_t TemporaryFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (file_ == nullptr) return -1;
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(::fileno(file_), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    // End of file: fewer bytes than asked are returned.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

}  // namespace varomby
