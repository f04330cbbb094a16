#pragma once
// Writes a mail item as an MHTML document (multipart/related) for viewing in a web view.

#include "companions/mapi/objects/MapiMessage.h"

#include <QString>

namespace mapi {

class MhtmlWriter {
 public:
  // The HTML body, else the text body escaped, else the RTF body rendered; attachments the
  // HTML references by content id travel with it. False with *error on failure.
  static bool Write(const MapiMessage& msg, const QString& path, QString* error);
};

}  // namespace mapi
