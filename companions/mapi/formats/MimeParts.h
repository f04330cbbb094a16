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
// A recovered value as a header field may hold it: NUL taken out and each run of CR, LF and tabs
// made one blank (a folded value is unfolded, and words on two lines stay two words), so that no value ends its header early, starts another header or a body, or cuts
// the message short. Every header value the MIME writers take from an item passes through here.
QString HeaderValue(const QString& value);
// Text as RFC 2047 encoded words (UTF-8, base64), each short enough for a folded line, never
// splitting a character; the caller joins them with a line end and a blank.
QByteArrayList EncodedWords(const QString& text);
// Whether text is printable ASCII only.
bool IsPlainHeaderText(const QString& text);
// Whether an unstructured header value must be written as encoded words: it is not printable
// ASCII, or holds "=?", which a reader would take for the start of an encoded word and decode.
bool NeedsEncodedWords(const QString& text);
// "Name: value" with value folded at its blanks (a tab starting the next line) so that no line
// passes 78 octets where a blank allows it; a run without blanks that no line of 998 octets can hold is left out. LF line ends,
// the last one included; empty when nothing is left.
QByteArray FoldedHeader(const QByteArray& name, const QByteArray& value);
// A message or content id as every writer writes it: "<left@right>" or "<left>", each side
// ASCII atoms (letters, digits, !#$%&'*+-/=?^_`{|}~) joined by single dots; outer blanks and one
// pair of angle brackets around the id aside. Empty for any other text (blanks, controls, 8-bit,
// more brackets or text after the id), which no header can carry as an id.
QByteArray MessageIdOf(const QString& text);
// The well-formed ids of a list of them (In-Reply-To, References), blank-separated.
QByteArray MessageIdListOf(const QString& text);
// "Name: " and the mailboxes as one header line folded at its blanks, LF line ends; empty when
// there is none. The one encoder of address headers (From, Sender, To, Cc, Bcc, Reply-To): a
// display name is written as it is, quoted where it must be, or as encoded words where a reader
// would decode it or a line could not hold it; an address is written only when it is a mail
// address (IsMailAddress). Without one, a display name that is a mail address stands as that
// address, and any other name as the name of "unknown@unknown.invalid": every entry is a
// mailbox, never an empty group.
QByteArray AddressHeader(const QByteArray& name, const QList<Mailbox>& boxes);
// Sets the message's address header name (From, To, Cc, Bcc) to AddressHeader's form of boxes, in
// place of GMime's; takes it out when there is nothing to write.
void SetAddressHeader(GMimeMessage* message, const char* name, const QList<Mailbox>& boxes);
// The parameter (Content-Type name, Content-Disposition filename) as "; param=value" to append
// to its header's value, folded: ASCII without "=?" as a quoted string, other text as encoded
// words for name and as RFC 2231 encoded continuations for filename. Empty for an empty value.
QByteArray FileNameParameter(const char* param, const QString& value);
// Sets the part's content to bytes (held as they are, encoded on write).
void SetPartContent(GMimePart* part, const QByteArray& bytes);
// The attachment's MIME type and subtype, lower case; application/octet-stream when it has none or
// none that is a leaf's type/subtype (no multipart or message type, tokens only).
std::pair<QByteArray, QByteArray> MimeTypeOf(const MapiAttachment& attachment);
// A text part ("plain", "html") holding text as UTF-8, quoted-printable encoded.
GMimeTextPart* NewTextPart(const char* subtype, const QString& text);
// A base64 part with the attachment's data, MIME type, file name and (when given) content id;
// inlinePart for a picture the HTML shows where it references it.
GMimePart* NewAttachmentPart(const MapiAttachment& attachment, const QString& contentId, bool inlinePart = false);
// The object as bytes with CR-LF line ends; empty when it cannot be formatted.
QByteArray FormatMime(GMimeObject* object);

}  // namespace mapi
