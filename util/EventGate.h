#pragma once
// A binary lock made of an auto-reset event, shared by the writer threads of one job around
// the state they share. Free when constructed; Wait takes it, SetEvent frees it and lets
// exactly one waiting thread through. Not re-entrant: a holder that waits again blocks itself.

#include "platform/Event.h"

class CEventGate : public Event {
 public:
  CEventGate();
  // Returns only when no thread holds the gate.
  ~CEventGate();

  // Blocks without time-out until the gate is free, then holds it.
  void Wait();
  void ResetEvent();
  // Frees the gate.
  void SetEvent();
};

// Holds a gate for its own lifetime, so that no path (an early return, an exception) leaves
// the gate held.
class CEventGateHold {
 public:
  explicit CEventGateHold(CEventGate& gate) : m_gate(gate) {
    m_gate.Wait();
    m_gate.ResetEvent();
  }
  ~CEventGateHold() { m_gate.SetEvent(); }
  CEventGateHold(const CEventGateHold&) = delete;
  CEventGateHold& operator=(const CEventGateHold&) = delete;

 private:
  CEventGate& m_gate;
};
