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
}

void CJobControl::DetachEngine() {
  std::lock_guard guard(m_sinkLock);
  m_engineSink = nullptr;
}
