#include "cli/staged_output.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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
    : out_(out), memoryLimit_(memoryLimit), fileStart_(CutBackPoint(out)) {
  // Rows go to the file's descriptor itself, past the stream's buffer.
  if (fileStart_ >= 0) writer_.emplace(::fileno(out));
}

StagedOutput::~StagedOutput() {
  if (!done_) Discard();
  if (writer_) writer_->Abandon();  // no thread writes to the spill file once it is closed
  if (spill_ != nullptr) std::fclose(spill_);
}

void StagedOutput::Write(const char* data, std::size_t size) {
  if (!writer_) return Hold(data, size);
  while (size > 0) {
    if (gathered_.size() < kHandBytes) gathered_.resize(kHandBytes);
    const std::size_t piece = std::min(size, gathered_.size() - gatheredSize_);
    std::memcpy(gathered_.data() + gatheredSize_, data, piece);
    gatheredSize_ += piece;
    data += piece;
    size -= piece;
    if (gatheredSize_ >= kHandBytes) HandGathered();
  }
}

void StagedOutput::Hand(std::string& text, std::size_t size) {
  if (!writer_) return Hold(text.data(), size);
  HandGathered();
  writer_->Hand(text, size);
}

void StagedOutput::HandGathered() {
  if (gatheredSize_ == 0) return;
  writer_->Hand(gathered_, gatheredSize_);
  gatheredSize_ = 0;
}

void StagedOutput::Hold(const char* data, std::size_t size) {
  if (failed_) return;
  memory_.append(data, size);
  if (memory_.size() > memoryLimit_) Spill();
}

void StagedOutput::Spill() {
  spill_ = std::tmpfile();
  if (spill_ == nullptr) {
    failed_ = true;  // no room to stage: the command reports trouble
    memory_.clear();
    memory_.shrink_to_fit();
    return;
  }
  writer_.emplace(::fileno(spill_));
  const std::string held = std::move(memory_);
  memory_ = std::string();
  Write(held.data(), held.size());  // in pieces, so the held memory is given back
}

bool StagedOutput::Commit() {
  if (writer_ && !failed_) {
    HandGathered();
    failed_ = !writer_->Finish();
  }
  const bool written = !failed_ && (fileStart_ >= 0 || CopyStaged()) && std::fflush(out_) == 0;
  if (!written) {
    Discard();  // no partial rows: what did reach a file is cut off again
  } else if (fileStart_ >= 0) {
    ::fseeko(out_, 0, SEEK_END);  // the stream learns where the rows its descriptor got end
  }
  done_ = true;
  return written;
}

bool StagedOutput::CopyStaged() {
  if (spill_ != nullptr) {
    const int fd = ::fileno(spill_);
    std::vector<char> block(1u << 20);
    off_t done = 0;
    for (;;) {
      const ssize_t n = ::pread(fd, block.data(), block.size(), done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      const auto size = static_cast<std::size_t>(n);
      if (std::fwrite(block.data(), 1, size, out_) != size) return false;
      done += n;
    }
  }
  return std::fwrite(memory_.data(), 1, memory_.size(), out_) == memory_.size();
}

void StagedOutput::Discard() {
  done_ = true;
  memory_.clear();
  gatheredSize_ = 0;
  if (writer_) writer_->Abandon();
  if (fileStart_ < 0) return;
  // A flush that fails (a full disk) may still have written part of the
  // buffer; whatever it could not write is dropped, then the file is cut
  // back to where it stood.
  std::fflush(out_);
  ::__fpurge(out_);
  if (::ftruncate(::fileno(out_), fileStart_) == 0) ::fseeko(out_, fileStart_, SEEK_SET);
}

}  // namespace varomby::cli
