#pragma once
// Writes a contact as a vCard 3.0 file (.vcf).

#include "companions/mapi/objects/MapiMessage.h"

#include <QString>

namespace mapi {

class VCardWriter {
 public:
  // Names, addresses, phone numbers, e-mail addresses, company, title, notes and photo. Any
  // item other than a contact fails with a text that says so. False with *error.
  static bool Write(const MapiMessage& msg, const QString& path, QString* error);
};

}  // namespace mapi
