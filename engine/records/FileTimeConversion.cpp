#include "engine/records/FileTimeConversion.h"

#include <QDateTime>

namespace QMFileTime {

bool ToLocalOleDate(std::uint64_t fileTime, OleDateTime& date) {
  constexpr std::uint64_t kTicksPerSecond = 10000000;
  constexpr std::int64_t kEpochDelta = 11644473600;  // seconds from 1601-01-01 to 1970-01-01
  date = OleDateTime();
  date.SetStatus(OleDateTime::invalid);
  if (fileTime > std::uint64_t(INT64_MAX)) return false;  // not a FILETIME Windows accepts
  const std::int64_t seconds = std::int64_t(fileTime / kTicksPerSecond) - kEpochDelta;
  const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toLocalTime();
  if (!local.isValid()) return false;
  date = OleDateTime(local);
  if (!date.IsValid()) return false;
  const QDate d = local.date();
  const QTime t = local.time();
  if (date.GetYear() != d.year() || date.GetMonth() != d.month() || date.GetDay() != d.day() ||
      date.GetHour() != t.hour() || date.GetMinute() != t.minute() || date.GetSecond() != t.second())
    return false;
  return d.year() > 1900;
}

}  // namespace QMFileTime
