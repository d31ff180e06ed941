/*
 * Writes handed texts through write_, in order. Until kBytesBeforeThread bytes the caller writes
 * them itself; after that, a thread started at most once drains waiting_. Hand and Run share
 * waiting_, spare_, failed_ and stopping_ under mutex_ and wake each other through changed_. Hand
 * waits while kMostWaiting texts are queued, and Run waits for a text or a stop. Finish and
 * Abandon both go through Stop; the destructor abandons.
 */
#include "common/background_writer.h"

#include <system_error>
#include <utility>

#include "common/output_file.h"

namespace varomby {

BackgroundWriter::BackgroundWriter(int fd) : write_([fd](std::string_view bytes) { return WriteAll(fd, bytes); }) {}

BackgroundWriter::~BackgroundWriter() { Abandon(); }

void BackgroundWriter::Hand(std::string& text, std::size_t size) {
  if (size == 0) return;
  std::unique_lock lock(mutex_);
  if (failed_ || stopping_) return;
  // writtenHere_ is checked before it grows, so the write that crosses the limit is still done
  // here: at 4 MiB less one byte, a 1 MiB text is written here and the next Hand starts the
  // thread.
  if (!thread_.joinable() && (writtenHere_ < kBytesBeforeThread || !StartThread())) {
    // Written here, with no other thread about.
    writtenHere_ += size;
    failed_ = !write_(std::string_view(text.data(), size));
    return;
  }
  // The wait lets go of the mutex so Run can take texts; it also wakes on failure, and the text is
  // then dropped.
  changed_.wait(lock, [this] { return failed_ || waiting_.size() < kMostWaiting; });
  if (failed_) return;
  // The caller's text is moved into the queue; the caller gets back a written text from spare_, or
  // an empty one.
  waiting_.push_back({std::move(text), size});
  if (spare_.empty()) {
    text = std::string();
  } else {
    text = std::move(spare_.back());
    spare_.pop_back();
  }
  changed_.notify_all();
}

bool BackgroundWriter::StartThread() {
  if (!triedThread_) {
    triedThread_ = true;
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      // No thread to be had: every text is then written by the caller, in turn.
    }
  }
  return thread_.joinable();
}

void BackgroundWriter::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    // Finish's stop still writes every queued text before the thread ends; Abandon has cleared the
    // queue already.
    if (waiting_.empty()) return;  // stopping, and all is written
    Text text = std::move(waiting_.front());
    waiting_.pop_front();
    // Unlocked during the write so Hand can queue the next text meanwhile.
    lock.unlock();
    const bool written = write_(std::string_view(text.bytes.data(), text.size));
    lock.lock();
    spare_.push_back(std::move(text.bytes));
    if (!written) {
      failed_ = true;
      // After a failure the queued texts are dropped and the thread ends; Hand then returns at its
      // failed_ check.
      waiting_.clear();
    }
    changed_.notify_all();
    if (failed_) return;
  }
}

void BackgroundWriter::Stop(bool dropWaiting) {
  {
    const std::lock_guard lock(mutex_);
    if (dropWaiting) waiting_.clear();
    stopping_ = true;
  }
  changed_.notify_all();
  // Joined outside the lock, since the thread needs mutex_ to see stopping_.
  if (thread_.joinable()) thread_.join();
}

bool BackgroundWriter::Failed() {
  const std::lock_guard lock(mutex_);
  return failed_;
}

bool BackgroundWriter::Finish() {
  Stop(false);
  // Read after the join, when no other thread can change failed_.
  return !failed_;
}

void BackgroundWriter::Abandon() { Stop(true); }

}  // namespace varomby
