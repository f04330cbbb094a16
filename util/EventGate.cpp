#include "util/EventGate.h"

CEventGate::CEventGate() : Event(false, false) { Set(); }

CEventGate::~CEventGate() { Wait(); }

void CEventGate::Wait() { Event::Wait(-1); }

void CEventGate::ResetEvent() { Reset(); }

void CEventGate::SetEvent() { Set(); }
