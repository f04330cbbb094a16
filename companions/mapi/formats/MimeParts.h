#pragma once
// GMime pieces shared by the MIME writers: library start, parts from bytes, mailboxes and
// formatting.

#include "companions/mapi/formats/ItemContent.h"
#include "companions/mapi/objects/MapiMessage.h"

#include <QByteArray>
#include <QString>

#include <utility>

// GLib headers use "signals" as a name; Qt defines it as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")

namespace mapi {

void EnsureGMime();
// A recovered value as a header field may hold it: CR, LF and NUL taken out (a folded value is
// unfolded), so that no value ends its header early, starts another header or a body, or cuts
// the message short. Every header value the MIME writers take from an item passes through here.
QString HeaderValue(const QString& value);
// Sets the part's content to bytes (held as they are, encoded on write).
void SetPartContent(GMimePart* part, const QByteArray& bytes);
// The attachment's MIME type and subtype, lower case; application/octet-stream when it has none.
std::pair<QByteArray, QByteArray> MimeTypeOf(const MapiAttachment& attachment);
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
