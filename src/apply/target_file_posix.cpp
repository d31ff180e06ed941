// POSIX implementation of the target and its replacement.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "apply/target_file.h"
#include "common/output_file.h"

namespace varomby::apply {
namespace {

std::string ErrorText(int error) { return std::strerror(error); }

// Mode keeps the permission, set-id and sticky bits; a negative st_size counts as 0.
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
  // With a null buffer realpath allocates the result with malloc, which is why it is freed right
  // after it is copied.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string result(resolved);
  std::free(resolved);
  return result;
}

// Times become nanoseconds since the epoch, e.g. 2 s and 5 ns give 2000000005. Two stamps differ
// when the file was replaced (device or inode), resized, written (mtime) or had its metadata
// changed (ctime).
FileStamp StampOf(const struct stat& info) {
  constexpr std::int64_t kBillion = 1000000000;
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
          static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0)),
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * kBillion + info.st_mtim.tv_nsec,
          static_cast<std::int64_t>(info.st_ctim.tv_sec) * kBillion + info.st_ctim.tv_nsec};
}

}  // namespace

// stat follows symbolic links, so the facts describe the final file and carry its resolved path,
// not `path`. An empty path gives nothing.
std::optional<FileFacts> LookAtFile(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  std::optional<std::string> real = RealPath(path);
  if (!real) return std::nullopt;
  return FactsOf(info, std::move(*real));
}

// lstat sees the link itself and stat its target. Only a missing target (ENOENT) counts: a link
// whose target cannot be reached for another reason, such as EACCES, gives false.
bool IsDanglingLink(const std::string& path) {
  struct stat link {
  }, named{};
  return ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && ::stat(path.c_str(), &named) != 0 &&
         errno == ENOENT;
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
  // The resolved path is opened, so a link changed after realpath is not followed again.
  // O_NONBLOCK keeps a FIFO swapped in after the stat from blocking the open, and the fstat below
  // catches that swap.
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
  // The stamp taken here from the open descriptor is what Unchanged later compares against.
  return TargetFile(fd, path, FactsOf(info, std::move(*real)), StampOf(info));
}

TargetFile::TargetFile(TargetFile&& other) noexcept
    : fd_(other.fd_), givenPath_(std::move(other.givenPath_)), facts_(std::move(other.facts_)), stamp_(other.stamp_) {
  // With fd_ at -1 the moved-from object's destructor closes nothing.
  other.fd_ = -1;
}

// False when the open file changed since Open, or when the given path or the resolved path no
// longer names that same device and inode, e.g. after a rename or replacement.
bool TargetFile::Unchanged() const {
  struct stat now {};
  if (fd_ < 0 || ::fstat(fd_, &now) != 0 || StampOf(now) != stamp_) return false;
  for (const std::string* path : {&givenPath_, &facts_.path}) {
    struct stat named {};
    if (::stat(path->c_str(), &named) != 0) return false;
    if (static_cast<std::uint64_t>(named.st_dev) != stamp_.device ||
        static_cast<std::uint64_t>(named.st_ino) != stamp_.inode) {
      return false;
    }
  }
  return true;
}

bool TargetFile::HoleAt(std::uint64_t offset, std::uint64_t length) const {
  if (fd_ < 0 || length == 0 || offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
  // The next bytes stored at or after `offset`: none (ENXIO), or past the range.
  const off_t data = ::lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
  if (data < 0) return errno == ENXIO;
  // E.g. offset 4096 and length 4096 with data first at 12288 gives 8192 ≥ 4096, a hole. Data at
  // 4096 itself gives 0, no hole.
  return static_cast<std::uint64_t>(data) - offset >= length;
}

TargetFile::~TargetFile() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// ByteSource::ReadAt of the open file `fd`.
std::int64_t ReadDescriptorAt(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
  if (fd < 0) return -1;
  // An offset beyond what off_t can hold reads as the end of the file.
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return 0;
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    // End of file: the count returned may be shorter than `out`.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

}  // namespace

std::int64_t TargetFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
  return ReadDescriptorAt(fd_, offset, out);
}

std::int64_t ReplacementFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
  // Before Seal the file is read through fd_; Seal closes fd_ and leaves the duplicate readBack_
  // for reading it back.
  return ReadDescriptorAt(fd_ >= 0 ? fd_ : readBack_, offset, out);
}

