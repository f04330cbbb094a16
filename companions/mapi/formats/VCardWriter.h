#pragma once
// Writes a contact as a vCard 3.0 file (.vcf).

#include "companions/mapi/objects/MapiMessage.h"

#include <QString>

namespace mapi {

class VCardWriter {
 public:
  // Names, addresses, phone numbers, e-mail addresses, company, title, notes and photo. Any
  // item other than a contact fails with a text that says so. False with *error. *leftOut (when
  // given) gets how many of the item's own attachments the card does not hold (all but its photo).
  static bool Write(const MapiMessage& msg, const QString& path, QString* error, int* leftOut = nullptr);
  // The same card as bytes (CR-LF line ends); empty with *error for any other item.
  static QByteArray Format(const MapiMessage& msg, QString* error);
};

}  // namespace mapi
