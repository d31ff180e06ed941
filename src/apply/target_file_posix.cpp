// POSIX implementation of the target and its replacement.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apply/target_file.h"

namespace varomby::apply {
namespace {

std::string ErrorText(int error) { return std::strerror(error); }

FileFacts FactsOf(const struct stat& info, std::string path) {
  FileFacts facts;
  facts.path = std::move(path);
  facts.regular = S_ISREG(info.st_mode);
  facts.mode = static_cast<std::uint32_t>(info.st_mode & 07777);
  facts.owner = static_cast<std::uint32_t>(info.st_uid);
  facts.group = static_cast<std::uint32_t>(info.st_gid);
  facts.links = static_cast<std::uint64_t>(info.st_nlink);
  facts.size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  return facts;
}

// `path` with every symbolic link followed; nothing when it names nothing.
std::optional<std::string> RealPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string result(resolved);
  std::free(resolved);
  return result;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Flushes a folder's entries, so that a rename in it survives a crash.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::optional<FileFacts> LookAtFile(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  std::optional<std::string> real = RealPath(path);
  if (!real) return std::nullopt;
  return FactsOf(info, std::move(*real));
}

std::variant<TargetFile, std::string> TargetFile::Open(const std::string& path) {
  // Looked at before opening: opening a FIFO would wait, opening a device
  // may have effects of its own.
  struct stat before {};
  if (path.empty()) return ErrorText(ENOENT);
  if (::stat(path.c_str(), &before) != 0) return ErrorText(errno);
  if (!S_ISREG(before.st_mode)) return std::string("not a regular file");
  std::optional<std::string> real = RealPath(path);
  if (!real) return ErrorText(errno);
  int fd;
  do {
    fd = ::open(real->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return ErrorText(errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::string("not a regular file");
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return TargetFile(fd, FactsOf(info, std::move(*real)));
}

TargetFile::TargetFile(TargetFile&& other) noexcept : fd_(other.fd_), facts_(std::move(other.facts_)) {
  other.fd_ = -1;
}

TargetFile::~TargetFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::int64_t TargetFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (fd_ < 0) return -1;
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return 0;
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t ReadFileAt(std::FILE* file, std::uint64_t offset, char* buffer, std::size_t size) {
  const int fd = ::fileno(file);
  if (fd < 0 || offset > static_cast<std::uint64_t>(INT64_MAX)) return -1;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
  }
}

std::variant<ReplacementFile, std::string> ReplacementFile::Create(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // The name is shortened so that the temporary name fits where the
  // file's own name just fits.
  constexpr std::size_t kNameBytes = 200;
  const std::string name = (slash == std::string::npos ? path : path.substr(slash + 1)).substr(0, kNameBytes);
  std::string temporaryPath =
      (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "." + name + ".varomby-XXXXXX";
  const int fd = ::mkostemp(temporaryPath.data(), O_CLOEXEC);
  if (fd < 0) return "cannot create a file in " + FolderOf(path) + ": " + ErrorText(errno);
  return ReplacementFile(fd, path, std::move(temporaryPath));
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : fd_(other.fd_),
      path_(std::move(other.path_)),
      temporaryPath_(std::move(other.temporaryPath_)),
      writeError_(std::move(other.writeError_)),
      written_(other.written_),
      writtenBack_(other.writtenBack_),
      flushError_(other.flushError_.load()) {
  other.fd_ = -1;
  other.temporaryPath_.clear();
}

ReplacementFile::~ReplacementFile() { Discard(); }

void ReplacementFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporaryPath_.empty()) ::unlink(temporaryPath_.c_str());
  temporaryPath_.clear();
}

bool ReplacementFile::Write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      writeError_ = ErrorText(n < 0 ? errno : ENOSPC);
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    written_ += static_cast<std::uint64_t>(n);
  }
  StartWriteBack();
  return true;
}

bool ReplacementFile::WriteAt(std::uint64_t position, std::span<const std::uint8_t> bytes) {
  const std::uint64_t start = position;
  while (!bytes.empty()) {
    if (position > static_cast<std::uint64_t>(INT64_MAX)) return false;
    const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(position));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    position += static_cast<std::uint64_t>(n);
  }
#ifdef __linux__
  // As for Write: the disk starts on these bytes now.
  ::sync_file_range(fd_, static_cast<off_t>(start), static_cast<off_t>(position - start), SYNC_FILE_RANGE_WRITE);
#else
  static_cast<void>(start);
#endif
  return true;
}

void ReplacementFile::StartWriteBack() {
#ifdef __linux__
  // The disk starts on what is written so far, so that the sync at the
  // end waits only for the last bytes. Only a hint: failures are the
  // sync's to report.
  constexpr std::uint64_t kWriteBackEvery = 8 << 20;
  if (written_ - writtenBack_ < kWriteBackEvery) return;
  ::sync_file_range(fd_, static_cast<off_t>(writtenBack_), static_cast<off_t>(written_ - writtenBack_),
                    SYNC_FILE_RANGE_WRITE);
  writtenBack_ = written_;
#endif
}

void ReplacementFile::FlushWritten() {
  if (fd_ >= 0 && ::fdatasync(fd_) != 0) flushError_ = errno;
}

std::optional<std::string> ReplacementFile::Commit(std::uint32_t mode, std::optional<Owner> owner) {
  // The owner first: changing it clears the set-id bits that the mode then sets.
  // Only a privileged user can give a file away; the group alone may still
  // be kept. Where neither is allowed the file stays ours, like any copy.
  if (owner && (owner->user != ::geteuid() || owner->group != ::getegid())) {
    const bool kept =
        ::fchown(fd_, owner->user, owner->group) == 0 || ::fchown(fd_, static_cast<uid_t>(-1), owner->group) == 0;
    static_cast<void>(kept);
  }
  if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) return "cannot set the mode: " + ErrorText(errno);
  if (const int error = flushError_; error != 0) return "cannot write: " + ErrorText(error);
  if (::fsync(fd_) != 0) return "cannot write: " + ErrorText(errno);
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) return "cannot write: " + ErrorText(errno);
  if (std::rename(temporaryPath_.c_str(), path_.c_str()) != 0) return "cannot replace the file: " + ErrorText(errno);
  temporaryPath_.clear();
  SyncFolder(FolderOf(path_));
  return std::nullopt;
}

}  // namespace varomby::apply
