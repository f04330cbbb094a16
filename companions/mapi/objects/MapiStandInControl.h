#pragma once
// What tests see of the stand-in: a log of the automation calls made on its objects, and faults
// to inject into later calls. The log is kept from the first ClearCalls() on: a program that never
// looks at it pays nothing for it (an export makes dozens of calls per item, from many threads).

#include "platform/automation/DispatchException.h"
#include "platform/automation/Variant.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

namespace mapi {

struct MapiCall {
  QString object;  // "Session", "Mail", ...
  std::int32_t dispid = 0;
  unsigned short flags = 0;
  QStringList args;  // each argument as text
};

class MapiStandInControl {
 public:
  // The log keeps the newest calls only, so that a long session does not grow it for ever.
  static constexpr size_t kMaxLoggedCalls = 4096;

  static MapiStandInControl& Instance();

  // Records a call, then throws the fault injected for it, if any.
  void Enter(const QString& object, std::int32_t dispid, unsigned short flags, const VariantList& args);

  // The next `times` calls of dispid on objects of that kind raise a dispatch exception with
  // this description; times < 0: every call until cleared.
  void InjectFault(const QString& object, std::int32_t dispid, const QString& description, int times = 1);
  void ClearFaults();
  // The most recent calls since the log was first cleared, at most kMaxLoggedCalls of them.
  std::vector<MapiCall> Calls() const;
  void ClearCalls();  // and keeps the log from now on

 private:
  struct Fault {
    QString object;
    std::int32_t dispid;
    QString description;
    int times;
  };
  mutable std::mutex m_mutex;
  std::deque<MapiCall> m_calls;
  std::vector<Fault> m_faults;
  // Read without the lock on every call: whether there is anything to do for it.
  std::atomic<bool> m_logging{false};
  std::atomic<bool> m_anyFaults{false};
};

}  // namespace mapi
