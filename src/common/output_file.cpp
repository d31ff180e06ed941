// POSIX implementation of the atomic whole-file write.
#include "common/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>

namespace varomby {
namespace {

// Attempts at a fresh temporary name before giving up.
constexpr int kNameAttempts = 16;

// Creates a temporary file next to `path`; the descriptor, or -1. Its mode
// is 0666 less the umask, as for any newly created file.
int CreateTemporary(const std::string& path, std::string& temporaryPath) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    temporaryPath = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    int fd;
    do {
      fd = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// A hold on the file that `path` names, if any, that keeps it from being
// let go when a rename replaces it; -1 without one. The hold opens no file
// (a device or a pipe sees nothing) and does not follow a link: a link
// replaced frees no pages anyway.
int HoldFile(const std::string& path) {
#ifdef O_PATH
  return ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
#else
  (void)path;
  return -1;
#endif
}

// True when `path` names a file, a link or anything else.
bool Exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

// Lets go of `hold` on a thread of its own; here when no thread can be had.
void ReleaseElsewhere(int hold) {
  if (hold < 0) return;
  try {
    std::thread([hold] { ::close(hold); }).detach();
  } catch (const std::system_error&) {
    ::close(hold);
  }
}

}  // namespace

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void SyncFolderOf(const std::string& path) {
  const int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

int ReplaceByRename(const std::string& temporaryPath, const std::string& path, bool durable) {
  if (std::rename(temporaryPath.c_str(), path.c_str()) != 0) return errno;
  if (durable) SyncFolderOf(path);
  return 0;
}

AtomicFileWriter::AtomicFileWriter(const std::string& path) : path_(path) {
  if (path.empty()) return;
  replaces_ = Exists(path);
  fd_ = CreateTemporary(path, temporaryPath_);
}

bool AtomicFileWriter::Write(std::string_view bytes) {
  failed_ = failed_ || fd_ < 0 || !WriteAll(fd_, bytes);
  return !failed_;
}

bool AtomicFileWriter::Flush() {
  failed_ = failed_ || flushSoFarFailed_ || fd_ < 0 || ::fsync(fd_) != 0;
  return !failed_;
}

void AtomicFileWriter::FlushSoFar() {
  if (fd_ >= 0 && ::fdatasync(fd_) != 0) flushSoFarFailed_ = true;
}

bool AtomicFileWriter::Commit(bool releaseReplacedElsewhere) {
  if (fd_ < 0) return false;
  const bool replaces = Exists(path_);
  const bool flushed = !replaces || ::fsync(fd_) == 0;
  const bool written = !failed_ && !flushSoFarFailed_ && flushed;
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  const int replaced = written && closed && releaseReplacedElsewhere ? HoldFile(path_) : -1;
  const bool renamed = written && closed && ReplaceByRename(temporaryPath_, path_, replaces) == 0;
  ReleaseElsewhere(replaced);
  if (renamed) return true;
  ::unlink(temporaryPath_.c_str());
  return false;
}

void AtomicFileWriter::Abandon() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::unlink(temporaryPath_.c_str());
}

}  // namespace varomby
