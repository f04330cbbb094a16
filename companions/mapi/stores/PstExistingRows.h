#pragma once
// The contents rows of messages already in a PST file before the stand-in adds to it, read by
// the project's reader: the properties duplicate queries and indexes look at (message id,
// times, class, flags, subject and the named text properties such as the marker).

#include "companions/mapi/stores/PstStore.h"

#include <functional>
#include <map>

namespace mapi {

// Whether a contents row keeps a property that is not named (of the named ones it keeps the
// texts), in rows read here and in rows of the messages the stand-in adds alike.
bool KeptInContentRow(std::uint16_t id);

// Rows of each folder's messages, by folder node; entryId gives a message's entry identifier.
// Folders or messages that cannot be read give no rows.
std::map<std::uint32_t, ContentRows> ReadExistingRows(const QString& path, const std::vector<std::uint32_t>& folders,
                                                      const std::function<QByteArray(std::uint32_t)>& entryId);

}  // namespace mapi
