#pragma once
// A mutex for short sections that many threads pass often: a thread that finds it held spins for
// a few microseconds before it sleeps. Held for less time than a sleeping thread takes to be
// woken again, a plain mutex leaves its waiters asleep long after it is free.

#include <chrono>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

class AdaptiveMutex {
 public:
  void lock() {
    if (m_mutex.try_lock()) return;
    const auto until = std::chrono::steady_clock::now() + kSpin;
    do {
      Pause(kPausesPerTry);
      if (m_mutex.try_lock()) return;
    } while (std::chrono::steady_clock::now() < until);
    m_mutex.lock();
  }
  bool try_lock() { return m_mutex.try_lock(); }
  void unlock() { m_mutex.unlock(); }

  // A spinning thread's pause: lets the other hardware thread of its core run meanwhile.
  static void Pause(int times) {
    for (int i = 0; i < times; ++i) {
#if defined(__x86_64__) || defined(__i386__)
      _mm_pause();
#endif
    }
  }

 private:
  static constexpr auto kSpin = std::chrono::microseconds(20);
  static constexpr int kPausesPerTry = 16;
  std::mutex m_mutex;
};
