#include "util/EventGate.h"

#include "platform/AdaptiveMutex.h"

#include <chrono>

CEventGate::~CEventGate() { Wait(); }

bool CEventGate::TakeIfFree() {
  std::lock_guard lock(m_mutex);
  if (m_held) return false;
  m_held = true;
  return true;
}

void CEventGate::Wait() {
  // The gate is held for a few microseconds at a time: a short spin mostly finds it free and
  // spares the sleep and the wake-up.
  if (AdaptiveMutex::SpinFor([this] { return !m_held.load(std::memory_order_relaxed) && TakeIfFree(); })) return;
  std::unique_lock lock(m_mutex);
  ++m_sleepers;
  m_free.wait(lock, [this] { return !m_held; });
  --m_sleepers;
  m_held = true;
}

bool CEventGate::TryWait(int timeoutMs) {
  std::unique_lock lock(m_mutex);
  ++m_sleepers;
  const bool free = m_free.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_held; });
  --m_sleepers;
  if (free) m_held = true;
  return free;
}

void CEventGate::ResetEvent() {
  std::lock_guard lock(m_mutex);
  m_held = true;
}

void CEventGate::SetEvent() {
  // Notified under the lock: a thread waiting in the destructor may destroy the gate as soon as
  // the lock is let go.
  std::lock_guard lock(m_mutex);
  m_held = false;
  if (m_sleepers > 0) m_free.notify_one();
}
