#pragma once
// A message read from the file (properties, recipients, attachments and embedded messages),
// kept while the program holds the record it was given, and the form in which recovered items
// are stored in a snapshot. Attachment data stays in the file until an attachment is saved,
// except in a snapshot, which holds it.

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
  bool dataInFile = false;  // data was left in the file: it is streamed from there when saved
  std::shared_ptr<MessageContent> embedded;
};

struct MessageContent {
  PropertyList props;
  std::vector<PropertyList> recipients;
  std::vector<AttachmentContent> attachments;
  // Where the message is found again for its attachments' data: the item's locators, and the
  // attachment indices that lead from that item down to this embedded message.
  ItemSource source = ItemSource::Allocated;
  uint32_t identifier = 0;
  int index = 0;
  std::vector<int> embeddingPath;
};

// Embedded messages nested deeper than this are left out, so that a damaged or cyclic file
// cannot exhaust the stack.
constexpr int kMaxEmbeddingDepth = 8;

enum class AttachmentBytes { LeaveInFile, Read };
// Reads an item with its embedded messages; attachment data is read only when asked for.
std::shared_ptr<MessageContent> ReadMessageContent(Item* item, AttachmentBytes bytes,
                                                   int depth = 0);
// The item an embedded message of content was read from, found again in the file.
PffItem FindContentItem(PffFile& file, const MessageContent& content);

QDataStream& operator<<(QDataStream& out, const RawProperty& p);
QDataStream& operator>>(QDataStream& in, RawProperty& p);
void WriteContent(QDataStream& out, const MessageContent& content, int depth = 0);
// False when the stream is damaged or nests too deep.
bool ReadContent(QDataStream& in, MessageContent* content, int depth = 0);

}  // namespace pstengine
