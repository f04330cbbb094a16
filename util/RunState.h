#pragma once
// The run-state word of a dialog that owns a worker: 0 running, 1 stop requested, 2 paused
// while a question about stopping or skipping is open.

#include "engine/records/PstMessages.h"

#include <QString>
#include <atomic>
#include <functional>

class CRunState {
 public:
  // Receives every change, e.g. the engine loader's SetPSTStopProcessFlag.
  using ChangeSink = std::function<void(int)>;

  explicit CRunState(int initial = RUN_STATE_RUNNING, ChangeSink toEngine = {});

  int Get() const { return m_word.load(); }
  operator int() const { return Get(); }
  // Stores the value, then hands it to the engine when a sink is set.
  void SetRunState(int state);
  void SetChangeSink(ChangeSink toEngine);
  std::atomic<int>& Word() { return m_word; }
  const std::atomic<int>& Word() const { return m_word; }

  // Waits while the state is 2 (see the free function).
  int WaitWhilePaused() const;

 private:
  std::atomic<int> m_word;
  ChangeSink m_toEngine;
};

// One step of a polling wait: a 10 ms sleep that serves sends, except that every fifth step
// dispatches the thread's pending messages instead.
class CPollPump {
 public:
  void Step();
  void Restart() { m_reads = 0; }

 private:
  int m_reads = 0;
};

// Reads the word until it is not 2 and returns it; polls every 10 ms and dispatches pending
// messages instead of sleeping after every fifth read that found 2. A returned 1 means stop.
int WaitWhilePaused(const std::atomic<int>& runState);

// The stop question: sets 2, asks in the kit's message box (caption "Confirmation", Yes and
// No), then sets 1 on Yes (returns true) or 0 on No (returns false).
bool AskStopQuestion(CRunState& runState,
                     const QString& question = QStringLiteral("Would you like to stop the process?"));
