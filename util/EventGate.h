#pragma once
// A binary lock with the manners of an auto-reset event, shared by the writer threads of one job
// around the state they share. Free when constructed; Wait takes it, SetEvent frees it and lets
// exactly one waiting thread through (any thread may free it). Not re-entrant: a holder that
// waits again blocks itself.
// It is its own lock rather than a platform Event: every item of a job passes it, and an event
// wakes all of its waiters to let one through.

#include <atomic>
#include <condition_variable>
#include <mutex>

class CEventGate {
 public:
  CEventGate() = default;
  // Returns only when no thread holds the gate.
  ~CEventGate();
  CEventGate(const CEventGate&) = delete;
  CEventGate& operator=(const CEventGate&) = delete;

  // Blocks without time-out until the gate is free, then holds it.
  void Wait();
  // Takes the gate if it comes free within timeoutMs; false otherwise.
  bool TryWait(int timeoutMs);
  // Holds the gate if it is free (the signal of an event taken); a held gate stays held.
  void ResetEvent();
  // Frees the gate.
  void SetEvent();

 private:
  bool TakeIfFree();

  std::mutex m_mutex;
  std::condition_variable m_free;
  std::atomic<bool> m_held{false};  // changed under m_mutex; read without it while spinning
  int m_sleepers = 0;                // waiting on m_free
};

// Holds a gate for its own lifetime, so that no path (an early return, an exception) leaves
// the gate held.
class CEventGateHold {
 public:
  explicit CEventGateHold(CEventGate& gate) : m_gate(gate) { m_gate.Wait(); }
  ~CEventGateHold() { m_gate.SetEvent(); }
  CEventGateHold(const CEventGateHold&) = delete;
  CEventGateHold& operator=(const CEventGateHold&) = delete;

 private:
  CEventGate& m_gate;
};
