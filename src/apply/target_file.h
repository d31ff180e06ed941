#pragma once
// The files that applying a patch reads and replaces: the target, opened
// for reading, and a new file that takes an existing file's place whole or
// not at all. Symbolic links are followed: the file they name is replaced,
// the link stays.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "apply/patch_target.h"
#include "common/byte_source.h"

namespace varomby::apply {

// What a path names, after following symbolic links.
struct FileFacts {
  std::string path;  // the file itself, with every symbolic link followed
  bool regular = false;
  std::uint32_t mode = 0;  // permission bits, set-id and sticky bits
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint64_t links = 0;  // hard links to the file
  std::uint64_t size = 0;
};

// What tells one state of a file from another: which file it is, its
// length, and when its bytes and its attributes last changed.
struct FileStamp {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modified = 0, changed = 0;  // in nanoseconds
  bool operator==(const FileStamp&) const = default;
};

// The facts of an existing file; nothing when `path` names nothing (a link
// to nothing included) or cannot be looked at.
std::optional<FileFacts> LookAtFile(const std::string& path);

// True when `path` is a symbolic link to nothing.
bool IsDanglingLink(const std::string& path);

// The temporary files of a run, removed when a signal ends the program
// (see RemoveOnSignals). Thread-safe.
class TemporaryFiles {
 public:
  // Runs `create`, which gives the path it created or nothing, and tracks
  // that path, with no signal handled in between.
  template <typename Create>
  auto Track(Create create) {
    const std::lock_guard<std::mutex> lock(mutex_);
    auto created = create();
    if (created) paths_.push_back(*created);
    return created;
  }
  // Runs `settle`, which removes or renames the file at `path`, and stops
  // tracking it, with no signal handled in between.
  template <typename Settle>
  auto Forget(const std::string& path, Settle settle) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::erase(paths_, path);
    return settle();
  }
  // Removes every tracked file. Keeps the lock: nothing is tracked or
  // settled any more, as the program is about to end.
  void RemoveAllAndHold();

 private:
  std::mutex mutex_;
  std::vector<std::string> paths_;
};

// While alive, SIGINT, SIGTERM, SIGHUP and SIGPIPE (those the program does
// not ignore or handle) remove the files of `files` and then end the
// program as the signal would have. Blocks the signals in the calling
// thread, so that threads it starts meanwhile leave them to a watcher.
class RemoveOnSignals {
 public:
  explicit RemoveOnSignals(TemporaryFiles& files);
  ~RemoveOnSignals();
  RemoveOnSignals(const RemoveOnSignals&) = delete;
  RemoveOnSignals& operator=(const RemoveOnSignals&) = delete;

 private:
  struct State;
  State* state_ = nullptr;
};

// A regular file opened for reading. Move-only; closes itself.
class TargetFile final : public ByteSource, public HoleMap {
 public:
  // The file, or a message ("not a regular file", "No such file or directory").
  static std::variant<TargetFile, std::string> Open(const std::string& path);

  TargetFile(TargetFile&& other) noexcept;
  TargetFile& operator=(TargetFile&& other) = delete;
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;
  ~TargetFile() override;

  // Its facts when it was opened.
  const FileFacts& Facts() const { return facts_; }

  // True while the path it was opened by (and the path its links lead to)
  // still name this file, with the length and times it had when opened.
  bool Unchanged() const;

  // True when the `length` bytes at `offset` lie in a hole of the file,
  // which stores no bytes there.
  bool HoleAt(std::uint64_t offset, std::uint64_t length) const override;

  std::int64_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const override;

 private:
  TargetFile(int descriptor, std::string givenPath, FileFacts facts, FileStamp stamp)
      : fd_(descriptor), givenPath_(std::move(givenPath)), facts_(std::move(facts)), stamp_(stamp) {}
  int fd_ = -1;
  std::string givenPath_;
  FileFacts facts_;
  FileStamp stamp_;
};

// Reads up to `size` bytes at `offset` of the open file `file`, whatever
// its position, which stays: the number read (0 at its end), or -1. Safe
// from several threads at once.
std::int64_t ReadFileAt(std::FILE* file, std::uint64_t offset, char* buffer, std::size_t size);

// A temporary file in the folder of the file it will replace. Removed
// again unless committed. Move-only.
class ReplacementFile final : public ByteSink, public ByteSource {
 public:
  // Creates the temporary file beside `path` (whose symbolic links the
  // caller has followed), tracked in `files` until it is removed or takes
  // the path's place; or gives the reason it cannot.
  static std::variant<ReplacementFile, std::string> Create(const std::string& path, TemporaryFiles& files);

  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&& other) = delete;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile() override;

  bool Write(std::span<const std::uint8_t> bytes) override;
  bool WriteAt(std::uint64_t position, std::span<const std::uint8_t> bytes) override;
  bool Skip(std::uint64_t count) override;
  bool SkipAt(std::uint64_t position, std::uint64_t count) override;

  // An owner and group to give the file.
  struct Owner {
    std::uint32_t user = 0;
    std::uint32_t group = 0;
  };

  // What the new file keeps of the file it replaces.
  struct Kept {
    std::uint32_t mode = 0;
    std::optional<Owner> owner;
    // The extended attributes (ACLs and file capabilities among them) of
    // the file at the path, when there is one.
    bool attributes = false;
    // Attributes to refuse as the system refuses them to an unprivileged
    // user: lets a test see that refusal where it runs privileged.
    std::vector<std::string> refused;
  };

  // Gives the file what it keeps and flushes it to disk, ready to take the
  // path's place. Nothing on success, else the reason ("cannot keep
  // security.capability").
  std::optional<std::string> Seal(const Kept& kept);

  // Renames the sealed file over the path. Nothing on success, else the
  // reason; the path then keeps what it held.
  std::optional<std::string> Replace();

  // Asks the disk to keep what is written so far, so that Commit later
  // waits only for the rest. Safe beside Write and WriteAt on other
  // threads. A failure is Commit's to report: the system tells a lost
  // write only once, so Commit's own flush might not see it again.
  void FlushWritten();

  // Reads back what was written (holes read as zeros), before and after Seal.
  std::int64_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const override;

  // Why the last Write failed.
  const std::string& WriteError() const { return writeError_; }

 private:
  ReplacementFile(int descriptor, std::string path, std::string temporaryPath, TemporaryFiles& files)
      : fd_(descriptor), path_(std::move(path)), temporaryPath_(std::move(temporaryPath)), files_(&files) {}
  void Discard();
  void StartWriteBack();
  void Reach(std::uint64_t end);
  std::optional<std::string> KeepAttributes(const Kept& kept);

  int fd_ = -1;
  std::string path_;
  std::string temporaryPath_;
  std::string writeError_;
  std::uint64_t written_ = 0;       // bytes written so far
  std::uint64_t writtenBack_ = 0;   // of which the disk was asked to start on
  std::atomic<int> flushError_{0};  // errno of a failed FlushWritten
  TemporaryFiles* files_ = nullptr;
  std::atomic<std::uint64_t> length_{0};  // where the file ends, holes included
  int readBack_ = -1;                     // the sealed file, open for reading
};

}  // namespace varomby::apply
