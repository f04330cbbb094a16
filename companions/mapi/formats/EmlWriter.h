#pragma once
// Writes a mail item as an Internet message (RFC 5322 / MIME, .eml).

#include "companions/mapi/objects/MapiMessage.h"

#include <QString>

namespace mapi {

class EmlWriter {
 public:
  // Headers from the item's properties and recipients; the text and HTML bodies as
  // alternatives (an RTF-only body rendered into both); every attachment, embedded messages as
  // message/rfc822 parts. An item is written as mail programs exchange one of its kind: an
  // appointment, meeting or task also carries its iCalendar (a text/calendar alternative to the
  // text, with the calendar's method), a contact its vCard (an attached text/vcard); embedded
  // messages likewise. Writes all or nothing; false with *error.
  static bool Write(const MapiMessage& msg, const QString& path, QString* error);
  // The same message as bytes with CR-LF line ends: what every EML the program writes (saved
  // files, embedded messages saved as .eml, items appended to a live mailbox) is made of.
  static QByteArray Format(const MapiMessage& msg);
};

}  // namespace mapi
