#pragma once
// Events (auto or manual reset) and waits on several of them. A waiting thread keeps serving
// the messages sent to it, so a thread that others send to can wait without deadlocking them.

#include <vector>

class Event {
 public:
  explicit Event(bool manualReset = false, bool initiallySignalled = false);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // True when the event was signalled (an auto-reset event is taken), false on timeout.
  // A negative timeout waits without limit.
  bool Wait(int timeoutMs = -1);
  // True when signalled, without taking it.
  bool IsSet() const;

 private:
  friend int WaitForEvents(const std::vector<Event*>&, bool, int);
  bool m_manualReset;
  bool m_signalled;
  std::vector<void*> m_waiters;  // queues of the threads waiting on this event
};

constexpr int WAIT_TIMEOUT_INDEX = -1;

// Wait-any returns the lowest signalled index (taking that event only); wait-all returns 0 once
// all are signalled at the same moment and takes them all at once. WAIT_TIMEOUT_INDEX on timeout.
int WaitForEvents(const std::vector<Event*>& events, bool waitAll, int timeoutMs);
