#pragma once
// Writes a mail item as an HTML document (.html) with the pictures it shows beside it.

#include "companions/mapi/objects/MapiMessage.h"

#include <QString>

namespace mapi {

class HtmlWriter {
 public:
  // The header block, then the HTML body (else the text body escaped, else the RTF body
  // rendered). Pictures the HTML references by content id, in tags and styles (raster types whose
  // bytes agree, or whose bytes are one where no type is declared) are
  // saved in the same folder under their cleaned names with their type's suffix (numbered when
  // taken) and the references point at them; references to other attachments are taken out.
  // *leftOut (when given) gets how many of the item's own attachments were not saved so.
  // False with *error.
  static bool Write(const MapiMessage& msg, const QString& path, QString* error, int* leftOut = nullptr);
};

}  // namespace mapi
