#include "companions/pstengine/MessageContent.h"

#include <algorithm>
#include <unordered_set>

namespace pstengine {

namespace {

// The subnode trees of the messages the walk is inside (an embedded message that names one of
// them holds itself: its attachments lead back to it), those it read anywhere in the item (in a
// sound file each embedded message has a tree of its own: one named again is the damaged file's
// repeat), and how many embedded messages it read.
struct EmbeddingWalk {
  std::vector<uint64_t> path;
  std::unordered_set<uint64_t> read;
  int depth = 0;
  int embedded = 0;
};

// An attachment's names read whole, without their NULs, wherever a NUL lies inside one: a save or
// a writer that reads them as NUL-ended text keeps what follows it ("a" NUL "b.exe" stays an .exe).
void DropNulsFromNames(PropertyList* props) {
  for (RawProperty& p : *props) {
    if (p.id != 0x3707 && p.id != 0x3704 && p.id != 0x3001) continue;
    const QString whole = PropertyText(&p, NulInText::Dropped);
    if (whole == PropertyText(&p)) continue;
    if (p.type == 0x001F)
      p.data = QByteArray(reinterpret_cast<const char*>(whole.utf16()), whole.size() * 2);
    else
      p.data.replace(QByteArray(1, '\0'), QByteArray());
  }
}

uint64_t SubnodeKey(Item* item) {
  return item && item->message ? item->message->Location().bidSub & ~uint64_t(1) : 0;
}

std::shared_ptr<MessageContent> ReadContentOn(Item* item, EmbeddingWalk* walk, std::vector<int> embeddingPath) {
  auto content = std::make_shared<MessageContent>();
  content->embeddingPath = std::move(embeddingPath);
  if (!item) return content;
  // The item is handed on whole: its values too large for a listing are read now.
  if (item->kind == kItemMessage && item->message) item->message->ReadLargeValues();
  content->props = ReadRecordSet(item, 0);
  content->lost = LostValues(item);
  content->recipients = ReadRecipients(item);
  const int count = AttachmentCount(item);
  content->attachments.reserve(size_t(std::max(0, count)));
  const uint64_t key = SubnodeKey(item);
  if (key) {
    walk->path.push_back(key);
    walk->read.insert(key);
  }
  for (int i = 0; i < count; ++i) {
    AttachmentContent att;
    ItemHandle attachment = Attachment(item, i);
    if (!attachment) {
      att.dataComplete = false;
      content->attachments.push_back(std::move(att));
      continue;
    }
    att.props = ReadRecordSet(attachment.get(), 0);
    DropNulsFromNames(&att.props);
    att.kind = AttachmentKind(attachment.get());
    att.dataComplete = AttachmentReadable(attachment.get());
    if (att.kind == kAttachmentItem) {
      if (walk->depth + 1 >= kMaxEmbeddingDepth) {
        att.cut = AttachmentContent::Cut::TooDeep;
      } else if (walk->embedded >= kMaxEmbeddedMessages) {
        att.cut = AttachmentContent::Cut::TooMany;
      } else if (ItemHandle embedded = EmbeddedItem(attachment.get())) {
        const uint64_t inner = SubnodeKey(embedded.get());
        if (inner && std::find(walk->path.begin(), walk->path.end(), inner) != walk->path.end()) {
          att.cut = AttachmentContent::Cut::Loop;
        } else if (inner && walk->read.count(inner)) {
          att.cut = AttachmentContent::Cut::Repeat;
        } else {
          ++walk->embedded;
          ++walk->depth;
          std::vector<int> below = content->embeddingPath;
          below.push_back(i);
          att.embedded = ReadContentOn(embedded.get(), walk, std::move(below));
          --walk->depth;
        }
      } else {
        att.dataComplete = false;  // the message it embeds cannot be read
      }
    } else if (att.kind == kAttachmentData) {
      att.dataInFile = true;
    }
    content->attachments.push_back(std::move(att));
  }
  if (key) walk->path.pop_back();
  return content;
}

}  // namespace

std::shared_ptr<MessageContent> ReadMessageContent(Item* item) {
  EmbeddingWalk walk;
  return ReadContentOn(item, &walk, {});
}

ItemHandle FindContentItem(StoreFile& file, const MessageContent& content) {
  ItemHandle item = file.ItemFrom(content.source, content.identifier, content.index);
  for (int i : content.embeddingPath) {
    if (!item) break;
    ItemHandle attachment = Attachment(item.get(), i);
    item = attachment ? EmbeddedItem(attachment.get()) : ItemHandle();
  }
  return item;
}

void SetContentLocation(MessageContent* content, ItemSource source, uint32_t identifier, int index) {
  content->source = source;
  content->identifier = identifier;
  content->index = index;
  for (AttachmentContent& a : content->attachments)
    if (a.embedded) SetContentLocation(a.embedded.get(), source, identifier, index);
}

bool CopyData(int64_t size, const ChunkReader& read, const ChunkWriter& write, bool* complete) {
  *complete = true;
  QByteArray chunk(qsizetype(qBound<int64_t>(0, size, kDataChunk)), Qt::Uninitialized);
  for (int64_t at = 0; at < size;) {
    const int64_t got = read(at, chunk.data(), qMin(kDataChunk, size - at));
    if (got <= 0) {
      *complete = false;
      return true;
    }
    if (!write(chunk.constData(), got)) return false;
    at += got;
  }
  return true;
}

bool OpenSnapshotData(const AttachmentContent& attachment, int64_t* size, ChunkReader* read) {
  const std::shared_ptr<QFile> file = attachment.snapshotFile;
  const qint64 base = attachment.snapshotOffset;
  if (!file || base < 0 || base + attachment.snapshotSize > file->size()) return false;
  *size = attachment.snapshotSize;
  *read = [file, base](int64_t offset, char* buffer, int64_t size) -> int64_t {
    if (!file->seek(base + offset)) return -1;
    return file->read(buffer, size);
  };
  return true;
}

QDataStream& operator<<(QDataStream& out, const RawProperty& p) {
  out << p.id << p.type << p.data << p.hasName << p.numericName << p.nameNumber << p.guid
      << p.name;
  return out;
}

QDataStream& operator>>(QDataStream& in, RawProperty& p) {
  in >> p.id >> p.type >> p.data >> p.hasName >> p.numericName >> p.nameNumber >> p.guid >>
      p.name;
  return in;
}

namespace {

void WriteProps(QDataStream& out, const PropertyList& props) {
  out << quint32(props.size());
  for (const RawProperty& p : props) out << p;
}

bool ReadProps(QDataStream& in, PropertyList* props) {
  quint32 count = 0;
  in >> count;
  if (in.status() != QDataStream::Ok || count > 1000000) return false;
  props->clear();
  for (quint32 i = 0; i < count; ++i) {
    RawProperty p;
    in >> p;
    if (in.status() != QDataStream::Ok) return false;
    props->push_back(std::move(p));
  }
  return true;
}

// Writes what a QByteArray of the data would write (its length, then its bytes), copying the
// data a chunk at a time; where it cannot be read to its end, the length is set to what was.
bool WriteAttachmentData(QDataStream& out, const MessageContent& owner, int index,
                         const AttachmentOpener& openData) {
  int64_t size = 0;
  ChunkReader read;
  const bool opened = openData && openData(owner, index, &size, &read);
  QIODevice* device = out.device();
  if (!opened || size < 0 || size >= int64_t(0xFFFFFFFE) || !device || device->isSequential()) {
    out << quint32(0);  // no data, and the flag after it says it is incomplete
    return false;
  }
  const qint64 lengthAt = device->pos();
  out << quint32(size);
  int64_t written = 0;
  bool complete = true;
  CopyData(
      size, read,
      [&](const char* data, int64_t n) {
        if (out.writeRawData(data, int(n)) != n) return false;
        written += n;
        return true;
      },
      &complete);
  if (written != size && out.status() == QDataStream::Ok) {
    const qint64 end = device->pos();
    if (!device->seek(lengthAt)) {
      out.setStatus(QDataStream::WriteFailed);
      return false;
    }
    out << quint32(written);
    device->seek(end);
  }
  return complete && written == size;
}

}  // namespace

void WriteContent(QDataStream& out, const MessageContent& content,
                  const AttachmentOpener& openData, int depth) {
  WriteProps(out, content.props);
  out << quint32(content.recipients.size());
  for (const PropertyList& r : content.recipients) WriteProps(out, r);
  out << quint32(content.attachments.size());
  for (size_t i = 0; i < content.attachments.size(); ++i) {
    const AttachmentContent& a = content.attachments[i];
    WriteProps(out, a.props);
    out << qint32(a.kind);
    bool complete = a.dataComplete;
    if (a.dataInFile)
      complete = WriteAttachmentData(out, content, int(i), openData) && complete;
    else
      out << QByteArray();
    out << complete;
    const bool hasEmbedded = a.embedded && depth + 1 < kMaxEmbeddingDepth;
    // A message nested deeper than a snapshot keeps is said to be left out.
    const auto cut = a.embedded && !hasEmbedded ? AttachmentContent::Cut::TooDeep : a.cut;
    out << hasEmbedded << quint8(cut);
    if (hasEmbedded) WriteContent(out, *a.embedded, openData, depth + 1);
  }
  out << quint32(content.lost.size());
  for (const LostValue& v : content.lost) out << v.id << qint64(v.size) << qint64(v.kept) << qint64(v.overLimit);
}

bool ReadContent(QDataStream& in, MessageContent* content,
                 const std::shared_ptr<QFile>& snapshotFile, int depth, quint32 version) {
  if (depth >= kMaxEmbeddingDepth) return false;
  if (!ReadProps(in, &content->props)) return false;
  quint32 count = 0;
  in >> count;
  if (in.status() != QDataStream::Ok || count > 100000) return false;
  for (quint32 i = 0; i < count; ++i) {
    PropertyList r;
    if (!ReadProps(in, &r)) return false;
    content->recipients.push_back(std::move(r));
  }
  in >> count;
  if (in.status() != QDataStream::Ok || count > 100000) return false;
  for (quint32 i = 0; i < count; ++i) {
    AttachmentContent a;
    if (!ReadProps(in, &a.props)) return false;
    qint32 kind = 0;
    quint32 length = 0;
    in >> kind >> length;
    if (in.status() != QDataStream::Ok) return false;
    if (length != 0xFFFFFFFF) {
      // The data stays in the snapshot; it is copied from there when the attachment is saved.
      QIODevice* device = in.device();
      const qint64 at = device->pos();
      if (at + qint64(length) > device->size() || !device->seek(at + qint64(length))) return false;
      a.dataInFile = true;
      a.snapshotFile = snapshotFile;
      a.snapshotOffset = at;
      a.snapshotSize = length;
    }
    bool hasEmbedded = false;
    in >> a.dataComplete >> hasEmbedded;
    if (version >= 3) {
      quint8 cut = 0;
      in >> cut;
      if (cut > quint8(AttachmentContent::Cut::Repeat)) return false;
      a.cut = AttachmentContent::Cut(cut);
    }
    if (in.status() != QDataStream::Ok) return false;
    a.kind = kind;
    if (hasEmbedded) {
      a.embedded = std::make_shared<MessageContent>();
      if (!ReadContent(in, a.embedded.get(), snapshotFile, depth + 1, version)) return false;
    }
    content->attachments.push_back(std::move(a));
  }
  if (version < 2) return true;
  in >> count;
  if (in.status() != QDataStream::Ok || count > 100000) return false;
  for (quint32 i = 0; i < count; ++i) {
    LostValue v;
    qint64 size = -1;
    in >> v.id >> size;
    v.size = size;
    if (version >= 4) {
      qint64 kept = 0, overLimit = -1;
      in >> kept >> overLimit;
      v.kept = kept;
      v.overLimit = overLimit;
    }
    content->lost.push_back(v);
  }
  return in.status() == QDataStream::Ok;
}

}  // namespace pstengine
