#pragma once
// Writes a mail item as a Rich Text Format document (.rtf).

#include "companions/mapi/objects/MapiMessage.h"

#include <QString>

namespace mapi {

class RtfWriter {
 public:
  // The item's own RTF body, decompressed; without one, an RTF document made from the header
  // block and the text (or HTML) body. Writes all or nothing; false with *error.
  static bool Write(const MapiMessage& msg, const QString& path, QString* error);
  // An RTF document of the header block and text, every character kept (\uN escapes).
  static QByteArray Document(const QList<std::pair<QString, QString>>& headers, const QString& text);
};

}  // namespace mapi
