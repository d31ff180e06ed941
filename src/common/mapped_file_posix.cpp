// POSIX implementation of MappedFile.
#include <sys/mman.h>
#include <unistd.h>

#include <utility>

#include "common/input_file.h"
#include "common/mapped_file.h"

namespace varomby {

MappedFile::MappedFile(MappedFile&& other) noexcept
    : start_(std::exchange(other.start_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    if (start_ != nullptr) ::munmap(const_cast<std::uint8_t*>(start_), size_);
    start_ = std::exchange(other.start_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (start_ != nullptr) ::munmap(const_cast<std::uint8_t*>(start_), size_);
}

void MappedFile::Release(std::span<const std::uint8_t> part) const {
  if (start_ == nullptr || part.empty() || part.data() < start_ || part.data() + part.size() > start_ + size_) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto from = reinterpret_cast<std::uintptr_t>(part.data());
  const auto to = from + part.size();
  const std::uintptr_t first = (from + page - 1) / page * page;
  // The mapping's last page is released whole, though the file ends inside it.
  const std::uintptr_t last = to == reinterpret_cast<std::uintptr_t>(start_) + size_ ? to : to / page * page;
  const std::uintptr_t end = (last + page - 1) / page * page;
  // A private, read-only mapping of a file: dropped pages are read from the file again.
  if (first < end) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

MappedWholeFile MapWholeFile(const std::string& path, std::uint64_t limit) {
  const auto file = InputFile::Open(path);
  if (!file) return {{}, WholeFileProblem::CannotOpen};
  const std::int64_t size = file->Size();
  if (size < 0) return {{}, WholeFileProblem::CannotOpen};
  if (static_cast<std::uint64_t>(size) > limit) return {{}, WholeFileProblem::TooLarge};
  if (size == 0) return {};
  void* start = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, file->fd_, 0);
  if (start == MAP_FAILED) return {{}, WholeFileProblem::CannotRead};
  return {MappedFile(static_cast<const std::uint8_t*>(start), static_cast<std::size_t>(size)), WholeFileProblem::None};
}

}  // namespace varomby
