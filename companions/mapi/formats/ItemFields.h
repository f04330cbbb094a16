#pragma once
// The fields an appointment, meeting request, task, contact or distribution list holds beyond a
// mail's headers, as labelled lines for the header block of the document saves.

#include "companions/mapi/objects/MapiMessage.h"

#include <QList>
#include <QString>
#include <utility>

namespace mapi {

// An appointment's start, end, location and recurrence; a task's start, due date, status and
// completion; a contact's company, e-mail addresses, phone numbers and postal addresses; a
// distribution list's members. Empty for a mail.
QList<std::pair<QString, QString>> ItemFieldsOf(const MapiMessage& msg);

}  // namespace mapi
