/*
 * Keeps one process-wide log of automation calls and a list of injected faults, both under one
 * mutex. Two atomic flags let Enter return at once when neither is in use.
 */
#include "companions/mapi/objects/MapiStandInControl.h"

namespace mapi {

MapiStandInControl& MapiStandInControl::Instance() {
  // Created once and never destroyed, so calls made during static teardown still find it.
  static MapiStandInControl* control = new MapiStandInControl;
  return *control;
}

void MapiStandInControl::Enter(const QString& object, std::int32_t dispid, unsigned short flags,
                               const VariantList& args) {
  const bool logging = m_logging.load(std::memory_order_relaxed);
  if (!logging && !m_anyFaults.load(std::memory_order_relaxed)) return;
  MapiCall call{object, dispid, flags, {}};
  if (logging)
    for (const Variant& arg : args) call.args << arg.ToString();
  QString fault;
  {
    std::lock_guard lock(m_mutex);
    if (logging) {
      // The oldest call is dropped first, keeping at most kMaxLoggedCalls entries.
      if (m_calls.size() >= kMaxLoggedCalls) m_calls.pop_front();
      m_calls.push_back(std::move(call));
    }
    // Only the first fault matching both object and dispid fires. One with times 2 fires on two
    // calls and is then erased; one with times zero or below never counts down and stays.
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
      if (it->object != object || it->dispid != dispid) continue;
      fault = it->description;
      if (it->times > 0 && --it->times == 0) m_faults.erase(it);
      break;
    }
    m_anyFaults = !m_faults.empty();
  }
  // Thrown after the lock is released; InjectFault turns a null description into an empty one, so
  // every match leaves a non-null fault.
  if (!fault.isNull()) throw DispatchException(fault, E_FAIL, QStringLiteral("Redemption"));
}

void MapiStandInControl::InjectFault(const QString& object, std::int32_t dispid, const QString& description,
                                     int times) {
  std::lock_guard lock(m_mutex);
  m_faults.push_back({object, dispid, description.isNull() ? QStringLiteral("") : description, times});
  m_anyFaults = true;
}

void MapiStandInControl::ClearFaults() {
  std::lock_guard lock(m_mutex);
  m_faults.clear();
  m_anyFaults = false;
}

std::vector<MapiCall> MapiStandInControl::Calls() const {
  std::lock_guard lock(m_mutex);
  return {m_calls.begin(), m_calls.end()};
}

void MapiStandInControl::ClearCalls() {
  std::lock_guard lock(m_mutex);
  m_calls.clear();
  // Turning the flag on here is the only way logging starts.
  m_logging = true;
}

}  // namespace mapi
