#pragma once
// A calendar date and time kept as the number of days since 1899-12-30 00:00 (the fraction
// is the time of day), with a valid / invalid / null status. Carries no time zone: it holds
// whatever wall-clock time it was made from (usually local time).

#include <QDateTime>
#include <QString>

class OleDateTime {
public:
  enum DateTimeStatus { valid = 0, invalid = 1, null = 2 };

  // A null date.
  OleDateTime() = default;
  // A valid date from its day count; invalid when outside the years 100 to 9999.
  explicit OleDateTime(double days);
  // From a wall-clock date and time; invalid when a part is out of range.
  OleDateTime(int year, int month, int day, int hour, int minute, int second);
  // From the date and time fields of dt (its time zone is not applied); invalid for an
  // invalid QDateTime. Milliseconds are dropped.
  explicit OleDateTime(const QDateTime& dt);

  static OleDateTime CurrentTime();  // local time, to the second

  DateTimeStatus GetStatus() const { return m_status; }
  void SetStatus(DateTimeStatus status) { m_status = status; }
  bool IsValid() const { return m_status == valid; }
  double GetDays() const { return m_dt; }

  int SetDateTime(int year, int month, int day, int hour, int minute, int second);  // 0 when valid
  int SetDate(int year, int month, int day) { return SetDateTime(year, month, day, 0, 0, 0); }

  // Calendar fields, rounded to the nearest second; -1 when not valid.
  int GetYear() const;
  int GetMonth() const;
  int GetDay() const;
  int GetHour() const;
  int GetMinute() const;
  int GetSecond() const;
  // The six fields above from one calendar conversion; false (fields untouched) when not valid.
  bool GetFields(int& year, int& month, int& day, int& hour, int& minute, int& second) const;
  int GetDayOfWeek() const;  // 1 = Sunday .. 7 = Saturday
  int GetDayOfYear() const;  // 1 .. 366

  // The wall-clock date and time with the given time spec (local time by default); an
  // invalid QDateTime when not valid.
  QDateTime ToDateTime(Qt::TimeSpec spec = Qt::LocalTime) const;
  QDate ToDate() const;

  // strftime-style formatting with English names regardless of the process locale:
  // %a %A %b %B %c %d %H %I %j %m %M %p %S %U %w %x %X %y %Y %z %Z %%; the '#' flag
  // (%#d) drops leading zeros. Empty text when not valid.
  QString Format(const QString& pattern) const;

  bool operator==(const OleDateTime& other) const;
  bool operator!=(const OleDateTime& other) const { return !(*this == other); }
  bool operator<(const OleDateTime& other) const;
  bool operator>(const OleDateTime& other) const { return other < *this; }
  bool operator<=(const OleDateTime& other) const { return !(other < *this); }
  bool operator>=(const OleDateTime& other) const { return !(*this < other); }

private:
  struct Fields {
    int year, month, day, hour, minute, second, dayOfWeek, dayOfYear;
  };
  bool Split(Fields& f) const;

  double m_dt = 0.0;
  DateTimeStatus m_status = null;
};
