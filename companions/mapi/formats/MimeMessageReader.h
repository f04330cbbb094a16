#pragma once
// Reads an Internet message (an EML file) into an item: addresses, subject, dates, message id,
// the plain and HTML bodies, attachments and attached messages.

#include "companions/mapi/objects/MapiMessage.h"

#include <QByteArray>
#include <optional>

namespace mapi {

// The item of a MIME message; nothing when the bytes are no message (no header at all).
std::optional<MapiMessage> ReadMimeMessage(const QByteArray& bytes);

}  // namespace mapi
