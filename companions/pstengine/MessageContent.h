#pragma once
// A message read from the file (properties, recipients, attachments and embedded messages),
// kept while the program holds the record it was given, and the form in which recovered items
// are stored in a snapshot. Attachment data stays in the file (the PST, or the snapshot it was
// loaded from) until an attachment is saved; it is copied a chunk at a time, never held whole.

#include "companions/pstengine/StoreFile.h"
#include "engine/records/QMRecords.h"

#include <QDataStream>
#include <QFile>
#include <functional>
#include <memory>

namespace pstengine {

struct MessageContent;

struct AttachmentContent {
  PropertyList props;
  int kind = 0;  // 'd', 'i', 'r' or 0
  // False where the attachment's object or data could not be read whole.
  bool dataComplete = true;
  bool dataInFile = false;  // the data is in the PST, or in the snapshot below
  // A snapshot the data was left in (kept open, so that a newer snapshot written to the same
  // path cannot move it), and its place there.
  std::shared_ptr<QFile> snapshotFile;
  qint64 snapshotOffset = -1;
  qint64 snapshotSize = 0;
  std::shared_ptr<MessageContent> embedded;
  // An embedded message that was not read, and why.
  using Cut = CQMLostValue::Cut;
  Cut cut = Cut::None;
};

struct MessageContent {
  PropertyList props;
  // Values of props the file names but whose data could not be read (the body, mostly).
  std::vector<LostValue> lost;
  std::vector<PropertyList> recipients;
  std::vector<AttachmentContent> attachments;
  // Where the message is found again for its attachments' data: the item's locators, and the
  // attachment indices that lead from that item down to this embedded message.
  ItemSource source = ItemSource::Allocated;
  uint32_t identifier = 0;
  int index = 0;
  std::vector<int> embeddingPath;
};

// Depth of the item with its embedded messages: those nested deeper are left out (and said to be).
constexpr int kMaxEmbeddingDepth = kMaxEmbeddingLevels + 1;

// Reads an item with its embedded messages; attachment data is left in the file. An embedded
// message that is one the walk is already inside (a damaged file can loop), that lies too deep,
// or past kMaxEmbeddedMessages is left out, its attachment marked with why.
std::shared_ptr<MessageContent> ReadMessageContent(Item* item);
// The item an embedded message of content was read from, found again in the file.
ItemHandle FindContentItem(StoreFile& file, const MessageContent& content);

// Sets the item's locators on content and every embedded message in it.
void SetContentLocation(MessageContent* content, ItemSource source, uint32_t identifier, int index);

// Reads up to size bytes at offset of an attachment's data: the bytes read, 0 at the end, -1
// where the data cannot be read.
using ChunkReader = std::function<int64_t(int64_t offset, char* buffer, int64_t size)>;
using ChunkWriter = std::function<bool(const char* data, int64_t size)>;
constexpr int64_t kDataChunk = 64 * 1024;
// Copies size bytes from read to write in 64 KB chunks. False when write fails; *complete is
// false where the data could not be read to its end (what was read before has been written).
bool CopyData(int64_t size, const ChunkReader& read, const ChunkWriter& write, bool* complete);

// Opens the data of the attachment at index of owner (left in a file): its size and a reader.
using AttachmentOpener =
    std::function<bool(const MessageContent& owner, int index, int64_t* size, ChunkReader* read)>;
// The opener of data left in a snapshot file; PST data needs the engine's open file.
bool OpenSnapshotData(const AttachmentContent& attachment, int64_t* size, ChunkReader* read);

QDataStream& operator<<(QDataStream& out, const RawProperty& p);
QDataStream& operator>>(QDataStream& in, RawProperty& p);
// Attachment data left in a file is copied into out through openData, a chunk at a time.
void WriteContent(QDataStream& out, const MessageContent& content,
                  const AttachmentOpener& openData = {}, int depth = 0);
// The layout WriteContent writes; 1 (before the lost values were kept) and 2 (before embedded
// messages left out were marked) are still read.
constexpr quint32 kContentVersion = 4;
// False when the stream is damaged or nests too deep. Attachment data is left in the snapshot
// file in reads from; only its place is kept. version is the layout the stream was written in.
bool ReadContent(QDataStream& in, MessageContent* content,
                 const std::shared_ptr<QFile>& snapshotFile = {}, int depth = 0,
                 quint32 version = kContentVersion);

}  // namespace pstengine
