#include "jobs/JobControl.h"

#include "util/RunState.h"

void CJobControl::SetRunState(int state) {
  std::lock_guard guard(m_sinkLock);
  m_nRunState = state;
  if (m_engineSink) m_engineSink(state);
}

int CJobControl::WaitWhilePaused() const { return ::WaitWhilePaused(m_nRunState); }

void CJobControl::AttachEngine(EngineSink sink) {
  std::lock_guard guard(m_sinkLock);
  m_engineSink = std::move(sink);
  // The engine's flag is shared by every window that lists items (the search, the item list's
  // fill): whatever the last of them left there, the job's own state holds from now on.
  if (m_engineSink) m_engineSink(m_nRunState.load());
}

void CJobControl::DetachEngine() {
  std::lock_guard guard(m_sinkLock);
  m_engineSink = nullptr;
}
