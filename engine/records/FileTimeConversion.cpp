#include "engine/records/FileTimeConversion.h"

#include <QDate>
#include <QDateTime>

#include <array>
#include <chrono>
#include <cstdlib>
#include <string>

namespace QMFileTime {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kJulianDayOfUnixEpoch = 2440588;
constexpr std::int64_t kBucketSeconds = 3600;

// The local zone's offset from UTC at utcSeconds, as QDateTime's local-time conversion gives it.
// Taken from the wall-clock time itself: offsetFromUtc() is worked out again from the wall-clock
// time and gives the earlier offset for a time that occurs twice.
bool OffsetFromQt(std::int64_t utcSeconds, int* offset) {
  const QDateTime local = QDateTime::fromSecsSinceEpoch(utcSeconds, Qt::UTC).toLocalTime();
  if (!local.isValid()) return false;
  *offset = int(QDateTime(local.date(), local.time(), Qt::UTC).toSecsSinceEpoch() - utcSeconds);
  return true;
}

// Offsets of whole hours that have one offset throughout, per thread. Each conversion through
// QDateTime re-reads the zone setting (tzset), which costs more than the rest of a conversion:
// a save job converts several times per item. The entries are made again when TZ changes and
// at least once a second, so a zone change on the system is followed as closely as a reader
// could notice.
class OffsetCache {
 public:
  bool Offset(std::int64_t utcSeconds, int* offset) {
    Refresh();
    const std::int64_t bucket = FloorDiv(utcSeconds, kBucketSeconds);
    Entry& entry = m_entries[std::size_t(bucket) % m_entries.size()];
    if (entry.filled && entry.bucket == bucket) {
      *offset = entry.offset;
      return true;
    }
    int first = 0;
    int last = 0;
    if (!OffsetFromQt(bucket * kBucketSeconds, &first) || !OffsetFromQt(bucket * kBucketSeconds + kBucketSeconds - 1, &last) ||
        first != last)
      return OffsetFromQt(utcSeconds, offset);  // a change of offset within the hour: not cached
    entry = {true, bucket, first};
    *offset = first;
    return true;
  }

  static std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor) {
    const std::int64_t quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
  }

 private:
  struct Entry {
    bool filled = false;
    std::int64_t bucket = 0;
    int offset = 0;
  };

  void Refresh() {
    const auto now = std::chrono::steady_clock::now();
    const char* zone = std::getenv("TZ");
    const bool sameZone = (zone != nullptr) == m_hasZone && (!zone || m_zone == zone);
    if (sameZone && now - m_made < std::chrono::seconds(1)) return;
    m_hasZone = zone != nullptr;
    m_zone = zone ? zone : "";
    m_made = now;
    m_entries = {};
  }

  std::array<Entry, 64> m_entries{};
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
  thread_local OffsetCache cache;
  int offset = 0;
  if (!cache.Offset(seconds, &offset)) return false;
  // The local wall-clock time is the UTC time moved by the offset.
  const std::int64_t local = seconds + offset;
  const std::int64_t days = OffsetCache::FloorDiv(local, kSecondsPerDay);
  const int secondOfDay = int(local - days * kSecondsPerDay);
  const QDate d = QDate::fromJulianDay(days + kJulianDayOfUnixEpoch);
  if (!d.isValid()) return false;
  const int hour = secondOfDay / 3600;
  const int minute = secondOfDay / 60 % 60;
  const int second = secondOfDay % 60;
  date.SetDateTime(d.year(), d.month(), d.day(), hour, minute, second);
  if (!date.IsValid()) return false;
  if (date.GetYear() != d.year() || date.GetMonth() != d.month() || date.GetDay() != d.day() || date.GetHour() != hour ||
      date.GetMinute() != minute || date.GetSecond() != second)
    return false;
  return d.year() > 1900;
}

}  // namespace QMFileTime
