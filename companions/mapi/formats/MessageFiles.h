#pragma once
// Message files opened as items: Outlook message files (compound files) and MIME messages,
// told apart by their content.

#include "companions/mapi/objects/MapiError.h"
#include "companions/mapi/objects/MapiMessage.h"

#include <optional>

namespace mapi {

// Import formats of an item.
constexpr int kImportMsgAnsi = 3;
constexpr int kImportMsgUnicode = 9;
constexpr int kImportMime = 1024;
constexpr int kImportAnyByContent = -1;

// The file's content: missing -> MAPI_E_NOT_FOUND, unreadable -> MAPI_E_CORRUPT_DATA, a format
// the stand-in does not import -> MAPI_E_NO_SUPPORT.
std::optional<MapiMessage> ReadMessageFile(const QString& path, int format, MapiFailure* failure);

}  // namespace mapi
