#pragma once
// The files that applying a patch reads and replaces: the target, opened
// for reading, and a new file that takes an existing file's place whole or
// not at all. Symbolic links are followed: the file they name is replaced,
// the link stays.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <variant>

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

// The facts of an existing file; nothing when `path` names nothing (a link
// to nothing included) or cannot be looked at.
std::optional<FileFacts> LookAtFile(const std::string& path);

// A regular file opened for reading. Move-only; closes itself.
class TargetFile final : public ByteSource {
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

  std::int64_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const override;

 private:
  TargetFile(int descriptor, FileFacts facts) : fd_(descriptor), facts_(std::move(facts)) {}
  int fd_ = -1;
  FileFacts facts_;
};

// Reads up to `size` bytes at `offset` of the open file `file`, whatever
// its position, which stays: the number read (0 at its end), or -1. Safe
// from several threads at once.
std::int64_t ReadFileAt(std::FILE* file, std::uint64_t offset, char* buffer, std::size_t size);

// A temporary file in the folder of the file it will replace. Removed
// again unless committed. Move-only.
class ReplacementFile final : public ByteSink {
 public:
  // Creates the temporary file beside `path` (whose symbolic links the
  // caller has followed), or gives the reason it cannot.
  static std::variant<ReplacementFile, std::string> Create(const std::string& path);

  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&& other) = delete;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile() override;

  bool Write(std::span<const std::uint8_t> bytes) override;
  bool WriteAt(std::uint64_t position, std::span<const std::uint8_t> bytes) override;

  // An owner and group to give the file.
  struct Owner {
    std::uint32_t user = 0;
    std::uint32_t group = 0;
  };

  // Gives the file `mode` (and `owner` where allowed), flushes it to disk
  // and renames it over the path. Nothing on success, else the reason; the
  // path then keeps what it held.
  std::optional<std::string> Commit(std::uint32_t mode, std::optional<Owner> owner);

  // Asks the disk to keep what is written so far, so that Commit later
  // waits only for the rest. Safe beside Write and WriteAt on other
  // threads. A failure is Commit's to report: the system tells a lost
  // write only once, so Commit's own flush might not see it again.
  void FlushWritten();

  // Why the last Write failed.
  const std::string& WriteError() const { return writeError_; }

 private:
  ReplacementFile(int descriptor, std::string path, std::string temporaryPath)
      : fd_(descriptor), path_(std::move(path)), temporaryPath_(std::move(temporaryPath)) {}
  void Discard();
  void StartWriteBack();

  int fd_ = -1;
  std::string path_;
  std::string temporaryPath_;
  std::string writeError_;
  std::uint64_t written_ = 0;       // bytes written so far
  std::uint64_t writtenBack_ = 0;   // of which the disk was asked to start on
  std::atomic<int> flushError_{0};  // errno of a failed FlushWritten
};

}  // namespace varomby::apply
