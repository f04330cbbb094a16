#pragma once
// Writes a mail item as a Rich Text Format document (.rtf).

#include "companions/mapi/objects/MapiMessage.h"

#include <QString>

namespace mapi {

class RtfWriter {
 public:
  // The item's own RTF body, decompressed, with the header block as a group after its RTF
  // header; without one, an RTF document made from the header block and the text (or HTML)
  // body. Writes all or nothing; false with *error.
  static bool Write(const MapiMessage& msg, const QString& path, QString* error);
  // An RTF document of the header block and text, every character kept (\uN escapes).
  // rtf with the header lines as a group of their own where its text begins; empty when rtf is
  // no RTF document whose header ends.
  static QByteArray WithHeaderBlock(const QByteArray& rtf, const QList<std::pair<QString, QString>>& headers);
  static QByteArray Document(const QList<std::pair<QString, QString>>& headers, const QString& text);
};

}  // namespace mapi
