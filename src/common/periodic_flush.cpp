/*
 * Runs `flush` on a thread of its own after each pause of `rest`, until Stop sets the flag, wakes
 * the thread and joins it.
 */
#include "common/periodic_flush.h"

#include <system_error>
#include <utility>

namespace varomby {

PeriodicFlush::PeriodicFlush(std::function<void()> flush, std::chrono::milliseconds rest)
    : flush_(std::move(flush)), rest_(rest) {
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // No thread: the last flush does it all.
  }
}

void PeriodicFlush::Stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stopped_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PeriodicFlush::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The flush runs unlocked, so Stop can take the mutex meanwhile. A stop during the pause ends
  // the loop without another flush.
  while (!stopped_.wait_for(lock, rest_, [this] { return stopping_; })) {
    lock.unlock();
    flush_();
    lock.lock();
  }
}

}  // namespace varomby
