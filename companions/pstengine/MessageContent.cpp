#include "companions/pstengine/MessageContent.h"

namespace pstengine {

std::shared_ptr<MessageContent> ReadMessageContent(Item* item, AttachmentBytes bytes, int depth) {
  auto content = std::make_shared<MessageContent>();
  if (!item) return content;
  content->props = ReadRecordSet(item, 0);
  content->recipients = ReadRecipients(item);
  const int count = AttachmentCount(item);
  content->attachments.reserve(size_t(std::max(0, count)));
  for (int i = 0; i < count; ++i) {
    AttachmentContent att;
    PffItem attachment = Attachment(item, i);
    if (!attachment) {
      content->attachments.push_back(std::move(att));
      continue;
    }
    att.props = ReadRecordSet(attachment.get(), 0);
    att.kind = AttachmentKind(attachment.get());
    if (att.kind == kAttachmentItem) {
      if (depth + 1 < kMaxEmbeddingDepth) {
        PffItem embedded = EmbeddedItem(attachment.get());
        if (embedded) {
          att.embedded = ReadMessageContent(embedded.get(), bytes, depth + 1);
          att.embedded->embeddingPath = content->embeddingPath;
          att.embedded->embeddingPath.push_back(i);
        }
      }
    } else if (att.kind == kAttachmentData) {
      if (bytes == AttachmentBytes::Read)
        att.dataComplete = AttachmentData(attachment.get(), &att.data);
      else
        att.dataInFile = true;
    }
    content->attachments.push_back(std::move(att));
  }
  return content;
}

PffItem FindContentItem(PffFile& file, const MessageContent& content) {
  PffItem item = file.ItemFrom(content.source, content.identifier, content.index);
  for (int i : content.embeddingPath) {
    if (!item) break;
    PffItem attachment = Attachment(item.get(), i);
    item = attachment ? EmbeddedItem(attachment.get()) : PffItem();
  }
  return item;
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

}  // namespace

void WriteContent(QDataStream& out, const MessageContent& content, int depth) {
  WriteProps(out, content.props);
  out << quint32(content.recipients.size());
  for (const PropertyList& r : content.recipients) WriteProps(out, r);
  out << quint32(content.attachments.size());
  for (const AttachmentContent& a : content.attachments) {
    WriteProps(out, a.props);
    out << qint32(a.kind) << a.data << a.dataComplete;
    const bool hasEmbedded = a.embedded && depth + 1 < kMaxEmbeddingDepth;
    out << hasEmbedded;
    if (hasEmbedded) WriteContent(out, *a.embedded, depth + 1);
  }
}

bool ReadContent(QDataStream& in, MessageContent* content, int depth) {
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
    bool hasEmbedded = false;
    in >> kind >> a.data >> a.dataComplete >> hasEmbedded;
    if (in.status() != QDataStream::Ok) return false;
    a.kind = kind;
    if (hasEmbedded) {
      a.embedded = std::make_shared<MessageContent>();
      if (!ReadContent(in, a.embedded.get(), depth + 1)) return false;
    }
    content->attachments.push_back(std::move(a));
  }
  return true;
}

}  // namespace pstengine
