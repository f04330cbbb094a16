#pragma once
// A message read whole from the file (properties, recipients, attachments with their data and
// embedded messages), kept while the program holds the record it was given, and the form in
// which recovered items are stored in a snapshot.

#include "companions/pstengine/PffFile.h"

#include <QDataStream>
#include <memory>

namespace pstengine {

struct MessageContent;

struct AttachmentContent {
  PropertyList props;
  int kind = 0;  // 'd', 'i', 'r' or 0
  QByteArray data;
  bool dataComplete = true;
  std::shared_ptr<MessageContent> embedded;
};

struct MessageContent {
  PropertyList props;
  std::vector<PropertyList> recipients;
  std::vector<AttachmentContent> attachments;
};

// Embedded messages nested deeper than this are left out, so that a damaged or cyclic file
// cannot exhaust the stack.
constexpr int kMaxEmbeddingDepth = 8;

// Reads an item whole; depth counts the embedding levels above it.
std::shared_ptr<MessageContent> ReadMessageContent(Item* item, int depth = 0);

QDataStream& operator<<(QDataStream& out, const RawProperty& p);
QDataStream& operator>>(QDataStream& in, RawProperty& p);
void WriteContent(QDataStream& out, const MessageContent& content, int depth = 0);
// False when the stream is damaged or nests too deep.
bool ReadContent(QDataStream& in, MessageContent* content, int depth = 0);

}  // namespace pstengine
