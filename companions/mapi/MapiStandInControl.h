#pragma once
// What tests see of the stand-in: a log of the automation calls made on its objects, and faults
// to inject into later calls.

#include "platform/automation/DispatchException.h"
#include "platform/automation/Variant.h"

#include <QString>
#include <QStringList>
#include <mutex>
#include <deque>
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
  // The most recent calls, at most kMaxLoggedCalls of them.
  std::vector<MapiCall> Calls() const;
  void ClearCalls();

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
};

}  // namespace mapi
