#pragma once
// The calendar view of an appointment, meeting request or task, as the iCalendar and
// vCalendar writers need it.

#include "companions/mapi/formats/ItemContent.h"

#include <QDate>
#include <QDateTime>
#include <QStringList>
#include <optional>

namespace mapi {

struct Attendee {
  enum class Role { Required, Optional, Resource };
  enum class Response { None, Tentative, Accepted, Declined };
  Mailbox box;
  Role role = Role::Required;
  Response response = Response::None;
};

// A recurrence as held by the item's recurrence pattern.
struct Recurrence {
  enum class Frequency { Daily, Weekly, Monthly, Yearly };
  Frequency frequency = Frequency::Daily;
  int interval = 1;
  QStringList byDay;  // "MO", "TU", ... (with a position prefix for "the Nth weekday")
  int byMonthDay = 0;  // 0: none; -1: the last day
  int setPosition = 0;  // 1-4, -1 (last); 0: none
  int byMonth = 0;
  int count = 0;  // 0: no count
  QDate until;    // invalid: no end date
  // Local dates of the occurrences the organizer deleted (moved occurrences are not among them).
  QList<QDate> deletedDates;
  // An occurrence changed on its own: times are the item's local wall times (held as UTC
  // values); a subject or location only where the occurrence changes it.
  struct Modified {
    QDateTime originalStart, start, end;
    std::optional<QString> subject, location;
  };
  QList<Modified> modified;
  // The first occurrence's local wall time (held as a UTC value); invalid where the blob holds none.
  QDateTime localStart;
};

// One changed occurrence of a recurring item, as its own event: UTC instants (dates at 00:00
// for an all-day item).
struct Occurrence {
  QDateTime originalStart, start, end;
  QString summary, location;
};

// A time zone as an appointment keeps it (one year's rule of its time-zone definition): biases in
// minutes (UTC = local + bias) and the SYSTEMTIME-like changes into standard and daylight time
// (year, month, day of week, week 1-5 with 5 the last, hour, minute, ...; month 0: no change).
struct TimeZoneRule {
  QString name;  // the zone's key name where the item holds one
  std::int32_t bias = 0, standardBias = 0, daylightBias = 0;
  quint16 standard[8] = {}, daylight[8] = {};

  bool HasDaylight() const { return daylight[1] != 0 && standard[1] != 0; }
  // Seconds to add to a UTC instant for the local time.
  qint64 StandardOffset() const { return -qint64(bias + standardBias) * 60; }
  qint64 DaylightOffset() const { return -qint64(bias + daylightBias) * 60; }
  qint64 OffsetAt(const QDateTime& utc) const;
  // The local wall time (held as a UTC value) of a UTC instant, and back.
  QDateTime ToLocal(const QDateTime& utc) const { return utc.addSecs(OffsetAt(utc)); }
  QDateTime ToUtc(const QDateTime& local) const;
  // The local start of the change into standard (or daylight) time in year.
  QDateTime ChangeIn(int year, bool toDaylight) const;
  // The name calendars know the zone by: its key name, else one made of its standard offset.
  QString Id() const;
};

struct CalendarItem {
  bool isTask = false;
  QString method;  // "PUBLISH", "REQUEST", "CANCEL", "REPLY"
  QString uid;
  QString summary;
  QString location;
  QString description;
  QDateTime start;  // UTC
  QDateTime end;    // UTC; for tasks, the due time
  bool allDay = false;
  Mailbox organizer;
  QList<Attendee> attendees;
  std::optional<Recurrence> recurrence;
  // The time zone a recurring item (not an all-day one) repeats in, where the item holds one with
  // daylight time: its times are written as wall times of that zone, so that occurrences keep
  // their local time across a change to or from daylight time.
  std::optional<TimeZoneRule> zone;
  // The starts of the deleted occurrences: UTC instants, or for an all-day item dates at 00:00.
  QList<QDateTime> excluded;
  QList<Occurrence> occurrences;
  bool cancelled = false;  // a cancelled meeting or appointment
  std::optional<int> reminderMinutes;  // before the start
  int priority = 0;  // 1 high, 5 normal, 9 low; 0 unknown
  // Tasks.
  int status = 0;  // 0 not started, 1 in progress, 2 complete, 3 waiting, 4 deferred
  int percentComplete = 0;
  QDateTime completed;
  QDateTime stamp;
};

// The calendar content of an item; nullopt with *error when the item is no calendar item.
std::optional<CalendarItem> CalendarItemOf(const MapiMessage& msg, const QString& format, QString* error);

// The recurrence of an appointment recurrence pattern blob; nullopt when the blob is too short
// or holds a pattern type it does not know. The changed occurrences' 8-bit texts are read in
// codePage where the blob has no Unicode form of them; changes that cannot be read are left out.
std::optional<Recurrence> ParseRecurrencePattern(const QByteArray& blob, int codePage = 1252);

}  // namespace mapi
