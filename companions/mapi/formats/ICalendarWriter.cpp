#include "companions/mapi/formats/ICalendarWriter.h"

#include "companions/mapi/formats/CalendarContent.h"
#include "companions/mapi/formats/DirectoryText.h"

#include <QUuid>

#include <libical/ical.h>

#include <algorithm>
#include <cstdlib>

namespace mapi {

namespace {

// libical holds no time past the year 3000 (it writes a null time no reader takes): such a time
// is left out. A far appointment keeps its other lines (beside a METHOD an event needs no
// DTSTART), a series ending past it repeats for as long as the format holds.
constexpr int kLastYear = 3000;
bool Holdable(const QDateTime& when) { return when.isValid() && when.toUTC().date().year() <= kLastYear; }

icaltimetype WallTime(const QDateTime& when) {
  icaltimetype t = icaltime_null_time();
  t.year = when.date().year();
  t.month = when.date().month();
  t.day = when.date().day();
  t.hour = when.time().hour();
  t.minute = when.time().minute();
  t.second = when.time().second();
  return t;
}

icaltimetype IcalTime(const QDateTime& when, bool dateOnly) {
  if (dateOnly) {
    icaltimetype t = icaltime_null_date();
    const QDate d = when.date();
    t.year = d.year();
    t.month = d.month();
    t.day = d.day();
    return t;
  }
  return icaltime_from_timet_with_zone(static_cast<time_t>(ClockSecondsSinceEpoch(when)), 0, icaltimezone_get_utc_timezone());
}

// A time of the item: a wall time of its own zone where it repeats in one, else a UTC instant
// (or a date).
icalproperty* TimeProperty(icalproperty* (*make)(icaltimetype), const QDateTime& when, const CalendarItem& item) {
  if (!item.zone || item.allDay) return make(IcalTime(when, item.allDay));
  icalproperty* property = make(WallTime(item.zone->ToLocal(when)));
  icalproperty_add_parameter(property, icalparameter_new_tzid(item.zone->Id().toUtf8().constData()));
  return property;
}

// Adds the time's line where the format can hold the time.
void AddTime(icalcomponent* c, icalproperty* (*make)(icaltimetype), const QDateTime& when, const CalendarItem& item) {
  if (Holdable(when)) icalcomponent_add_property(c, TimeProperty(make, when, item));
}

void AddUtcTime(icalcomponent* c, icalproperty* (*make)(icaltimetype), const QDateTime& when) {
  if (Holdable(when)) icalcomponent_add_property(c, make(IcalTime(when, false)));
}

// The zone's definition: its standard time and, where it has one, its daylight time, each from
// the yearly change into it.
icalcomponent* ZoneComponent(const TimeZoneRule& zone) {
  static const char* kDays[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
  icalcomponent* definition = icalcomponent_new(ICAL_VTIMEZONE_COMPONENT);
  icalcomponent_add_property(definition, icalproperty_new_tzid(zone.Id().toUtf8().constData()));
  const auto add = [&](icalcomponent_kind kind, const quint16* change, qint64 from, qint64 to) {
    icalcomponent* part = icalcomponent_new(kind);
    icaltimetype onset = icaltime_null_time();
    onset.year = 1601;
    onset.month = onset.day = 1;
    if (change) {
      onset.hour = std::min<int>(change[4], 23);
      onset.minute = std::min<int>(change[5], 59);
    }
    icalcomponent_add_property(part, icalproperty_new_dtstart(onset));
    icalcomponent_add_property(part, icalproperty_new_tzoffsetfrom(int(from)));
    icalcomponent_add_property(part, icalproperty_new_tzoffsetto(int(to)));
    if (change) {
      QByteArray rule = "FREQ=YEARLY;BYMONTH=" + QByteArray::number(change[1]);
      if (change[0] != 0) rule += ";BYMONTHDAY=" + QByteArray::number(change[3]);
      else rule += ";BYDAY=" + (change[3] >= 5 ? QByteArray("-1") : QByteArray::number(std::max<int>(change[3], 1))) + kDays[change[2] % 7];
      icalcomponent_add_property(part, icalproperty_new_rrule(icalrecurrencetype_from_string(rule.constData())));
    }
    icalcomponent_add_component(definition, part);
  };
  if (!zone.HasDaylight()) {
    add(ICAL_XSTANDARD_COMPONENT, nullptr, zone.StandardOffset(), zone.StandardOffset());
  } else {
    add(ICAL_XSTANDARD_COMPONENT, zone.standard, zone.DaylightOffset(), zone.StandardOffset());
    add(ICAL_XDAYLIGHT_COMPONENT, zone.daylight, zone.StandardOffset(), zone.DaylightOffset());
  }
  return definition;
}

// libical escapes line breaks, "\\", ";" and "," of a text value but writes other controls as they
// are, and a NUL would cut the value short: those go first.
QByteArray Text(const QString& text) { return LineFormatText(text).toUtf8(); }

void AddText(icalcomponent* component, icalproperty* (*make)(const char*), const QString& text) {
  if (!text.isEmpty()) icalcomponent_add_property(component, make(Text(text).constData()));
}

// The address was checked as one when the item was read (an address that is none is left out).
// A person named by an address (as Outlook names an outlook.com account) is that address, as in
// a mail's headers. One known by name alone keeps the name (CN) beside an id made from it: a
// calendar address must be a URI, and readers (libical, vobject, mail programs' calendars) show a
// urn:uuid person by the name, where any address, however reserved, would be shown as one.
QByteArray CalendarAddress(const Mailbox& box) {
  if (!box.address.isEmpty()) return "mailto:" + box.address.toUtf8();
  const QString name = SingleLineText(box.name).trimmed();
  if (IsMailAddress(name)) return "mailto:" + name.toUtf8();
  static const QUuid kPeople(QStringLiteral("{5c1f4a6e-9d3b-4e8a-b2c7-0f6d8e1a3b54}"));
  return "urn:uuid:" + QUuid::createUuidV5(kPeople, name.toUtf8()).toByteArray(QUuid::WithoutBraces);
}

void AddName(icalproperty* person, const Mailbox& box) {
  const QString name = SingleLineText(box.name).trimmed();
  if (!name.isEmpty()) icalproperty_add_parameter(person, icalparameter_new_cn(name.toUtf8().constData()));
}

QByteArray RuleText(const Recurrence& r, const std::optional<TimeZoneRule>& zone) {
  static const char* kFrequencies[] = {"DAILY", "WEEKLY", "MONTHLY", "YEARLY"};
  QByteArray rule = QByteArray("FREQ=") + kFrequencies[int(r.frequency)];
  if (r.interval > 1) rule += ";INTERVAL=" + QByteArray::number(r.interval);
  if (!r.byDay.isEmpty()) rule += ";BYDAY=" + r.byDay.join(QLatin1Char(',')).toLatin1();
  if (r.byMonthDay != 0) rule += ";BYMONTHDAY=" + QByteArray::number(r.byMonthDay);
  if (r.byMonth != 0) rule += ";BYMONTH=" + QByteArray::number(r.byMonth);
  if (r.setPosition != 0) rule += ";BYSETPOS=" + QByteArray::number(r.setPosition);
  if (r.count > 0) rule += ";COUNT=" + QByteArray::number(r.count);
  else if (!r.until.isValid() || r.until.year() >= kLastYear) return rule;
  else if (zone)
    // The end of the last day in the item's zone, as a UTC instant (as UNTIL must be beside a
    // start with a zone).
    rule += ";UNTIL=" + zone->ToUtc(QDateTime(r.until, QTime(23, 59, 59), Qt::UTC)).toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
  else rule += ";UNTIL=" + r.until.toString(QStringLiteral("yyyyMMdd")).toLatin1() + "T235959Z";
  return rule;
}

// Whether a rule from start can repeat past the last year the format holds: it ends on no date
// or on one past it, or its count of periods (each at most as long as a month or year) reaches
// there. A damaged exclusion far past a short series is no reason to lengthen it.
bool ReachesPastTheFormat(const Recurrence& r, const QDateTime& start) {
  if (r.count <= 0) return !r.until.isValid() || r.until.year() >= kLastYear;
  static const qint64 kLongestPeriodDays[] = {1, 7, 31, 366};
  const qint64 days = qint64(r.count + 1) * r.interval * kLongestPeriodDays[int(r.frequency)];
  const QDate reach = start.date().addDays(days);
  return !reach.isValid() || reach.year() > kLastYear;
}

void AddAttendees(icalcomponent* event, const CalendarItem& item) {
  if (!item.organizer.IsEmpty()) {
    icalproperty* organizer = icalproperty_new_organizer(CalendarAddress(item.organizer).constData());
    AddName(organizer, item.organizer);
    icalcomponent_add_property(event, organizer);
  }
  for (const Attendee& a : item.attendees) {
    icalproperty* attendee = icalproperty_new_attendee(CalendarAddress(a.box).constData());
    AddName(attendee, a.box);
    icalproperty_add_parameter(attendee, icalparameter_new_role(a.role == Attendee::Role::Optional ? ICAL_ROLE_OPTPARTICIPANT
                                                                : a.role == Attendee::Role::Resource ? ICAL_ROLE_NONPARTICIPANT
                                                                                                     : ICAL_ROLE_REQPARTICIPANT));
    if (a.role == Attendee::Role::Resource) icalproperty_add_parameter(attendee, icalparameter_new_cutype(ICAL_CUTYPE_RESOURCE));
    icalproperty_add_parameter(attendee, icalparameter_new_partstat(a.response == Attendee::Response::Accepted ? ICAL_PARTSTAT_ACCEPTED
                                                                    : a.response == Attendee::Response::Declined ? ICAL_PARTSTAT_DECLINED
                                                                    : a.response == Attendee::Response::Tentative ? ICAL_PARTSTAT_TENTATIVE
                                                                                                                  : ICAL_PARTSTAT_NEEDSACTION));
    icalcomponent_add_property(event, attendee);
  }
}

icalcomponent* Component(const CalendarItem& item) {
  icalcomponent* c = icalcomponent_new(item.isTask ? ICAL_VTODO_COMPONENT : ICAL_VEVENT_COMPONENT);
  icalcomponent_add_property(c, icalproperty_new_uid(Text(item.uid).constData()));
  AddUtcTime(c, icalproperty_new_dtstamp, Holdable(item.stamp) ? item.stamp : QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
  AddText(c, icalproperty_new_summary, item.summary);
  AddText(c, icalproperty_new_location, item.location);
  AddText(c, icalproperty_new_description, item.description);
  if (item.priority > 0) icalcomponent_add_property(c, icalproperty_new_priority(item.priority));
  AddTime(c, icalproperty_new_dtstart, item.start, item);
  if (item.isTask) {
    AddUtcTime(c, icalproperty_new_due, item.end);
    icalcomponent_add_property(c, icalproperty_new_status(item.status == 2 ? ICAL_STATUS_COMPLETED
                                                          : item.status == 1 ? ICAL_STATUS_INPROCESS
                                                                              : ICAL_STATUS_NEEDSACTION));
    icalcomponent_add_property(c, icalproperty_new_percentcomplete(item.status == 2 ? 100 : item.percentComplete));
    AddUtcTime(c, icalproperty_new_completed, item.completed);
  } else {
    AddTime(c, icalproperty_new_dtend, item.end, item);
    if (item.cancelled) icalcomponent_add_property(c, icalproperty_new_status(ICAL_STATUS_CANCELLED));
    AddAttendees(c, item);
    // A rule repeats from its start: without one it places no occurrence.
    if (item.recurrence && Holdable(item.start)) {
      // A deleted or moved occurrence past the last time the format holds cannot be named: the
      // rule ends there (in place of its count or later end), so that none of them comes back.
      const auto beyond = [](const QDateTime& when) { return when.isValid() && !Holdable(when); };
      const bool cut = ReachesPastTheFormat(*item.recurrence, item.start) &&
                       (std::any_of(item.excluded.begin(), item.excluded.end(), beyond) ||
                        std::any_of(item.occurrences.begin(), item.occurrences.end(),
                                    [&](const Occurrence& o) { return beyond(o.originalStart); }));
      Recurrence repeat = *item.recurrence;
      if (cut) repeat.count = 0, repeat.until = QDate();
      QByteArray text = RuleText(repeat, item.zone);
      if (cut) text += item.allDay ? ";UNTIL=" + QByteArray::number(kLastYear) + "1231"
                                   : ";UNTIL=" + QByteArray::number(kLastYear) + "1231T235959Z";
      const icalrecurrencetype rule = icalrecurrencetype_from_string(text.constData());
      if (rule.freq != ICAL_NO_RECURRENCE) {
        icalcomponent_add_property(c, icalproperty_new_rrule(rule));
        for (const QDateTime& gone : item.excluded) AddTime(c, icalproperty_new_exdate, gone, item);
      }
    }
  }
  if (item.reminderMinutes) {
    icalcomponent* alarm = icalcomponent_new(ICAL_VALARM_COMPONENT);
    icalcomponent_add_property(alarm, icalproperty_new_action(ICAL_ACTION_DISPLAY));
    icalcomponent_add_property(alarm, icalproperty_new_description(Text(item.summary.isEmpty() ? QStringLiteral("Reminder") : item.summary).constData()));
    icaltriggertype trigger = icaltriggertype_from_int(-*item.reminderMinutes * 60);
    icalproperty* triggerProperty = icalproperty_new_trigger(trigger);
    if (item.isTask) icalproperty_add_parameter(triggerProperty, icalparameter_new_related(ICAL_RELATED_END));
    icalcomponent_add_property(alarm, triggerProperty);
    icalcomponent_add_component(c, alarm);
  }
  return c;
}

}  // namespace

bool ICalendarWriter::Write(const MapiMessage& msg, const QString& path, QString* error, bool* undated) {
  const QByteArray bytes = Format(msg, error, undated);
  return !bytes.isEmpty() && WriteWholeFile(path, bytes, error);
}

QByteArray ICalendarWriter::Format(const MapiMessage& msg, QString* error, bool* undated) {
  const std::optional<CalendarItem> item = CalendarItemOf(msg, QStringLiteral("iCalendar"), error);
  if (!item) return {};
  if (undated) *undated = !item->isTask && !Holdable(item->start);
  icalcomponent* calendar = icalcomponent_new(ICAL_VCALENDAR_COMPONENT);
  icalcomponent_add_property(calendar, icalproperty_new_prodid("-//Pelinor//Recovered items//EN"));
  icalcomponent_add_property(calendar, icalproperty_new_version("2.0"));
  icalcomponent_add_property(calendar, icalproperty_new_method(icalproperty_string_to_method(item->method.toLatin1().constData())));
  if (item->zone) icalcomponent_add_component(calendar, ZoneComponent(*item->zone));
  icalcomponent_add_component(calendar, Component(*item));
  // Each changed occurrence is an event of its own that replaces the one the rule makes at its
  // original start.
  if (item->recurrence) {
    for (const Occurrence& o : item->occurrences) {
      if (!Holdable(o.originalStart)) continue;  // the rule makes no occurrence there either
      CalendarItem changed = *item;
      changed.recurrence.reset();
      changed.excluded.clear();
      changed.start = o.start;
      changed.end = o.end;
      changed.summary = o.summary;
      changed.location = o.location;
      icalcomponent* event = Component(changed);
      icalcomponent_add_property(event, TimeProperty(icalproperty_new_recurrenceid, o.originalStart, *item));
      icalcomponent_add_component(calendar, event);
    }
  }
  char* text = icalcomponent_as_ical_string_r(calendar);
  const QByteArray bytes(text ? text : "");
  free(text);
  icalcomponent_free(calendar);
  return bytes;
}

}  // namespace mapi
