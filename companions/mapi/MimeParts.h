#pragma once
// GMime pieces shared by the MIME writers: library start, parts from bytes, mailboxes and
// formatting.

#include "companions/mapi/ItemContent.h"
#include "companions/mapi/MapiMessage.h"

#include <QByteArray>
#include <QString>

// GLib headers use "signals" as a name; Qt defines it as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")

namespace mapi {

void EnsureGMime();
// Sets the part's content to bytes (held as they are, encoded on write).
void SetPartContent(GMimePart* part, const QByteArray& bytes);
// A text part ("plain", "html") holding text as UTF-8, quoted-printable encoded.
GMimeTextPart* NewTextPart(const char* subtype, const QString& text);
// A base64 part with the attachment's data, MIME type, file name and (when given) content id.
GMimePart* NewAttachmentPart(const MapiAttachment& attachment, const QString& contentId);
// A new address list of the mailboxes (the caller unrefs it); a name without an address becomes
// an empty group.
InternetAddressList* AddressList(const QList<Mailbox>& boxes);
void AddMailbox(GMimeMessage* message, GMimeAddressType type, const QString& name, const QString& address);
// The object as bytes with CR-LF line ends; empty when it cannot be formatted.
QByteArray FormatMime(GMimeObject* object);

}  // namespace mapi
