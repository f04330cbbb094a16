#pragma once
// Writes a mail item as an Outlook message file (an OLE compound file).

#include "companions/mapi/objects/MapiMessage.h"

#include <QString>

namespace mapi {

class MsgFileWriter {
 public:
  enum class Format { Unicode, Ansi };

  // Writes msg at path, replacing any file there. On failure the partial file is removed and
  // *error (when given) says why.
  static bool Write(const MapiMessage& msg, const QString& path, Format format, QString* error);
};

}  // namespace mapi
