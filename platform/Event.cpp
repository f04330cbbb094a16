#include "platform/Event.h"

#include "platform/AdaptiveMutex.h"
#include "platform/ThreadQueue.h"

#include <algorithm>
#include <chrono>
#include <mutex>

using platform_detail::PendingCall;
using platform_detail::ThreadQueue;

namespace {
// Guards the state of every event, so that a wait-all can take several at once. Every set and
// reset of every event passes here, each for a moment: it spins before it sleeps.
// Lock order: this mutex, then a queue mutex.
AdaptiveMutex& EventMutex() {
  static auto* mutex = new AdaptiveMutex;
  return *mutex;
}
}  // namespace

Event::Event(bool manualReset, bool initiallySignalled)
    : m_manualReset(manualReset), m_signalled(initiallySignalled) {}

Event::~Event() = default;

void Event::Set() {
  std::lock_guard lock(EventMutex());
  m_signalled = true;
  for (void* waiter : m_waiters) {
    auto* queue = static_cast<ThreadQueue*>(waiter);
    std::lock_guard queueLock(queue->mutex);
    ++queue->signalTick;
    queue->cv.notify_all();
  }
}

void Event::Reset() {
  std::lock_guard lock(EventMutex());
  m_signalled = false;
}

bool Event::IsSet() const {
  std::lock_guard lock(EventMutex());
  return m_signalled;
}

bool Event::Wait(int timeoutMs) { return WaitForEvents({this}, false, timeoutMs) == 0; }

int WaitForEvents(const std::vector<Event*>& events, bool waitAll, int timeoutMs) {
  if (events.empty()) return WAIT_TIMEOUT_INDEX;
  ThreadQueue* own = ThreadQueue::Current();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(qMax(timeoutMs, 0));

  // Takes the signals when the wait is satisfied; the caller holds the event mutex.
  auto tryTake = [&]() -> int {
    if (waitAll) {
      for (Event* event : events)
        if (!event->m_signalled) return WAIT_TIMEOUT_INDEX;
      for (Event* event : events)
        if (!event->m_manualReset) event->m_signalled = false;
      return 0;
    }
    for (size_t i = 0; i < events.size(); ++i) {
      if (events[i]->m_signalled) {
        if (!events[i]->m_manualReset) events[i]->m_signalled = false;
        return static_cast<int>(i);
      }
    }
    return WAIT_TIMEOUT_INDEX;
  };

  {
    std::lock_guard lock(EventMutex());
    const int index = tryTake();
    if (index != WAIT_TIMEOUT_INDEX || timeoutMs == 0) return index;
    for (Event* event : events) event->m_waiters.push_back(own);
  }

  int result = WAIT_TIMEOUT_INDEX;
  for (;;) {
    std::uint64_t seen;
    {
      std::lock_guard lock(own->mutex);
      seen = own->signalTick;
    }
    {
      std::lock_guard lock(EventMutex());
      result = tryTake();
    }
    if (result != WAIT_TIMEOUT_INDEX) break;

    std::unique_lock lock(own->mutex);
    bool timedOut = false;
    while (own->signalTick == seen && own->inbox.empty() && !timedOut) {
      if (timeoutMs < 0)
        own->cv.wait(lock);
      else
        timedOut = own->cv.wait_until(lock, deadline) == std::cv_status::timeout;
    }
    if (!own->inbox.empty()) {
      PendingCall* call = own->inbox.front();
      own->inbox.pop_front();
      lock.unlock();
      own->Serve(*call);
      continue;
    }
    if (own->signalTick != seen) continue;
    if (timedOut) break;
  }

  std::lock_guard lock(EventMutex());
  if (result == WAIT_TIMEOUT_INDEX) result = tryTake();  // a last look at the deadline
  for (Event* event : events) {
    auto& waiters = event->m_waiters;
    auto it = std::find(waiters.begin(), waiters.end(), own);
    if (it != waiters.end()) waiters.erase(it);
  }
  return result;
}
