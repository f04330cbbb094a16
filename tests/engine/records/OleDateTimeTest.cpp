/*
 * Checks OleDateTime, a day count from 1899-12-30 whose fraction is the time of day. It is
 * compared against calendar fields, QDateTime, its status values, strftime-style formatting and
 * its ordering. Each round-trip case is built from fields, checked by day count, rebuilt from that
 * count, and converted through QDateTime back to an equal value.
 */
#include <gtest/gtest.h>

#include "platform/OleDateTime.h"

namespace {

struct DayCase {
  int year, month, day, hour, minute, second;
  double days;
};

TEST(OleDateTime, DayCountRoundTripsThroughCalendarFields) {
  // 1900-01-01 is 2.0 because the count starts two days earlier, and 45823.5 adds half a day for
  // noon. -1.25 is day -1 plus a quarter day forward, so it is 06:00 on 1899-12-29.
  const DayCase cases[] = {
      {1899, 12, 30, 0, 0, 0, 0.0},
      {1900, 1, 1, 0, 0, 0, 2.0},
      {2025, 6, 15, 12, 0, 0, 45823.5},
      {1899, 12, 29, 6, 0, 0, -1.25},  // before the base the time is a positive fraction
      {100, 1, 1, 0, 0, 0, -657434.0},
      {9999, 12, 31, 23, 59, 59, 2958465.999988426},
  };
  for (const DayCase& c : cases) {
    SCOPED_TRACE(c.days);
    const OleDateTime made(c.year, c.month, c.day, c.hour, c.minute, c.second);
    ASSERT_EQ(made.GetStatus(), OleDateTime::valid);
    EXPECT_NEAR(made.GetDays(), c.days, 1e-9);
    const OleDateTime read(c.days);
    EXPECT_EQ(read.GetYear(), c.year);
    EXPECT_EQ(read.GetMonth(), c.month);
    EXPECT_EQ(read.GetDay(), c.day);
    EXPECT_EQ(read.GetHour(), c.hour);
    EXPECT_EQ(read.GetMinute(), c.minute);
    EXPECT_EQ(read.GetSecond(), c.second);
    const QDateTime dt = read.ToDateTime();
    EXPECT_EQ(dt.date(), QDate(c.year, c.month, c.day));
    EXPECT_EQ(OleDateTime(dt), made);
  }
}

// Years 99 and 10000, 2025-02-29, hour 24 and 2958466.0 (one day past 9999-12-31) are all invalid.
// A default value is null, with year -1, empty text and an invalid QDateTime.
TEST(OleDateTime, StatusOfNullAndOutOfRangeDates) {
  EXPECT_EQ(OleDateTime().GetStatus(), OleDateTime::null);
  EXPECT_EQ(OleDateTime(99, 12, 31, 0, 0, 0).GetStatus(), OleDateTime::invalid);
  EXPECT_EQ(OleDateTime(10000, 1, 1, 0, 0, 0).GetStatus(), OleDateTime::invalid);
  EXPECT_EQ(OleDateTime(2025, 2, 29, 0, 0, 0).GetStatus(), OleDateTime::invalid);
  EXPECT_EQ(OleDateTime(2025, 1, 1, 24, 0, 0).GetStatus(), OleDateTime::invalid);
  EXPECT_EQ(OleDateTime(2958466.0).GetStatus(), OleDateTime::invalid);
  EXPECT_EQ(OleDateTime(QDateTime()).GetStatus(), OleDateTime::invalid);
  EXPECT_EQ(OleDateTime().GetYear(), -1);
  EXPECT_TRUE(OleDateTime().Format(QStringLiteral("%Y")).isEmpty());
  EXPECT_FALSE(OleDateTime().ToDateTime().isValid());
}

TEST(OleDateTime, FormatsStrftimePatternsInEnglish) {
  const OleDateTime noon(2025, 6, 15, 12, 5, 9);   // a Sunday
  const OleDateTime night(2024, 2, 29, 0, 30, 0);  // a Thursday
  const struct {
    const OleDateTime& date;
    const char* pattern;
    const char* text;
  } cases[] = {
      {noon, "%a %m/%d/%Y %I:%M %p", "Sun 06/15/2025 12:05 PM"},
      {night, "%a %m/%d/%Y %I:%M %p", "Thu 02/29/2024 12:30 AM"},
      {noon, "%A, %B %d, %Y", "Sunday, June 15, 2025"},
      {night, "%A, %B %d, %y", "Thursday, February 29, 24"},
      {noon, "%d-%m-%y", "15-06-25"},
      {noon, "%m%d%Y%H%M%S", "06152025120509"},
      {night, "%#d/%#m %H:%M:%S", "29/2 00:30:00"},
      {night, "%j %b %w 100%%", "060 Feb 4 100%"},
      {noon, "%q stays", "%q stays"},
  };
  // An unknown specifier such as %q passes through unchanged, %#d and %#m drop the leading zero,
  // and %% gives one percent sign.
  for (const auto& c : cases) EXPECT_EQ(c.date.Format(QString::fromLatin1(c.pattern)), QLatin1String(c.text));
}

// Below zero, numeric order and time order split: -1.75 is 18:00 on the same day as -1.25, so it
// must compare later although it is the smaller number.
TEST(OleDateTime, OrdersNegativeDayCountsByInstant) {
  const OleDateTime morning(-1.25);  // 1899-12-29 06:00
  const OleDateTime evening(-1.75);  // 1899-12-29 18:00
  const OleDateTime dayBefore(-2.0);
  EXPECT_TRUE(morning < evening);
  EXPECT_TRUE(dayBefore < morning);
  EXPECT_TRUE(evening < OleDateTime(0.0));
  EXPECT_FALSE(evening < morning);
}

}  // namespace