// Unlike ReadDescriptorAt, one successful pread is returned as it is, so a short read is possible
// before the end of the file.
std::int64_t ReadFileAt(std::FILE* file, std::uint64_t offset, char* buffer, std::size_t size) {
  const int fd = ::fileno(file);
  if (fd < 0 || offset > static_cast<std::uint64_t>(INT64_MAX)) return -1;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
  }
}

void TemporaryFiles::RemoveAllAndHold() {
  // The mutex is still locked on return. Its caller here, the signal watcher, ends the process
  // right after.
  mutex_.lock();
  for (const std::string& path : paths_) ::unlink(path.c_str());
  paths_.clear();
}

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

}  // namespace

// Created by the constructor and owned through state_ only once the watcher thread has started.
struct RemoveOnSignals::State {
  sigset_t watched{};
  sigset_t before{};
  int signals = -1;  // a signalfd of the watched signals
  int stopPipe[2]{-1, -1};
  std::thread watcher;
};

RemoveOnSignals::RemoveOnSignals(TemporaryFiles& files) {
  auto state = std::make_unique<State>();
  sigemptyset(&state->watched);
  for (const int signal : kEndingSignals) {
    struct sigaction action {};
    // A signal the program ignores or handles itself stays its own.
    if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_DFL) sigaddset(&state->watched, signal);
  }
  // On any failure here state_ is never set, so no signal is watched and the destructor has
  // nothing to stop.
  if (::pipe2(state->stopPipe, O_CLOEXEC) != 0) return;
  state->signals = ::signalfd(-1, &state->watched, SFD_CLOEXEC);
  // Blocked signals are not delivered to this thread but wait to be read from the signalfd. A
  // thread started afterwards, the watcher included, inherits this mask.
  if (state->signals < 0 || ::pthread_sigmask(SIG_BLOCK, &state->watched, &state->before) != 0) {
    for (const int fd : {state->signals, state->stopPipe[0], state->stopPipe[1]}) {
      if (fd >= 0) ::close(fd);
    }
    return;
  }
  State* watching = state.get();
  try {
    state->watcher = std::thread([watching, &files] {
      // The second entry is the read end of the stop pipe. It becomes readable only when the
      // destructor writes to it, which ends the loop.
      pollfd waits[2] = {{watching->signals, POLLIN, 0}, {watching->stopPipe[0], POLLIN, 0}};
      for (;;) {
        if (::poll(waits, 2, -1) < 0 && errno != EINTR) return;
        if (waits[1].revents != 0) return;
        signalfd_siginfo info{};
        if ((waits[0].revents & POLLIN) == 0 || ::read(watching->signals, &info, sizeof info) != sizeof info) continue;
        // The files go, then the program ends as the signal would end it.
        files.RemoveAllAndHold();
        // Resetting to the default action, unblocking just this signal and raising it ends the
        // process with that signal's status. _exit is reached only if raise returns, e.g. SIGTERM
        // (15) gives 143.
        const int signal = static_cast<int>(info.ssi_signo);
        ::signal(signal, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(signal);
        ::_exit(128 + signal);
      }
    });
  } catch (const std::system_error&) {
    ::pthread_sigmask(SIG_SETMASK, &state->before, nullptr);
    for (const int fd : {state->signals, state->stopPipe[0], state->stopPipe[1]}) ::close(fd);
    return;
  }
  // From here state_ owns the state and the destructor frees it.
  state_ = state.release();
}

RemoveOnSignals::~RemoveOnSignals() {
  if (state_ == nullptr) return;
  const char stop = 0;
  // One byte is enough to wake the watcher's poll; a write cut short by EINTR is retried.
  while (::write(state_->stopPipe[1], &stop, 1) < 0 && errno == EINTR) {
  }
  state_->watcher.join();
  // A signal that came after the watcher stopped waits here for the mask.
  ::pthread_sigmask(SIG_SETMASK, &state_->before, nullptr);
  for (const int fd : {state_->signals, state_->stopPipe[0], state_->stopPipe[1]}) ::close(fd);
  delete state_;
}

