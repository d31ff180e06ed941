#include "cli/staged_output.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace varomby::cli {
namespace {

// Where `out` can be cut back to when the command fails: the end of the
// regular file that the rows are appended to. With O_APPEND (a shell's
// `>>`) the stream's own position reads 0 however long the file is, so the
// end is the file's size. -1 when the rows must be staged instead: not a
// regular file, or a position before the end, where rows would overwrite
// bytes that no cut could bring back.
off_t CutBackPoint(std::FILE* out) {
  std::fflush(out);  // anything written before counts as the file's own
  struct stat info {};
  const int fd = ::fileno(out);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  if ((flags & O_APPEND) != 0) return info.st_size;
  return ::ftello(out) == info.st_size ? info.st_size : -1;
}

}  // namespace

StagedOutput::StagedOutput(std::FILE* out, std::size_t memoryLimit)
    : out_(out), memoryLimit_(memoryLimit), fileStart_(CutBackPoint(out)) {}

StagedOutput::~StagedOutput() {
  if (!done_) Discard();
  if (spill_ != nullptr) std::fclose(spill_);
}

void StagedOutput::Write(const char* data, std::size_t size) {
  if (fileStart_ >= 0) {
    failed_ |= std::fwrite(data, 1, size, out_) != size;
  } else if (spill_ != nullptr) {
    failed_ |= std::fwrite(data, 1, size, spill_) != size;
  } else {
    memory_.append(data, size);
    if (memory_.size() > memoryLimit_) Spill();
  }
}

void StagedOutput::Spill() {
  spill_ = std::tmpfile();
  if (spill_ == nullptr) {
    failed_ = true;  // no room to stage: the command reports trouble
  } else {
    failed_ |= std::fwrite(memory_.data(), 1, memory_.size(), spill_) != memory_.size();
  }
  memory_.clear();
  memory_.shrink_to_fit();
}

bool StagedOutput::Commit() {
  const bool written = !failed_ && CopyStaged() && std::fflush(out_) == 0;
  if (!written) Discard();  // no partial rows: what did reach a file is cut off again
  done_ = true;
  return written;
}

bool StagedOutput::CopyStaged() {
  if (spill_ != nullptr) {
    std::rewind(spill_);
    std::vector<char> block(1u << 20);
    std::size_t n;
    while ((n = std::fread(block.data(), 1, block.size(), spill_)) > 0) {
      if (std::fwrite(block.data(), 1, n, out_) != n) return false;
    }
    if (std::ferror(spill_) != 0) return false;
  }
  return std::fwrite(memory_.data(), 1, memory_.size(), out_) == memory_.size();
}

void StagedOutput::Discard() {
  done_ = true;
  memory_.clear();
  if (fileStart_ < 0) return;
  // A flush that fails (a full disk) may still have written part of the
  // buffer; whatever it could not write is dropped, then the file is cut
  // back to where it stood.
  std::fflush(out_);
  ::__fpurge(out_);
  if (::ftruncate(::fileno(out_), fileStart_) == 0) ::fseeko(out_, fileStart_, SEEK_SET);
}

}  // namespace varomby::cli
