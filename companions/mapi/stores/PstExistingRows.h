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

// Hands add the row of each message of the folders, with its folder's node, one at a time;
// entryId gives a message's entry identifier. Folders or messages that cannot be read give no
// rows.
void ReadExistingRows(const QString& path, const std::vector<std::uint32_t>& folders,
                      const std::function<QByteArray(std::uint32_t)>& entryId,
                      const std::function<void(std::uint32_t folder, const ContentRow& row)>& add);

}  // namespace mapi