std::variant<ReplacementFile, std::string> ReplacementFile::Create(const std::string& path, TemporaryFiles& files) {
  const std::size_t slash = path.rfind('/');
  // The name is shortened so that the temporary name fits where the
  // file's own name just fits.
  constexpr std::size_t kNameBytes = 200;
  const std::string name = (slash == std::string::npos ? path : path.substr(slash + 1)).substr(0, kNameBytes);
  // E.g. "dir/a.bin" gives "dir/.a.bin.varomby-XXXXXX". A 255-byte name cut to 200 gives a
  // 216-byte temporary name.
  std::string temporaryPath =
      (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "." + name + ".varomby-XXXXXX";
  int fd = -1;
  // The file is created inside Track, so it is registered by the time a signal could make
  // RemoveAllAndHold unlink it.
  const std::optional<std::string> created = files.Track([&]() -> std::optional<std::string> {
    fd = ::mkostemp(temporaryPath.data(), O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return temporaryPath;
  });
  if (!created) return "cannot create a file in " + FolderOf(path) + ": " + ErrorText(errno);
  return ReplacementFile(fd, path, std::move(temporaryPath), files);
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : fd_(other.fd_),
      path_(std::move(other.path_)),
      temporaryPath_(std::move(other.temporaryPath_)),
      writeError_(std::move(other.writeError_)),
      written_(other.written_),
      writtenBack_(other.writtenBack_),
      flushError_(other.flushError_.load()),
      files_(other.files_),
      length_(other.length_.load()),
      readBack_(other.readBack_) {
  // The moved-from object is left with no descriptors and no temporary path, so its destructor's
  // Discard does nothing.
  other.fd_ = -1;
  other.readBack_ = -1;
  other.temporaryPath_.clear();
}

ReplacementFile::~ReplacementFile() { Discard(); }

void ReplacementFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (readBack_ >= 0) ::close(readBack_);
  readBack_ = -1;
  // Unlinked through Forget, so it also leaves the set the signal watcher would remove. Clearing
  // the path keeps a second Discard, or the destructor after Replace, from unlinking anything.
  if (!temporaryPath_.empty()) files_->Forget(temporaryPath_, [this] { return ::unlink(temporaryPath_.c_str()); });
  temporaryPath_.clear();
}

// Raises length_ to `end`, never lowers it. A failed compare_exchange reloads `length`, so the
// loop stops once another thread has set a length at least as large. E.g. a length of 100 with end
// 80 stays 100.
void ReplacementFile::Reach(std::uint64_t end) {
  std::uint64_t length = length_.load();
  while (length < end && !length_.compare_exchange_weak(length, end)) {
  }
}

bool ReplacementFile::Skip(std::uint64_t count) {
  // Moving the file offset without writing leaves a hole. Seal's ftruncate gives the file its
  // length if nothing follows the hole.
  if (count > static_cast<std::uint64_t>(INT64_MAX) || ::lseek(fd_, static_cast<off_t>(count), SEEK_CUR) < 0) {
    writeError_ = ErrorText(errno);
    return false;
  }
  written_ += count;
  writtenBack_ += count;  // nothing there to write back
  Reach(written_);
  return true;
}

// Only the length grows here: WriteAt writes at explicit positions, so there is no offset to move.
bool ReplacementFile::SkipAt(std::uint64_t position, std::uint64_t count) {
  if (position > UINT64_MAX - count) return false;
  Reach(position + count);
  return true;
}

bool ReplacementFile::Write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes is reported as ENOSPC.
      writeError_ = ErrorText(n < 0 ? errno : ENOSPC);
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    written_ += static_cast<std::uint64_t>(n);
  }
  // The length and the write-back follow only after every byte is written; a failure returns
  // before them.
  Reach(written_);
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
  Reach(position);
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
  // With kWriteBackEvery at 8 MiB, a range starts only once 8 MiB has gathered since the last one.
  if (written_ - writtenBack_ < kWriteBackEvery) return;
  ::sync_file_range(fd_, static_cast<off_t>(writtenBack_), static_cast<off_t>(written_ - writtenBack_),
                    SYNC_FILE_RANGE_WRITE);
  writtenBack_ = written_;
#endif
}

void ReplacementFile::FlushWritten() {
  // The failure is kept in flushError_ and reported by Seal, not here.
  if (fd_ >= 0 && ::fdatasync(fd_) != 0) flushError_ = errno;
}

