#pragma once
// The fields an appointment, meeting request, task, contact or distribution list holds beyond a
// mail's headers, as labelled lines for the header block of the document saves.

#include "companions/mapi/formats/ItemContent.h"
#include "companions/mapi/objects/MapiMessage.h"

#include <QList>
#include <QString>
#include <utility>

namespace mapi {

// An appointment's start, end, location and recurrence; a task's start, due date, status and
// completion; a contact's company, e-mail addresses, phone numbers and postal addresses; a
// distribution list's members. Empty for a mail.
QList<std::pair<QString, QString>> ItemFieldsOf(const MapiMessage& msg);
// A distribution list's members as its one-off entries name them, each with its SMTP address
// where it has one; empty for any other item.
QList<Mailbox> DistListMembersOf(const MapiMessage& msg);

}  // namespace mapi
