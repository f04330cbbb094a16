#pragma once
// Damaged copies of a sample in which a message lost its body or an attachment's data: the
// reader finds where the sample keeps them, and the copy has their first data block zeroed. And
// a small file of our writer in which a message lost its own properties.

#include "companions/pstformat/Bytes.h"
#include "companions/pstformat/Encoding.h"
#include "companions/pstformat/MessageStore.h"
#include "companions/pstformat/MessageStoreWriter.h"
#include "tests/support/TestSupport.h"

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QtEndian>
#include <vector>

namespace pelinor::test {

// Where a message of the sample keeps a value in a subnode, and the file range its first data
// block takes.
struct LostPart {
  QString subject;
  QString folder;
  qint64 offset = -1;
  qint64 length = 0;
  QString attachmentName;  // empty for the body
  uint16_t bodyId = 0;     // the body's property, for the body
  uint32_t nid = 0;        // the message's node: the list's first locator
};

// The file range of the first data block of a subnode's data (with its trailer).
inline bool FirstBlockRange(pstformat::NodeDatabase& db, uint64_t bidData, LostPart* part) {
  const std::vector<uint64_t> leaves = db.DataBlockIds(bidData);
  if (leaves.empty()) return false;
  const auto block = db.FindBlock(leaves.front());
  if (!block) return false;
  part->offset = qint64(block->ib);
  part->length = (qint64(block->cb) + 16 + 63) / 64 * 64;
  return true;
}

inline QString ValueText(const pstformat::PropertyValue* v) {
  if (!v) return {};
  QString text = v->type == 0x001F
                     ? QString::fromUtf16(reinterpret_cast<const char16_t*>(v->data.constData()), v->data.size() / 2)
                     : QString::fromLatin1(v->data);
  // A subject may start with the length of its prefix after a 0x01 mark.
  if (text.startsWith(QChar(1))) text = text.mid(2);
  return text.remove(QChar(0));
}

// Finds, with the reader, a message with an attachment whose data is a subnode of more than
// 4 KB, and another message whose body (plain, HTML or RTF) is a subnode of its own.
inline bool FindLostParts(const QString& path, LostPart* body, LostPart* attachment) {
  pstformat::MessageStore store;
  QString reason, detail;
  if (!store.Open(path, &reason, &detail)) return false;
  pstformat::NodeDatabase& db = store.Nodes();
  for (const pstformat::NodeEntry& node : db.AllNodes()) {
    if ((node.nid & 0x1F) != 0x04) continue;  // normal messages only
    if (!body->subject.isEmpty() && !attachment->subject.isEmpty()) break;
    pstformat::Message message = store.OpenMessage(node.nid);
    if (!message.IsValid()) continue;
    const QString subject = ValueText(message.Find(pstformat::kPidSubject));
    if (subject.isEmpty() || subject == body->subject || subject == attachment->subject) continue;
    const pstformat::SubnodeMap subnodes = db.Subnodes(node.bidSub);
    if (attachment->subject.isEmpty() && message.AttachmentCount() > 0) {
      const pstformat::Attachment first = message.AttachmentAt(0);
      auto own = subnodes.find(first.nid);
      if (first.IsEmbeddedMessage() || own == subnodes.end()) continue;
      for (const auto& [nid, entry] : db.Subnodes(own->second.bidSub)) {
        if (db.DataSize(entry.bidData) <= 4096 || !FirstBlockRange(db, entry.bidData, attachment)) continue;
        attachment->subject = subject;
        attachment->nid = node.nid;
        attachment->folder = store.FolderName(node.nidParent);
        for (const pstformat::PropertyValue& v : first.props)
          if (v.id == 0x3707 || (v.id == 0x3704 && attachment->attachmentName.isEmpty()))
            attachment->attachmentName = ValueText(&v).trimmed();
        break;
      }
      continue;
    }
    if (!body->subject.isEmpty()) continue;
    for (uint16_t id : {pstformat::kPidBody, pstformat::kPidHtml, pstformat::kPidRtfCompressed}) {
      const pstformat::PropertyValue* text = message.Find(id);
      if (!text || text->data.size() < 1024 || !body->subject.isEmpty()) continue;
      for (const auto& [nid, entry] : subnodes) {
        if (db.ReadData(entry.bidData) != text->data || !FirstBlockRange(db, entry.bidData, body)) continue;
        body->subject = subject;
        body->nid = node.nid;
        body->folder = store.FolderName(node.nidParent);
        body->bodyId = id;
        break;
      }
    }
  }
  return !body->subject.isEmpty() && !attachment->subject.isEmpty();
}

inline QString WriteDamagedCopy(const QString& source, const std::vector<LostPart>& parts,
                                const QString& name = QStringLiteral("damaged-items.pst")) {
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) return {};
  QByteArray data = in.readAll();
  for (const LostPart& part : parts) data.replace(part.offset, part.length, QByteArray(part.length, '\0'));
  const QString path = SandboxDir() + QLatin1Char('/') + name;
  QFile out(path);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(data) != data.size()) return {};
  return path;
}

