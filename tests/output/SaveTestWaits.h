#pragma once
// Waits of the save tests. Under ThreadSanitizer the jobs run many times slower: every wait, and
// the watchdog that ends unanswered modal windows, stretches with them.

#include "tests/support/ScriptedUiHooks.h"

namespace pelinor::test {

#if defined(PELINOR_TSAN)
inline constexpr int kSaveWaitScale = 10;
#else
inline constexpr int kSaveWaitScale = 1;
#endif

inline constexpr int SaveWait(int milliseconds) { return milliseconds * kSaveWaitScale; }

// Stretches the modal watchdog while it lives (only where waits are stretched).
class StretchedModalWatchdog {
 public:
  StretchedModalWatchdog() : m_previous(kSaveWaitScale > 1 ? SetModalWatchdogLimit(SaveWait(30000)) : 0) {}
  ~StretchedModalWatchdog() {
    if (kSaveWaitScale > 1) SetModalWatchdogLimit(m_previous);
  }
  StretchedModalWatchdog(const StretchedModalWatchdog&) = delete;
  StretchedModalWatchdog& operator=(const StretchedModalWatchdog&) = delete;

 private:
  int m_previous;
};

}  // namespace pelinor::test
