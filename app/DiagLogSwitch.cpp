/*
 * Turns logging on only when the marker file exists in the folder, and then names the log after
 * the given local time; the form without arguments uses the per-user folder and the current time.
 */
#include "app/DiagLogSwitch.h"

#include "platform/Folders.h"

#include <QFileInfo>

BYTE CDiagLogSwitch::Detect() { return Detect(UserDataFolder(), QDateTime::currentDateTime()); }

BYTE CDiagLogSwitch::Detect(const QString& folder, const QDateTime& now) {
  m_bEnabled = 0;
  if (!QFileInfo::exists(folder + QLatin1Char('/') + QString::fromLatin1(kDiagLogMarkerName))) return 0;
  m_bEnabled = 1;
  m_strLogPath = folder + QLatin1Char('/') + now.toString(QStringLiteral("dd_MM_yyyy HH_mm_ss")) +
                 QStringLiteral(".txt");
  return 1;
}