// Writes a file whose folder "Inbox" holds a mail for each subject (a body, a sender, a date and
// one recipient each), then breaks the own properties of the mail of subject broken: the B-tree
// of its property context names as its root a heap item that does not exist (its block sealed
// again with a right checksum), so that none of its properties can be read while its recipients
// and its row in the folder's contents table still can. With partly, that mail gets 500 more
// properties (a tree of two levels) and only the second of its leaves is lost: its subject, body
// and sender are still read. False with what failed in error.
inline bool WriteLostPropertiesPst(const QString& path, const QStringList& subjects, const QString& broken,
                                   QString* error, bool partly = false) {
  namespace pst = pelinor::pst;
  std::uint32_t brokenNid = 0;
  {
    pst::PstWriter writer;
    if (!writer.Create(path, QStringLiteral("Lost properties"), QString(), error)) return false;
    writer.SetSyncOnFlush(false);
    const std::uint32_t inbox = writer.GetOrCreateFolderPath({QStringLiteral("Inbox")}, {QStringLiteral("IPF.Note")}, error);
    if (!inbox) return false;
    for (const QString& subject : subjects) {
      pst::PstMessage m;
      m.properties.Set(pst::prop::kMessageClass, pst::PropertyValue::String(QStringLiteral("IPM.Note")));
      m.properties.Set(pst::prop::kSubject, pst::PropertyValue::String(subject));
      m.properties.Set(pst::prop::kBody, pst::PropertyValue::String(QStringLiteral("The body of ") + subject));
      m.properties.Set(pst::prop::kSenderName, pst::PropertyValue::String(QStringLiteral("Ann Sender")));
      m.properties.Set(pst::prop::kMessageDeliveryTime,
                       pst::PropertyValue::Time(QDateTime(QDate(2024, 5, 6), QTime(7, 8), QTimeZone::utc())));
      pst::PstRecipient to;
      to.properties.Set(pst::prop::kDisplayName, pst::PropertyValue::String(QStringLiteral("Bo Reader")));
      to.properties.Set(pst::prop::kEmailAddress, pst::PropertyValue::String(QStringLiteral("bo@example.org")));
      to.properties.Set(pst::prop::kRecipientType, pst::PropertyValue::Int32(1));
      m.recipients.push_back(to);
      if (partly && subject == broken)
        for (std::uint16_t id = 0x6000; id < 0x6000 + 500; ++id) m.properties.Set(id, pst::PropertyValue::Int32(id));
      std::uint32_t nid = 0;
      if (!writer.AppendMessage(inbox, m, error, &nid)) return false;
      if (subject == broken) brokenNid = nid;
    }
    if (!writer.Close(error)) return false;
  }
  QFile file(path);
  if (!brokenNid || !file.open(QIODevice::ReadWrite)) return false;
  QByteArray bytes = file.readAll();
  pstformat::BlockEntry block;
  {
    pstformat::MessageStore store;
    QString reason, detail;
    if (!store.Open(path, &reason, &detail)) {
      *error = reason;
      return false;
    }
    const auto node = store.Nodes().FindNode(brokenNid);
    const auto found = node ? store.Nodes().FindBlock(node->bidData) : std::nullopt;
    if (!found || found->inflated || found->ib + found->cb > std::uint64_t(bytes.size())) return false;
    block = *found;
  }
  // The heap's first block (the writer leaves its data as it is): the user root names the
  // B-tree's header, whose root (or, partly, its root's second child) is put out of the page
  // map's range.
  char* data = bytes.data() + block.ib;
  const QByteArray heap(data, block.cb);
  const auto itemAt = [&](std::uint32_t hid) {
    const int pageMap = pstformat::U16(heap, pstformat::kHeapPageMapAt);
    return pstformat::HeapIdBlock(hid) != 0 || pstformat::HeapIdIndex(hid) == 0
               ? int(block.cb)
               : int(pstformat::U16(heap, pageMap + pstformat::kPageMapOffsetsAt + 2 * int(pstformat::HeapIdIndex(hid) - 1)));
  };
  const int header = itemAt(pstformat::U32(heap, pstformat::kHeapUserRootAt));
  if (header + 8 > int(block.cb)) return false;
  int at = header + 4;
  if (partly) {
    // The root is an index node: entries of a 2-byte key and the heap id of a leaf.
    const int root = itemAt(pstformat::U32(heap, header + 4));
    if (pstformat::U8(heap, header + 3) != 1 || root + 12 > int(block.cb)) return false;
    at = root + 8;
  }
  qToLittleEndian<std::uint32_t>(0x7FF << 5, data + at);
  const qsizetype trailer = qsizetype(block.ib) +
                            (block.cb + pstformat::kBlockTrailerUnicode.size + pstformat::kBlockAlign - 1) /
                                pstformat::kBlockAlign * pstformat::kBlockAlign -
                            pstformat::kBlockTrailerUnicode.size;
  qToLittleEndian<std::uint32_t>(pstformat::FormatCrc(data, block.cb), bytes.data() + trailer + 4);
  return file.seek(0) && file.write(bytes) == bytes.size();
}

}  // namespace pelinor::test
