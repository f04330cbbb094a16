#pragma once
// Reads PST files back through the program's own reader (the format library the engine uses),
// for tests that compare what the stand-in wrote with what the program will see.

#include "companions/pstformat/MessageStore.h"

#include <QStringList>
#include <map>

namespace pelinor::test {

// The folder reached from parent by the path of display names; 0 when there is none.
std::uint32_t EngineFolder(pstformat::MessageStore& store, std::uint32_t parent, const QStringList& path);
// Every folder's message count, by its path of names below the root ("a/b" joined by " > ").
std::map<QString, int> EngineMessageCounts(pstformat::MessageStore& store);
// The text of the copy marker named property; "" when the message has none.
QString EngineMarker(pstformat::MessageStore& store, const pstformat::Message& message);
// A text property of a recipient's row.
QString EngineRecipientText(const pstformat::PropertyValues& recipient, std::uint16_t id);
// An attachment's data; empty when it cannot be read.
QByteArray EngineAttachmentData(const pstformat::Message& message, int index);

constexpr std::uint32_t kEngineRootFolder = 0x122;

}  // namespace pelinor::test
