#pragma once
// Flushes a file that is being written again and again, on a thread of its
// own, until stopped. Flushing a disk's cache takes about as long as
// writing what it holds, so a file flushed while it is written leaves
// little for its last flush to wait for.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace varomby {

class PeriodicFlush {
 public:
  // Calls `flush`, resting `rest` between two calls. Without a thread to be
  // had it calls nothing, and the file's last flush does it all.
  explicit PeriodicFlush(std::function<void()> flush, std::chrono::milliseconds rest = std::chrono::milliseconds(10));
  PeriodicFlush(const PeriodicFlush&) = delete;
  PeriodicFlush& operator=(const PeriodicFlush&) = delete;
  ~PeriodicFlush() { Stop(); }

  // Waits for a flush under way; no call follows.
  void Stop();

 private:
  void Run();

  std::function<void()> flush_;
  std::chrono::milliseconds rest_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace varomby
