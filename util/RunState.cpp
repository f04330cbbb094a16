#include "util/RunState.h"

#include "platform/UiHooks.h"
#include "platform/Window.h"

CRunState::CRunState(int initial, ChangeSink toEngine) : m_word(initial), m_toEngine(std::move(toEngine)) {}

void CRunState::SetRunState(int state) {
  m_word.store(state);
  if (m_toEngine) m_toEngine(state);
}

void CRunState::SetChangeSink(ChangeSink toEngine) { m_toEngine = std::move(toEngine); }

int CRunState::WaitWhilePaused() const { return ::WaitWhilePaused(m_word); }

void CPollPump::Step() {
  if (++m_reads >= 5) {
    m_reads = 0;
    PumpPendingMessages();
  } else {
    ServingSleep(10);
  }
}

int WaitWhilePaused(const std::atomic<int>& runState) {
  CPollPump pump;
  for (;;) {
    const int state = runState.load();
    if (state != RUN_STATE_PAUSED) return state;
    pump.Step();
  }
}

bool AskStopQuestion(CRunState& runState, const QString& question) {
  runState.SetRunState(RUN_STATE_PAUSED);
  const int answer = KitMessageBox(question, MB_YESNO | MB_ICONQUESTION, QStringLiteral("Confirmation"));
  const bool stop = answer == IDYES;
  runState.SetRunState(stop ? RUN_STATE_STOP : RUN_STATE_RUNNING);
  return stop;
}
