#pragma once
// Writes a mail item as an Internet message (RFC 5322 / MIME, .eml).

#include "companions/mapi/objects/MapiMessage.h"

#include <QString>

namespace mapi {

class EmlWriter {
 public:
  // Headers from the item's properties and recipients; the text and HTML bodies as
  // alternatives (an RTF-only body rendered into both); every attachment, embedded messages as
  // message/rfc822 parts. Writes all or nothing; false with *error.
  static bool Write(const MapiMessage& msg, const QString& path, QString* error);
  // The same message as bytes with CR-LF line ends; empty when it cannot be formatted.
  static QByteArray Format(const MapiMessage& msg);
  // The message as mail programs exchange an item of its kind, as bytes: an appointment, meeting
  // or task also carries its iCalendar (a text/calendar alternative to the text), a contact its
  // vCard (an attached text/vcard). Other items as Format.
  static QByteArray FormatWithItemContent(const MapiMessage& msg);
};

}  // namespace mapi
