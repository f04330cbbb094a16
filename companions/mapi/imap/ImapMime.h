#pragma once
// The MIME form of an item appended to a live mailbox: the Internet message the save-as writes
// (addresses, dates, bodies, attachments, attached messages) with what a calendar item or contact
// holds in the form mail programs read (an iCalendar part beside the text, a vCard), and the
// headers the index reads back (Message-ID as the item holds it but for line breaks and NUL, the
// marker) and the message class.

#include "companions/mapi/objects/MapiMessage.h"

#include <QByteArray>

namespace mapi {

QByteArray BuildImapMime(const MapiMessage& message, const QString& marker);

}  // namespace mapi
