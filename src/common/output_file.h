#pragma once
// Whole-file writing that never leaves a half-written file behind.
#include <atomic>
#include <string>
#include <string_view>

namespace varomby {

// Writes all of `bytes` to the file descriptor `fd`, however many calls it
// takes (and through interruptions); false when a write fails.
bool WriteAll(int fd, std::string_view bytes);

// The folder that holds `path`: "." for a bare name, "/" for a name at the
// root.
std::string FolderOf(const std::string& path);

// Flushes the entries of the folder that holds `path`, so that a rename
// into it survives a crash.
void SyncFolderOf(const std::string& path);

// Renames `temporaryPath` over `path`, the one way every whole file
// replaces another, and with `durable` flushes the folder so that the
// rename survives a crash (worth it only for bytes flushed before). 0, or
// the errno of the failed rename.
int ReplaceByRename(const std::string& temporaryPath, const std::string& path, bool durable = true);

// A file written whole or not at all: the bytes go to a new file in the
// folder of `path`, which Commit renames over `path`. Until then `path` keeps its earlier
// content (or stays absent); a writer dropped or abandoned before Commit
// removes its temporary file.
//
// A file that replaces an earlier one is flushed to disk before the
// rename, so that a crash soon after cannot leave `path` holding neither
// the earlier bytes nor the new ones. A file new at `path` is not: a crash
// can lose it as it can lose any program's fresh output, and nothing that
// was there before is at stake, while the flush costs about as long as the
// writing (hundreds of megabytes of log take the disk a good part of a
// second).
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(const std::string& path);
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
  ~AtomicFileWriter() { Abandon(); }

  // False when the temporary file could not be created.
  bool Opened() const { return fd_ >= 0; }
  // True when `path` named a file (or a link) as the writer was made:
  // Commit will flush before it replaces it, and a caller can flush as it
  // writes (FlushSoFar) so that little is left for then.
  bool Replaces() const { return replaces_; }
  // False once any write has failed.
  bool Write(std::string_view bytes);
  // Flushes the bytes written so far to disk, so that Commit has little
  // left to wait for (a caller can do this slow part elsewhere); false once
  // any write or flush has failed.
  bool Flush();
  // Flushes what is written so far, from any thread, beside Write on
  // another. A failure here fails the commit: the system reports a lost
  // write only once, so the final flush might not see it again.
  void FlushSoFar();
  // True when `path` now holds every byte written; flushed to disk first
  // when `path` names a file by then. When the file that
  // `path` named before is replaced, the system drops its cached pages as
  // it lets it go, which for a file of hundreds of megabytes takes a good
  // part of a second: with `releaseReplacedElsewhere` that happens on a
  // thread of its own, after Commit has returned.
  bool Commit(bool releaseReplacedElsewhere = false);
  void Abandon();

 private:
  std::string path_;
  std::string temporaryPath_;
  int fd_ = -1;
  bool replaces_ = false;
  bool failed_ = false;
  std::atomic<bool> flushSoFarFailed_{false};
};

}  // namespace varomby
