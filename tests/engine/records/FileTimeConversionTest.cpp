// The cached local-time conversion against QDateTime's own, across offset changes.
#include "RecordSamples.h"
#include "engine/records/FileTimeConversion.h"

#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

constexpr std::int64_t kEpochDelta = 11644473600;

std::uint64_t FileTimeOfSeconds(std::int64_t utcSeconds) {
  return std::uint64_t(utcSeconds + kEpochDelta) * 10000000u + 1234567u;  // a fraction of a second as well
}

// The conversion as QDateTime gives it, one call per value.
bool Expected(std::int64_t utcSeconds, QDateTime* local) {
  *local = QDateTime::fromSecsSinceEpoch(utcSeconds, Qt::UTC).toLocalTime();
  return local->isValid() && local->date().year() > 1900 && local->date().year() <= 9999;
}

// Instants either side of every offset change from 1890 to 2045, and a sweep at an odd step.
QList<std::int64_t> InstantsFor(const QByteArray& zone) {
  QList<std::int64_t> out;
  const QTimeZone tz(zone);
  QDateTime from(QDate(1890, 1, 1), QTime(0, 0), Qt::UTC);
  const QDateTime until(QDate(2045, 1, 1), QTime(0, 0), Qt::UTC);
  while (true) {
    const QTimeZone::OffsetData next = tz.nextTransition(from);
    if (!next.atUtc.isValid() || next.atUtc >= until) break;
    const std::int64_t t = next.atUtc.toSecsSinceEpoch();
    for (std::int64_t d : {-3601, -1, 0, 1, 1799, 3599, 3600}) out << t + d;
    from = next.atUtc;
  }
  for (std::int64_t t = -2200000000LL; t < 2400000000LL; t += 97 * 3600 + 1307) out << t;
  for (int year : {1601, 1899, 1901, 2100, 9999, 10000}) out << QDateTime(QDate(year, 6, 30), QTime(23, 59, 59), Qt::UTC).toSecsSinceEpoch();
  return out;
}

TEST(FileTimeConversion, MatchesQDateTimeInEveryZoneAcrossOffsetChanges) {
  // Half-hour and quarter-hour zones change their offset off the full UTC hour; Lord Howe moves
  // by half an hour only.
  for (const char* zone : {"Europe/Berlin", "America/New_York", "America/St_Johns", "Australia/Lord_Howe",
                           "Pacific/Chatham", "Asia/Kolkata", "UTC"}) {
    samples::ScopedTimeZone scoped(zone);
    int checked = 0;
    for (std::int64_t t : InstantsFor(zone)) {
      QDateTime local;
      const bool expectedOk = Expected(t, &local);
      OleDateTime date;
      const bool ok = QMFileTime::ToLocalOleDate(FileTimeOfSeconds(t), date);
      ASSERT_EQ(ok, expectedOk) << zone << " at " << t;
      if (!ok) continue;
      ASSERT_EQ(QDateTime(QDate(date.GetYear(), date.GetMonth(), date.GetDay()),
                          QTime(date.GetHour(), date.GetMinute(), date.GetSecond())),
                QDateTime(local.date(), local.time()))
          << zone << " at " << t << " got " << date.Format(QStringLiteral("%Y-%m-%d %H:%M:%S")).toStdString() << " want " << local.toString(Qt::ISODate).toStdString();
      ++checked;
    }
    EXPECT_GT(checked, 10000) << zone;
  }
}

TEST(FileTimeConversion, FollowsAChangeOfZoneAtOnce) {
  const std::int64_t noon = QDateTime(QDate(2025, 6, 15), QTime(12, 0), Qt::UTC).toSecsSinceEpoch();
  for (const auto& [zone, hour] : {std::pair{"Europe/Berlin", 14}, std::pair{"America/New_York", 8}, std::pair{"UTC", 12}}) {
    samples::ScopedTimeZone scoped(zone);
    OleDateTime date;
    ASSERT_TRUE(QMFileTime::ToLocalOleDate(FileTimeOfSeconds(noon), date));
    EXPECT_EQ(date.GetHour(), hour) << zone;
  }
}

TEST(FileTimeConversion, RejectsWhatWindowsRejects) {
  OleDateTime date;
  EXPECT_FALSE(QMFileTime::ToLocalOleDate(0xFFFFFFFFFFFFFFFFULL, date));
  EXPECT_FALSE(date.IsValid());
  EXPECT_FALSE(QMFileTime::ToLocalOleDate(0x7FFFFFFFFFFFFFFFULL, date));  // after year 9999
}

}  // namespace
