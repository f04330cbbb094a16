#pragma once
// Content lines of the vCard and vCalendar text formats.

#include <QByteArray>
#include <QString>

namespace mapi {

// A text value as the line-based formats take it: CR-LF and CR as LF, NUL and other controls
// but tab dropped (the format's own escaping then writes the line breaks).
QString LineFormatText(const QString& text);
// A value that is one line by nature (a person's name): line breaks and tabs as blanks, other
// controls dropped.
QString SingleLineText(const QString& text);
// Escapes a vCard 3.0 text value: "\", ",", ";" and line ends.
QString EscapeVCardText(const QString& text);
// "NAME:value" (or "NAME;PARAMS:value") folded at 75 octets with CR-LF and a space, never
// inside a UTF-8 sequence; ends with CR-LF.
QByteArray ContentLine(const QByteArray& nameAndParams, const QString& value);
// A vCalendar 1.0 text property, controls but line breaks and tabs dropped, "\", ";" and ","
// escaped: as it is when plain ASCII on one line, else quoted-printable UTF-8 with soft line
// breaks.
QByteArray VCalendarTextLine(const QByteArray& name, const QString& value);
// A vCalendar 1.0 property whose value is no text (a person, "Name <address>"): taken as it
// is, no character escaped, in the same encoding as VCalendarTextLine.
QByteArray VCalendarLine(const QByteArray& name, const QString& value);

}  // namespace mapi
