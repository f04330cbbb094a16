#pragma once
// The MIME form of an item appended to a live mailbox: the headers the index reads back
// (Message-ID, Date, the marker), the addresses, the message class and the plain-text body.

#include "companions/mapi/MapiMessage.h"

#include <QByteArray>

namespace mapi {

QByteArray BuildImapMime(const MapiMessage& message, const QString& marker);

}  // namespace mapi
