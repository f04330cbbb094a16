#include "engine/records/FileTimeConversion.h"

#include <QDate>
#include <QDateTime>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

namespace QMFileTime {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kJulianDayOfUnixEpoch = 2440588;

std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor) {
  const std::int64_t quotient = value / divisor;
  return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

// The local zone's offset from UTC at utcSeconds, as QDateTime's local-time conversion gives it.
// Taken from the wall-clock time itself: offsetFromUtc() is worked out again from the wall-clock
// time and gives the earlier offset for a time that occurs twice.
bool OffsetFromQt(std::int64_t utcSeconds, int* offset) {
  const QDateTime local = QDateTime::fromSecsSinceEpoch(utcSeconds, Qt::UTC).toLocalTime();
  if (!local.isValid()) return false;
  *offset = int(QDateTime(local.date(), local.time(), Qt::UTC).toSecsSinceEpoch() - utcSeconds);
  return true;
}

// QDateTime reads the zone setting again (tzset) for every conversion, which costs more than
// the rest of it; a save job converts several times per item. Here the setting is read again
// only when TZ changes and at most once a second per thread, so a zone change on the system is
// followed as closely as a reader could notice, and each conversion is the C library's own
// (the one QDateTime uses).
class LocalZone {
 public:
  bool Offset(std::int64_t utcSeconds, int* offset) {
    const std::int64_t year = FloorDiv(utcSeconds, kSecondsPerDay) / 365 + 1970;
    if (year < kFirstLibcYear || year > kLastLibcYear) return OffsetFromQt(utcSeconds, offset);
    Refresh();
    const time_t when = time_t(utcSeconds);
    tm local{};
    if (!localtime_r(&when, &local)) return OffsetFromQt(utcSeconds, offset);
    *offset = int(local.tm_gmtoff);
    return true;
  }

 private:
  // Years in which the C library's conversion is the one QDateTime makes; outside them QDateTime
  // is asked itself.
  static constexpr std::int64_t kFirstLibcYear = 1902;
  static constexpr std::int64_t kLastLibcYear = 2037;

  void Refresh() {
    const auto now = std::chrono::steady_clock::now();
    const char* zone = std::getenv("TZ");
    const bool sameZone = (zone != nullptr) == m_hasZone && (!zone || m_zone == zone);
    if (m_read && sameZone && now - m_made < std::chrono::seconds(1)) return;
    tzset();
    m_read = true;
    m_hasZone = zone != nullptr;
    m_zone = zone ? zone : "";
    m_made = now;
  }

  bool m_read = false;
  bool m_hasZone = false;
  std::string m_zone;
  std::chrono::steady_clock::time_point m_made{};
};

}  // namespace

bool ToLocalOleDate(std::uint64_t fileTime, OleDateTime& date) {
  constexpr std::uint64_t kTicksPerSecond = 10000000;
  constexpr std::int64_t kEpochDelta = 11644473600;  // seconds from 1601-01-01 to 1970-01-01
  date = OleDateTime();
  date.SetStatus(OleDateTime::invalid);
  if (fileTime > std::uint64_t(INT64_MAX)) return false;  // not a FILETIME Windows accepts
  const std::int64_t seconds = std::int64_t(fileTime / kTicksPerSecond) - kEpochDelta;
  thread_local LocalZone zone;
  int offset = 0;
  if (!zone.Offset(seconds, &offset)) return false;
  // The local wall-clock time is the UTC time moved by the offset.
  const std::int64_t local = seconds + offset;
  const std::int64_t days = FloorDiv(local, kSecondsPerDay);
  const int secondOfDay = int(local - days * kSecondsPerDay);
  const QDate d = QDate::fromJulianDay(days + kJulianDayOfUnixEpoch);
  if (!d.isValid()) return false;
  int year = 0, month = 0, day = 0;
  d.getDate(&year, &month, &day);  // one calendar conversion for the three
  const int hour = secondOfDay / 3600;
  const int minute = secondOfDay / 60 % 60;
  const int second = secondOfDay % 60;
  date.SetDateTime(year, month, day, hour, minute, second);
  if (!date.IsValid()) return false;
  int y, mo, da, h, mi, s;
  if (!date.GetFields(y, mo, da, h, mi, s) || y != year || mo != month || da != day || h != hour || mi != minute ||
      s != second)
    return false;
  return year > 1900;
}

}  // namespace QMFileTime
