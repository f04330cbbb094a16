/*
 * Runs work on the calling thread while a watcher thread polls stopped() under a shared mutex and
 * calls onStop at most once, then exits.
 */
#include "util/StopRelay.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

void RunRelayingStop(const std::function<void()>& work, const std::function<bool()>& stopped,
                     const std::function<void()>& onStop) {
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  std::thread watch([&] {
    std::unique_lock held(lock);
    while (!done) {
      if (stopped()) {
        onStop();
        return;
      }
      changed.wait_for(held, std::chrono::milliseconds(kStopPollMs));
    }
  });
  work();
  {
    // Setting done under the lock and then notifying wakes the watcher at once, rather than after
    // a full poll interval.
    std::lock_guard held(lock);
    done = true;
  }
  changed.notify_all();
  watch.join();
}
