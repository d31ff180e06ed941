#pragma once
// Writes texts handed over to it to a file descriptor on a thread of its
// own, in order, so that the kernel copies one text into the file while the
// next is being formatted. Texts change hands without being copied: the
// caller gets an earlier one back to fill next. After the first write that
// fails nothing more is written.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace varomby::cli {

class BackgroundWriter {
 public:
  explicit BackgroundWriter(int fd) : fd_(fd) {}
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;
  ~BackgroundWriter();  // drops what is not written yet, then ends the thread

  // Takes the first `size` bytes of `text` to write and leaves in its place
  // a text to fill next (of any size and content). Waits while a few texts
  // are still waiting to be written, so that memory stays bounded. Does
  // nothing once a write has failed.
  void Hand(std::string& text, std::size_t size);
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

  void Run();
  void Stop(bool dropWaiting);

  int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Text> waiting_;
  std::vector<std::string> spare_;  // written texts, to be filled again
  bool stopping_ = false;
  bool failed_ = false;
  bool started_ = false;
  std::thread thread_;  // started with the first text; none when it could not be started
};

}  // namespace varomby::cli
