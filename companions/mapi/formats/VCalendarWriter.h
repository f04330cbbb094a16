#pragma once
// Writes an appointment, meeting request or task as a vCalendar 1.0 file (.vcs).

#include "companions/mapi/objects/MapiMessage.h"

#include <QString>

namespace mapi {

class VCalendarWriter {
 public:
  // A VEVENT or, for a task, a VTODO, with attendees, recurrence and reminder where held. Any
  // other item fails with a text that says so. False with *error. *undated (when given) tells
  // whether the event went without its dates (the item holds no start, or only a "no date" value).
  static bool Write(const MapiMessage& msg, const QString& path, QString* error, bool* undated = nullptr);
};

}  // namespace mapi