namespace {

// The names in a list of extended attributes, or why it cannot be read.
std::variant<std::vector<std::string>, int> AttributeNames(const std::string& path) {
  for (;;) {
    const ssize_t size = ::listxattr(path.c_str(), nullptr, 0);
    // A file system without extended attributes gives an empty list, so there is nothing to keep.
    if (size < 0) return errno == ENOTSUP ? std::variant<std::vector<std::string>, int>{} : errno;
    std::string list(static_cast<std::size_t>(size), '\0');
    const ssize_t got = ::listxattr(path.c_str(), list.data(), list.size());
    // The list can grow between the two calls; ERANGE means the sized buffer became too small, so
    // the size is asked again.
    if (got < 0 && errno == ERANGE) continue;  // grew meanwhile
    if (got < 0) return errno;
    std::vector<std::string> names;
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      const std::size_t end = list.find('\0', at);
      if (end == std::string::npos) break;
      // The list holds NUL-terminated names; empty entries are skipped.
      if (end > at) names.push_back(list.substr(at, end - at));
      at = end + 1;
    }
    return names;
  }
}

// The value of one extended attribute; nothing when it cannot be read.
std::optional<std::string> AttributeValue(const std::string& path, const std::string& name) {
  for (;;) {
    const ssize_t size = ::getxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (size < 0) return std::nullopt;
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t got = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(got));
    return value;
  }
}

}  // namespace

// Copies each extended attribute of the file at path_, the file being replaced, onto the new file.
// Any name in kept.refused, unreadable value or failed set refuses the whole copy.
std::optional<std::string> ReplacementFile::KeepAttributes(const Kept& kept) {
  if (!kept.attributes) return std::nullopt;
  std::variant<std::vector<std::string>, int> names = AttributeNames(path_);
  if (const int* error = std::get_if<int>(&names)) {
    if (*error == ENOENT) return std::nullopt;  // nothing there to keep anything of
    return "cannot read the extended attributes: " + ErrorText(*error);
  }
  for (const std::string& name : std::get<std::vector<std::string>>(names)) {
    const std::optional<std::string> value = AttributeValue(path_, name);
    const bool refused = std::find(kept.refused.begin(), kept.refused.end(), name) != kept.refused.end();
    if (refused || !value || ::fsetxattr(fd_, name.c_str(), value->data(), value->size(), 0) != 0) {
      return "cannot keep " + name;
    }
  }
  return std::nullopt;
}

std::optional<std::string> ReplacementFile::Seal(const Kept& kept) {
  // A copy that ends in a hole has not reached its length yet.
  struct stat info {};
  const std::uint64_t length = length_.load();
  // E.g. 100 bytes written then Skip(50): length_ is 150 and st_size 100, so the file is truncated
  // up to 150.
  if (::fstat(fd_, &info) != 0 || static_cast<std::uint64_t>(info.st_size) < length) {
    if (length > static_cast<std::uint64_t>(INT64_MAX) || ::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
      return "cannot write: " + ErrorText(errno);
    }
  }
  // The owner first: changing it clears the set-id bits that the mode then
  // sets, and the file capabilities that the attributes then set.
  if (kept.owner && (kept.owner->user != ::geteuid() || kept.owner->group != ::getegid())) {
    if (::fchown(fd_, kept.owner->user, kept.owner->group) != 0) {
      // The group alone is tried only to make the message say what was lost; either way the owner
      // failure is returned.
      const bool groupKept = ::fchown(fd_, static_cast<uid_t>(-1), kept.owner->group) == 0;
      return groupKept ? "cannot keep the owner" : "cannot keep the owner and group";
    }
  }
  if (::fchmod(fd_, static_cast<mode_t>(kept.mode)) != 0) return "cannot set the mode: " + ErrorText(errno);
  if (std::optional<std::string> problem = KeepAttributes(kept)) return problem;
  // A failure from an earlier FlushWritten would otherwise be lost, since the fsync below may not
  // report it again.
  if (const int error = flushError_; error != 0) return "cannot write: " + ErrorText(error);
  if (::fsync(fd_) != 0) return "cannot write: " + ErrorText(errno);
  // Kept open for reading the sealed file back.
  readBack_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  // A close that fails, e.g. with EIO, can mean data was not written, so it is reported.
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) return "cannot write: " + ErrorText(errno);
  return std::nullopt;
}

std::optional<std::string> ReplacementFile::Replace() {
  const int renamed = files_->Forget(temporaryPath_, [this] {
    const int error = ReplaceByRename(temporaryPath_, path_);
    // Once renamed the temporary name no longer exists, and Discard must not unlink the file now
    // at path_.
    if (error == 0) temporaryPath_.clear();
    return error;
  });
  if (renamed != 0) return "cannot replace the file: " + ErrorText(renamed);
  return std::nullopt;
}

}  // namespace varomby::apply
