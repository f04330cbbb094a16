#include "jobs/JobControl.h"

#include "platform/Window.h"
#include "util/RunState.h"

void CJobControl::SetRunState(int state) {
  std::lock_guard guard(m_sinkLock);
  m_nRunState = state;
  if (m_engineSink && !m_bEngineHeld) m_engineSink(state);
  if (state == RUN_STATE_PAUSED && m_pauseNotice) m_pauseNotice();
}

int CJobControl::WaitWhilePaused() const { return ::WaitWhilePaused(m_nRunState); }

bool CJobControl::MayStartItem() const {
  for (;;) {
    if (m_bStopRequested.load()) return false;
    const int state = m_nRunState.load();
    if (state != RUN_STATE_PAUSED) return state == RUN_STATE_RUNNING;
    ServingSleep(10);
  }
}

void CJobControl::AttachEngine(EngineSink sink) {
  std::lock_guard guard(m_sinkLock);
  m_engineSink = std::move(sink);
  // The engine's flag is shared by every window that lists items (the search, the item list's
  // fill): whatever the last of them left there, the job's own state holds from now on.
  if (m_engineSink) m_engineSink(m_bEngineHeld ? RUN_STATE_STOP : m_nRunState.load());
}

void CJobControl::HoldEngineStopped(bool hold) {
  std::lock_guard guard(m_sinkLock);
  m_bEngineHeld = hold;
  if (m_engineSink) m_engineSink(hold ? RUN_STATE_STOP : m_nRunState.load());
}

void CJobControl::DetachEngine() {
  std::lock_guard guard(m_sinkLock);
  m_engineSink = nullptr;
}

void CJobControl::AttachPauseNotice(std::function<void()> notice) {
  std::lock_guard guard(m_sinkLock);
  m_pauseNotice = std::move(notice);
  if (m_pauseNotice && m_nRunState.load() == RUN_STATE_PAUSED) m_pauseNotice();
}

void CJobControl::DetachPauseNotice() {
  std::lock_guard guard(m_sinkLock);
  m_pauseNotice = nullptr;
}
