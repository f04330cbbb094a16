#pragma once
// Reads written calendar and contact files back with independent readers: libical's parser for
// iCalendar and python3-vobject for vCard and vCalendar.

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace pelinor::test {

// The first VEVENT or VTODO of an iCalendar file as libical parses it: "kind", "method",
// "summary", "location", "description", "dtstart", "dtend", "due", "all_day", "rrule",
// "organizer", "attendees" ([{value, cn, role, partstat}]), "trigger_minutes", "status",
// "percent"; "items" counts the calendar's events and tasks. Empty with *error when libical finds no calendar or reports an error property.
QJsonObject SummarizeICalendar(const QString& path, QString* error);

// The summaries (see vobject_summary.py) of vCard and vCalendar files, in order, from one run.
QList<QJsonObject> SummarizeVObjectFiles(const QStringList& paths, QString* error);

// The starts of the occurrences of an iCalendar file's recurring event as python-icalendar reads
// it and dateutil expands its rule (exclusions out, moved occurrences in), as wall times
// "YYYY-MM-DD HH:MM" of the IANA zone given; empty with *error when the reader fails.
QStringList ICalendarOccurrences(const QString& path, const QString& zone, QString* error);

}  // namespace pelinor::test
