#pragma once
// Work that takes a while, run on a worker thread while the window's
// events keep running on this one.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <system_error>

#include "ui/event_pump.h"

namespace varomby {

// Runs `task` on a worker thread while window events keep running (none
// once the window is closing, which sets `stop` if given); its result.
// This thread has nothing else to do meanwhile: `pump` processes events at
// every checkpoint, which come a few milliseconds apart. Without a thread
// to be had, the task runs here.
template <typename Result>
Result RunBesideEvents(EventPump& pump, const std::function<Result()>& task, std::atomic<bool>* stop = nullptr) {
  constexpr std::chrono::milliseconds kEventWait{2};
  std::future<Result> done;
  try {
    done = std::async(std::launch::async, task);
  } catch (const std::system_error&) {
    return task();
  }
  do {
    if (!pump.Checkpoint() && stop != nullptr) *stop = true;
  } while (done.wait_for(kEventWait) != std::future_status::ready);
  return done.get();
}

inline bool RunBesideEvents(EventPump& pump, const std::function<bool()>& task) {
  return RunBesideEvents<bool>(pump, task);
}

}  // namespace varomby
