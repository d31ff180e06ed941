// POSIX implementation of InputFile.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/input_file.h"

namespace varomby {

namespace {

// Regular files and block devices hold a fixed run of bytes. A FIFO, a
// socket or a terminal would be waited on, a folder holds no bytes, and a
// character device such as /dev/zero never ends: all are refused.
bool HoldsComparableBytes(const struct stat& info) { return S_ISREG(info.st_mode) || S_ISBLK(info.st_mode); }

InputFile::Stamp StampOf(const struct stat& info) {
  constexpr std::int64_t kBillion = 1000000000;
  return {static_cast<std::int64_t>(info.st_size),
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * kBillion + info.st_mtim.tv_nsec,
          static_cast<std::int64_t>(info.st_ctim.tv_sec) * kBillion + info.st_ctim.tv_nsec};
}

}  // namespace

std::optional<InputFile> InputFile::Open(const std::string& path) {
  if (path.empty()) return std::nullopt;
  // Looked at before opening too: opening some devices has effects of its own.
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0 || !HoldsComparableBytes(before)) return std::nullopt;
  int fd;
  // Non-blocking, so that a FIFO put in the path's place since the look
  // returns at once instead of waiting; reads block again once the open
  // file is known to hold bytes.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &info) != 0 || !HoldsComparableBytes(info) || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return InputFile(fd, StampOf(info));
}

InputFile::InputFile(InputFile&& other) noexcept : fd_(other.fd_), opened_(other.opened_) { other.fd_ = -1; }

bool InputFile::Unchanged() const {
  struct stat info {};
  return fd_ >= 0 && ::fstat(fd_, &info) == 0 && StampOf(info) == opened_;
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    opened_ = other.opened_;
    other.fd_ = -1;
  }
  return *this;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::int64_t InputFile::Size() const {
  struct stat info {};
  if (fd_ < 0 || ::fstat(fd_, &info) != 0) return -1;
  // A block device reports no size in its status; its end is where a seek lands.
  if (S_ISBLK(info.st_mode)) return static_cast<std::int64_t>(::lseek(fd_, 0, SEEK_END));
  return static_cast<std::int64_t>(info.st_size);
}

std::int64_t InputFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (fd_ < 0) return -1;
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return 0;
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? static_cast<std::int64_t>(done) : -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

void InputFile::AdviseSequential() const {
  if (fd_ >= 0) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

}  // namespace varomby
