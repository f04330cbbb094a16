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
    if (!SpinFor([this] { return m_mutex.try_lock(); })) m_mutex.lock();
  }
  bool try_lock() { return m_mutex.try_lock(); }
  void unlock() { m_mutex.unlock(); }

  // Tries attempt now and again for a few microseconds, pausing in between; true once it
  // succeeds, false when the spin is over: the caller then sleeps its own way.
  template <typename Attempt>
  static bool SpinFor(const Attempt& attempt) {
    if (attempt()) return true;
    const auto until = std::chrono::steady_clock::now() + kSpin;
    do {
      // A spinning thread's pause lets the other hardware thread of its core run meanwhile.
      for (int i = 0; i < kPausesPerTry; ++i) Pause();
      if (attempt()) return true;
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }

 private:
  static constexpr auto kSpin = std::chrono::microseconds(20);
  static constexpr int kPausesPerTry = 16;
  static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
  }
  std::mutex m_mutex;
};
