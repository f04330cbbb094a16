#pragma once
// Whether diagnostic logging is on for one mail-store session: on while a marker file lies in
// the per-user data folder; the log is then named after the local time of the check.

#include "platform/WinTypes.h"

#include <QDateTime>
#include <QString>

class CDiagLogSwitch {
 public:
  CDiagLogSwitch() = default;

  BYTE Detect();
  // The same check against a given folder and time.
  BYTE Detect(const QString& folder, const QDateTime& now);

  BYTE m_bEnabled = 0;
  QString m_strLogPath;
};

inline const char* const kDiagLogMarkerName = "TarvoxLog.txt";
