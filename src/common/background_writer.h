#pragma once
// Writes texts handed over to it to a file (a descriptor, or any sink that
// writes bytes) on a thread of its own, in order, so that the kernel
// copies one text into the file while the next is being formatted; the
// first few megabytes are written at once.
// Texts change hands without being copied: the caller gets an earlier one
// back to fill next. After the first write that fails nothing more is
// written.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace varomby {

class BackgroundWriter {
 public:
  // `write` writes all of the bytes, or returns false.
  using Sink = std::function<bool(std::string_view bytes)>;

  explicit BackgroundWriter(int fd);
  explicit BackgroundWriter(Sink write) : write_(std::move(write)) {}
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;
  ~BackgroundWriter();  // drops what is not written yet, then ends the thread

  // Takes the first `size` bytes of `text` to write and leaves in its place
  // a text to fill next (of any size and content). Waits while a few texts
  // are still waiting to be written, so that memory stays bounded. Does
  // nothing once a write has failed.
  void Hand(std::string& text, std::size_t size);
  // True once a write has failed.
  bool Failed();
  // Writes everything handed over and ends the thread; true when every
  // byte was written.
  bool Finish();
  // Ends the thread after the write under way; the texts still waiting are
  // never written.
  void Abandon();

 private:
  struct Text {
    std::string bytes;
    std::size_t size;
  };

  // Texts waiting to be written beyond the one being written.
  static constexpr std::size_t kMostWaiting = 2;
  // The first bytes are written by the caller: a thread pays off only for
  // output that keeps the kernel busy, and under load the wait for it to be
  // scheduled at the end would cost a short output more than it gains.
  static constexpr std::size_t kBytesBeforeThread = 4u << 20;

  // Starts the thread unless an attempt was made; whether it runs.
  bool StartThread();
  void Run();
  void Stop(bool dropWaiting);

  Sink write_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Text> waiting_;
  std::vector<std::string> spare_;  // written texts, to be filled again
  bool stopping_ = false;
  bool failed_ = false;
  std::size_t writtenHere_ = 0;  // bytes written by the caller
  bool triedThread_ = false;
  std::thread thread_;  // none until kBytesBeforeThread are written, or when it cannot be started
};

}  // namespace varomby
