#include "tests/companions/mapi/CalendarSummary.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <libical/ical.h>

#include <cstdlib>

namespace pelinor::test {

namespace {

// A time with a zone (TZID, resolved by libical through the calendar's VTIMEZONE) is given as
// its UTC instant; a date or a floating time as it is written.
QString TimeText(icaltimetype t) {
  if (icaltime_is_null_time(t)) return QString();
  if (!icaltime_is_date(t) && t.zone && !icaltime_is_utc(t)) t = icaltime_convert_to_zone(t, icaltimezone_get_utc_timezone());
  char* text = icaltime_as_ical_string_r(t);
  const QString out = QString::fromUtf8(text);
  free(text);
  return out;
}

QString Parameter(icalproperty* property, icalparameter_kind kind) {
  icalparameter* parameter = icalproperty_get_first_parameter(property, kind);
  if (!parameter) return QString();
  char* text = icalparameter_as_ical_string_r(parameter);
  QString out = QString::fromUtf8(text).section(QLatin1Char('='), 1);
  free(text);
  return out;
}

QString CommonName(icalproperty* property) {
  icalparameter* parameter = icalproperty_get_first_parameter(property, ICAL_CN_PARAMETER);
  return parameter ? QString::fromUtf8(icalparameter_get_cn(parameter)) : QString();
}

}  // namespace

QJsonObject SummarizeICalendar(const QString& path, QString* error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    if (error) *error = "cannot open " + path;
    return {};
  }
  const QByteArray bytes = file.readAll();
  icalcomponent* calendar = icalparser_parse_string(bytes.constData());
  if (!calendar || icalcomponent_isa(calendar) != ICAL_VCALENDAR_COMPONENT) {
    if (calendar) icalcomponent_free(calendar);
    if (error) *error = "libical found no calendar in " + path;
    return {};
  }
  QJsonObject out;
  if (icalproperty* xlic = icalcomponent_get_first_property(calendar, ICAL_XLICERROR_PROPERTY)) {
    if (error) *error = QString::fromUtf8(icalproperty_get_xlicerror(xlic));
    icalcomponent_free(calendar);
    return {};
  }
  out["method"] = QString::fromUtf8(icalproperty_method_to_string(icalcomponent_get_method(calendar)));
  out["items"] = icalcomponent_count_components(calendar, ICAL_VEVENT_COMPONENT) +
                 icalcomponent_count_components(calendar, ICAL_VTODO_COMPONENT);
  icalcomponent* item = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
  out["kind"] = "VEVENT";
  if (!item) {
    item = icalcomponent_get_first_component(calendar, ICAL_VTODO_COMPONENT);
    out["kind"] = "VTODO";
  }
  if (!item) {
    icalcomponent_free(calendar);
    if (error) *error = "no event or task in " + path;
    return {};
  }
  for (icalproperty* p = icalcomponent_get_first_property(item, ICAL_XLICERROR_PROPERTY); p;
       p = icalcomponent_get_next_property(item, ICAL_XLICERROR_PROPERTY)) {
    if (error) *error = QString::fromUtf8(icalproperty_get_xlicerror(p));
    icalcomponent_free(calendar);
    return {};
  }
  const auto text = [](const char* value) { return value ? QString::fromUtf8(value) : QString(); };
  out["uid"] = text(icalcomponent_get_uid(item));
  out["summary"] = text(icalcomponent_get_summary(item));
  out["location"] = text(icalcomponent_get_location(item));
  out["description"] = text(icalcomponent_get_description(item));
  const icaltimetype start = icalcomponent_get_dtstart(item);
  out["dtstart"] = TimeText(start);
  out["all_day"] = !icaltime_is_null_time(start) && icaltime_is_date(start) != 0;
  out["dtend"] = TimeText(icalcomponent_get_dtend(item));
  out["due"] = TimeText(icalcomponent_get_due(item));
  if (icalproperty* rrule = icalcomponent_get_first_property(item, ICAL_RRULE_PROPERTY)) {
    icalrecurrencetype recurrence = icalproperty_get_rrule(rrule);
    char* rule = icalrecurrencetype_as_string_r(&recurrence);
    out["rrule"] = QString::fromUtf8(rule);
    free(rule);
  }
  if (icalproperty* organizer = icalcomponent_get_first_property(item, ICAL_ORGANIZER_PROPERTY)) {
    out["organizer"] = text(icalproperty_get_organizer(organizer));
    out["organizer_cn"] = CommonName(organizer);
  }
  QJsonArray attendees;
  for (icalproperty* a = icalcomponent_get_first_property(item, ICAL_ATTENDEE_PROPERTY); a;
       a = icalcomponent_get_next_property(item, ICAL_ATTENDEE_PROPERTY)) {
    attendees.append(QJsonObject{{"value", text(icalproperty_get_attendee(a))},
                                 {"cn", CommonName(a)},
                                 {"role", Parameter(a, ICAL_ROLE_PARAMETER)},
                                 {"partstat", Parameter(a, ICAL_PARTSTAT_PARAMETER)}});
  }
  out["attendees"] = attendees;
  if (icalcomponent* alarm = icalcomponent_get_first_component(item, ICAL_VALARM_COMPONENT)) {
    if (icalproperty* trigger = icalcomponent_get_first_property(alarm, ICAL_TRIGGER_PROPERTY))
      out["trigger_minutes"] = icaldurationtype_as_int(icalproperty_get_trigger(trigger).duration) / 60;
  }
  if (icalproperty* status = icalcomponent_get_first_property(item, ICAL_STATUS_PROPERTY))
    out["status"] = text(icalproperty_status_to_string(icalproperty_get_status(status)));
  if (icalproperty* percent = icalcomponent_get_first_property(item, ICAL_PERCENTCOMPLETE_PROPERTY))
    out["percent"] = icalproperty_get_percentcomplete(percent);
  icalcomponent_free(calendar);
  return out;
}

QList<QJsonObject> SummarizeVObjectFiles(const QStringList& paths, QString* error) {
  if (paths.isEmpty()) return {};
  QProcess process;
  // Debian's python3-vobject is installed for the system interpreter.
  process.start(QStringLiteral("/usr/bin/python3"),
                QStringList{QStringLiteral(PELINOR_SOURCE_DIR "/tests/companions/mapi/vobject_summary.py")} + paths);
  if (!process.waitForFinished(120000) || process.exitCode() != 0) {
    if (error) *error = "vobject_summary.py failed: " + QString::fromUtf8(process.readAllStandardError());
    return {};
  }
  QList<QJsonObject> out;
  for (const QJsonValue& value : QJsonDocument::fromJson(process.readAllStandardOutput()).array()) out << value.toObject();
  return out;
}

QStringList ICalendarOccurrences(const QString& path, const QString& zone, QString* error) {
  QProcess process;
  process.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral(PELINOR_SOURCE_DIR "/tests/companions/mapi/ical_occurrences.py"), path, zone});
  if (!process.waitForFinished(120000) || process.exitCode() != 0) {
    if (error) *error = "ical_occurrences.py failed: " + QString::fromUtf8(process.readAllStandardError());
    return {};
  }
  QStringList out;
  for (const QJsonValue& value : QJsonDocument::fromJson(process.readAllStandardOutput()).array()) out << value.toString();
  return out;
}

}  // namespace pelinor::test
