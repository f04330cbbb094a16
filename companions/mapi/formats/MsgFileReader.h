#pragma once
// Reads an Outlook message file (an OLE compound file) into a mail item's content.

#include "companions/mapi/objects/MapiMessage.h"

#include <QString>

namespace mapi {

class MsgFileReader {
 public:
  // Fills *msg from the file; false with *error when it is no readable message file.
  static bool Read(const QString& path, MapiMessage* msg, QString* error);
};

}  // namespace mapi
