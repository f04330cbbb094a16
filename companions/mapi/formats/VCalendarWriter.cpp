#include "companions/mapi/formats/VCalendarWriter.h"

#include "companions/mapi/formats/CalendarContent.h"
#include "companions/mapi/formats/DirectoryText.h"

#include <algorithm>

namespace mapi {

namespace {

QString When(const QDateTime& when, bool dateOnly) {
  // vCalendar 1.0 has no date-only values: a whole day runs from midnight to midnight.
  return dateOnly ? when.date().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("T000000")
                  : when.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

// A time of the item: a local time (no "Z") where it repeats in a zone of its own, which the
// calendar's TZ and DAYLIGHT lines describe, so that its rule repeats on local times.
QString ItemTime(const QDateTime& when, const CalendarItem& item) {
  if (!item.zone || item.allDay) return When(when, item.allDay);
  return item.zone->ToLocal(when).toString(QStringLiteral("yyyyMMdd'T'HHmmss"));
}

QString OffsetText(qint64 seconds, bool withMinutes) {
  const qint64 minutes = qAbs(seconds) / 60;
  QString text = (seconds < 0 ? QStringLiteral("-") : QStringLiteral("+")) + QStringLiteral("%1").arg(minutes / 60, 2, 10, QLatin1Char('0'));
  if (withMinutes || minutes % 60) text += QStringLiteral(":%1").arg(minutes % 60, 2, 10, QLatin1Char('0'));
  return text;
}

// TZ gives the standard offset; DAYLIGHT one line per year the series reaches, with the UTC
// instants daylight time begins and ends.
QByteArray ZoneLines(const CalendarItem& item) {
  const TimeZoneRule& zone = *item.zone;
  QByteArray out = ContentLine("TZ", OffsetText(zone.StandardOffset(), true));
  if (!zone.HasDaylight()) return out + ContentLine("DAYLIGHT", QStringLiteral("FALSE"));
  const int startYear = zone.ToLocal(item.start).date().year();
  // South of the equator daylight time runs into the next year: the one begun the year before
  // may hold the start.
  const int first = zone.ChangeIn(startYear, false) < zone.ChangeIn(startYear, true) ? startYear - 1 : startYear;
  int last = startYear;
  if (item.recurrence->until.isValid()) last = item.recurrence->until.year();
  for (const QDateTime& when : item.excluded) last = std::max(last, when.date().year());
  for (const Occurrence& o : item.occurrences) last = std::max({last, o.start.date().year(), o.originalStart.date().year()});
  // A series of so many occurrences spans about this many years; one without an end, the next 20.
  const Recurrence& r = *item.recurrence;
  static constexpr int kDaysPer[] = {1, 7, 30, 365};
  if (r.count > 0)
    last = int(std::max<qint64>(last, std::min<qint64>(first + 50, first + qint64(r.count) * r.interval * kDaysPer[int(r.frequency)] / 365 + 1)));
  else if (!r.until.isValid()) last = std::max(last, first + 20);
  last = std::min(last, first + 50);
  for (int year = first; year <= last; ++year) {
    const QDateTime begins = zone.ChangeIn(year, true).addSecs(-zone.StandardOffset());
    // South of the equator daylight time runs into the next year.
    QDateTime ends = zone.ChangeIn(year, false).addSecs(-zone.DaylightOffset());
    if (ends.isValid() && ends < begins) ends = zone.ChangeIn(year + 1, false).addSecs(-zone.DaylightOffset());
    if (!begins.isValid() || !ends.isValid()) continue;
    out += ContentLine("DAYLIGHT", QStringLiteral("TRUE;") + OffsetText(zone.DaylightOffset(), false) + QLatin1Char(';') +
                                       When(begins, false) + QLatin1Char(';') + When(ends, false) + QStringLiteral(";;"));
  }
  return out;
}

// The vCalendar 1.0 rule grammar: "D1", "W2 MO WE", "MD1 15", "MP1 2+ TU", "YM1 3", then the
// end as "#count" or an until time ("#0" repeats for ever).
QString RuleText(const Recurrence& r, const std::optional<TimeZoneRule>& zone) {
  QString rule;
  const QString interval = QString::number(r.interval);
  switch (r.frequency) {
    case Recurrence::Frequency::Daily:
      rule = QStringLiteral("D") + interval;
      break;
    case Recurrence::Frequency::Weekly:
      rule = QStringLiteral("W") + interval + (r.byDay.isEmpty() ? QString() : QLatin1Char(' ') + r.byDay.join(QLatin1Char(' ')));
      break;
    case Recurrence::Frequency::Monthly:
    case Recurrence::Frequency::Yearly: {
      const bool yearly = r.frequency == Recurrence::Frequency::Yearly;
      if (r.setPosition != 0) {
        const QString position = r.setPosition < 0 ? QStringLiteral("1-") : QString::number(r.setPosition) + QLatin1Char('+');
        rule = QStringLiteral("MP") + QString::number(yearly ? r.interval * 12 : r.interval) + QLatin1Char(' ') + position +
               QLatin1Char(' ') + r.byDay.join(QLatin1Char(' '));
      } else if (yearly) {
        rule = QStringLiteral("YM") + interval + (r.byMonth ? QLatin1Char(' ') + QString::number(r.byMonth) : QString());
      } else {
        rule = QStringLiteral("MD") + interval +
               (r.byMonthDay < 0 ? QStringLiteral(" LD") : r.byMonthDay > 0 ? QLatin1Char(' ') + QString::number(r.byMonthDay) : QString());
      }
      break;
    }
  }
  if (r.count > 0) return rule + QStringLiteral(" #") + QString::number(r.count);
  if (r.until.isValid() && zone) return rule + QLatin1Char(' ') + r.until.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("T235959");
  if (r.until.isValid()) return rule + QLatin1Char(' ') + r.until.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("T235959Z");
  return rule + QStringLiteral(" #0");
}

// The address was checked as one when the item was read; the name is kept on one line.
QString AttendeeValue(const Mailbox& box) {
  const QString name = SingleLineText(box.name).trimmed();
  return box.address.isEmpty() ? name : name.isEmpty() ? box.address : name + QStringLiteral(" <") + box.address + QLatin1Char('>');
}

}  // namespace

bool VCalendarWriter::Write(const MapiMessage& msg, const QString& path, QString* error, bool* undated) {
  const std::optional<CalendarItem> found = CalendarItemOf(msg, QStringLiteral("vCalendar"), error);
  if (!found) return false;
  const CalendarItem& item = *found;
  if (undated) *undated = !item.isTask && !item.start.isValid();
  QByteArray out = "BEGIN:VCALENDAR\r\nPRODID:-//Pelinor//Recovered items//EN\r\nVERSION:1.0\r\n";
  if (item.zone && item.recurrence && !item.allDay && item.start.isValid()) out += ZoneLines(item);
  out += item.isTask ? "BEGIN:VTODO\r\n" : "BEGIN:VEVENT\r\n";
  out += VCalendarTextLine("UID", item.uid);
  out += ContentLine("DCREATED", When(item.stamp, false));
  if (item.start.isValid()) out += ContentLine("DTSTART", ItemTime(item.start, item));
  if (item.isTask) {
    if (item.end.isValid()) out += ContentLine("DUE", When(item.end, false));
    out += ContentLine("STATUS", item.status == 2 ? QStringLiteral("COMPLETED") : QStringLiteral("NEEDS ACTION"));
    if (item.completed.isValid()) out += ContentLine("COMPLETED", When(item.completed, false));
  } else {
    if (item.end.isValid()) out += ContentLine("DTEND", ItemTime(item.end, item));
    if (!item.organizer.IsEmpty()) out += VCalendarLine("ATTENDEE;ROLE=ORGANIZER;STATUS=CONFIRMED", AttendeeValue(item.organizer));
    for (const Attendee& a : item.attendees) {
      const QByteArray expect = a.role == Attendee::Role::Optional ? "REQUEST" : a.role == Attendee::Role::Resource ? "FYI" : "REQUIRE";
      const QByteArray status = a.response == Attendee::Response::Accepted    ? "ACCEPTED"
                                : a.response == Attendee::Response::Declined  ? "DECLINED"
                                : a.response == Attendee::Response::Tentative ? "TENTATIVE"
                                                                              : "NEEDS ACTION";
      out += VCalendarLine("ATTENDEE;ROLE=ATTENDEE;EXPECT=" + expect + ";STATUS=" + status, AttendeeValue(a.box));
    }
    if (item.recurrence) {
      out += ContentLine("RRULE", RuleText(*item.recurrence, item.zone));
      // vCalendar has no overriding occurrence: a changed one is left out of the series and
      // written as an event of its own below.
      QStringList gone;
      for (const QDateTime& when : item.excluded) gone << ItemTime(when, item);
      for (const Occurrence& o : item.occurrences) gone << ItemTime(o.originalStart, item);
      // One line each: readers (vobject) take only the first of a ";" list.
      for (const QString& when : gone) out += ContentLine("EXDATE", when);
    }
  }
  if (!item.summary.isEmpty()) out += VCalendarTextLine("SUMMARY", item.summary);
  if (!item.location.isEmpty()) out += VCalendarTextLine("LOCATION", item.location);
  if (!item.description.isEmpty()) out += VCalendarTextLine("DESCRIPTION", item.description);
  if (item.priority > 0) out += ContentLine("PRIORITY", QString::number(item.priority));
  const QDateTime alarmBase = item.isTask ? item.end : item.start;
  if (item.reminderMinutes && alarmBase.isValid())
    out += ContentLine("AALARM", When(alarmBase.addSecs(-qint64(*item.reminderMinutes) * 60), false) + QStringLiteral(";;0;"));
  out += item.isTask ? "END:VTODO\r\n" : "END:VEVENT\r\n";
  if (item.recurrence) {
    for (const Occurrence& o : item.occurrences) {
      out += "BEGIN:VEVENT\r\n";
      out += VCalendarTextLine("UID", item.uid + QLatin1Char('-') + When(o.originalStart, item.allDay));
      out += ContentLine("DCREATED", When(item.stamp, false));
      out += ContentLine("DTSTART", ItemTime(o.start, item));
      out += ContentLine("DTEND", ItemTime(o.end, item));
      if (!o.summary.isEmpty()) out += VCalendarTextLine("SUMMARY", o.summary);
      if (!o.location.isEmpty()) out += VCalendarTextLine("LOCATION", o.location);
      if (!item.description.isEmpty()) out += VCalendarTextLine("DESCRIPTION", item.description);
      out += "END:VEVENT\r\n";
    }
  }
  out += "END:VCALENDAR\r\n";
  return WriteWholeFile(path, out, error);
}

}  // namespace mapi
