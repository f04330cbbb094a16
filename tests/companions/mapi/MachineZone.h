#pragma once
// Sets the machine's time zone (TZ) while it lives.

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

namespace pelinor::test {

class MachineZone {
 public:
  explicit MachineZone(const char* zone) : m_was(qgetenv("TZ")), m_wasSet(qEnvironmentVariableIsSet("TZ")) {
    qputenv("TZ", zone);
    tzset();
  }
  ~MachineZone() {
    if (m_wasSet) qputenv("TZ", m_was);
    else qunsetenv("TZ");
    tzset();
  }
  MachineZone(const MachineZone&) = delete;
  MachineZone& operator=(const MachineZone&) = delete;

 private:
  QByteArray m_was;
  bool m_wasSet;
};

}  // namespace pelinor::test
