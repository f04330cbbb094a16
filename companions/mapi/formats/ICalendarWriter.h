#pragma once
// Writes an appointment, meeting request or task as an iCalendar file (.ics) through libical.

#include "companions/mapi/objects/MapiMessage.h"

#include <QString>

namespace mapi {

class ICalendarWriter {
 public:
  // A VEVENT (start, end, all-day, location, organizer, attendees, recurrence, reminder) or, for
  // a task, a VTODO. Any other item fails with a text that says so. False with *error.
  // *undated (when given) tells whether the event went without its dates: the item holds no start
  // (or only a "no date" value, or one past the last year the format holds).
  static bool Write(const MapiMessage& msg, const QString& path, QString* error, bool* undated = nullptr);
  // The same calendar as bytes (CR-LF line ends); empty with *error for any other item.
  static QByteArray Format(const MapiMessage& msg, QString* error, bool* undated = nullptr);
};

}  // namespace mapi
