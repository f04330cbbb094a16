#include "tests/companions/pstengine/CraftedEmbeddings.h"

#include "companions/pstformat/Bytes.h"
#include "companions/pstformat/MessageStore.h"
#include "companions/pstformat/MessageStoreWriter.h"
#include "engine/PSTEngineLibrary.h"
#include "engine/records/QMRecords.h"

#include <QFile>
#include <algorithm>
#include <QtEndian>
#include <map>

namespace pstengine::test {

namespace pst = pelinor::pst;
using namespace pstformat;

namespace {

std::shared_ptr<pst::PstMessage> Build(const EmbeddingPlan& plan) {
  auto message = std::make_shared<pst::PstMessage>();
  message->properties.Set(pst::prop::kMessageClass, pst::PropertyValue::String("IPM.Note"));
  message->properties.Set(pst::prop::kSubject, pst::PropertyValue::String(plan.subject));
  message->properties.Set(pst::prop::kBody, pst::PropertyValue::String("Body of " + plan.subject));
  for (const EmbeddingPlan& inner : plan.embedded) {
    pst::PstAttachment attachment;
    attachment.properties.Set(pst::prop::kAttachMethod, pst::PropertyValue::Int32(5));
    attachment.properties.Set(pst::prop::kAttachLongFilename, pst::PropertyValue::String(inner.subject + ".msg"));
    attachment.embedded = Build(inner);
    message->attachments.push_back(std::move(attachment));
  }
  return message;
}

// An embedded message as the file holds it: its blocks, and the subnode block and place there of
// the entry that names them.
struct Found {
  NodeLocation where;
  uint32_t nid = 0;
  uint64_t entryBlock = 0;
};

bool Follow(MessageStore& store, const NodeLocation& top, uint32_t topNid, const std::vector<int>& path, Found* out) {
  NodeDatabase& db = store.Nodes();
  Found at{top, topNid, 0};
  for (int index : path) {
    const Message message = store.OpenMessageAt(at.nid, at.where);
    if (!message.IsValid() || index >= message.AttachmentCount()) return false;
    const Attachment attachment = message.AttachmentAt(index);
    const SubnodeMap owner = db.Subnodes(at.where.bidSub);
    const auto object = owner.find(attachment.nid);
    if (object == owner.end()) return false;
    uint32_t nid = 0;
    for (const PropertyValue& v : attachment.props)
      if (v.id == kPidAttachData) nid = U32(v.data, 0);
    const auto entry = attachment.subnodes.find(nid);
    if (!nid || entry == attachment.subnodes.end()) return false;
    at = {{entry->second.bidData, entry->second.bidSub}, nid, object->second.bidSub};
  }
  *out = at;
  return true;
}

}  // namespace

bool WriteCraftedEmbeddings(const QString& path, const EmbeddingPlan& plan,
                            const std::vector<Redirect>& redirects, QString* error) {
  uint32_t topNid = 0;
  {
    pst::PstWriter writer;
    if (!writer.Create(path, "Crafted", QString(), error)) return false;
    writer.SetSyncOnFlush(false);
    const uint32_t folder = writer.GetOrCreateFolderPath({"Inbox"}, {"IPF.Note"}, error);
    if (!folder || !writer.AppendMessage(folder, *Build(plan), error, &topNid) || !writer.Close(error)) return false;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  QByteArray bytes = file.readAll();
  file.close();
  {
    MessageStore store;
    QString reason, detail;
    if (!store.Open(path, &reason, &detail)) {
      *error = reason;
      return false;
    }
    NodeDatabase& db = store.Nodes();
    const auto node = db.FindNode(topNid);
    if (!node) return false;
    const NodeLocation top{node->bidData, node->bidSub};
    for (const Redirect& r : redirects) {
      Found from, to;
      if (r.path.empty() || !Follow(store, top, topNid, r.path, &from) || !Follow(store, top, topNid, r.target, &to)) {
        *error = QStringLiteral("an embedded message of the plan was not found");
        return false;
      }
      const auto block = db.FindBlock(from.entryBlock);
      if (!block || block->ib + block->cb > uint64_t(bytes.size())) return false;
      char* data = bytes.data() + block->ib;
      // A leaf subnode block of a Unicode file: an 8-byte header, then entries of node id, data
      // block and subnode block, 8 bytes each.
      bool patched = false;
      for (uint32_t at = 8; at + 24 <= block->cb; at += 24) {
        if (qFromLittleEndian<uint64_t>(data + at) != from.nid) continue;
        qToLittleEndian<uint64_t>(to.where.bidData, data + at + 8);
        qToLittleEndian<uint64_t>(to.where.bidSub, data + at + 16);
        patched = true;
      }
      if (!patched) {
        *error = QStringLiteral("the entry of an embedded message was not found in its subnode block");
        return false;
      }
      const qsizetype trailer = qsizetype(block->ib) +
                                (block->cb + kBlockTrailerUnicode.size + kBlockAlign - 1) / kBlockAlign * kBlockAlign -
                                kBlockTrailerUnicode.size;
      qToLittleEndian<uint32_t>(FormatCrc(data, block->cb), bytes.data() + trailer + 4);
    }
  }
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) return false;
  return true;
}

bool WriteSelfEmbedding(const QString& path, int k, QString* error) {
  EmbeddingPlan plan{"Holds itself", {}};
  std::vector<Redirect> redirects;
  for (int i = 0; i < k; ++i) {
    plan.embedded.push_back({QStringLiteral("Copy %1").arg(i), {}});
    redirects.push_back({{i}, {}});
  }
  return WriteCraftedEmbeddings(path, plan, redirects, error);
}

void RepeatedLevels(int levels, int width, EmbeddingPlan* plan, std::vector<Redirect>* redirects) {
  EmbeddingPlan* at = plan;
  std::vector<int> path;
  for (int level = 1; level <= levels; ++level) {
    for (int j = 0; j < width; ++j) {
      at->embedded.push_back({QStringLiteral("Level %1 copy %2").arg(level).arg(j), {}});
      if (j == 0) continue;
      std::vector<int> from = path, to = path;
      from.push_back(j);
      to.push_back(0);
      redirects->push_back({from, to});
    }
    path.push_back(0);
    at = &at->embedded.front();
  }
}

void Ring(int size, int links, EmbeddingPlan* plan, std::vector<Redirect>* redirects) {
  for (int i = 0; i < size; ++i) {
    plan->embedded.push_back({QStringLiteral("Ring %1").arg(i), {}});
    for (int j = 0; j < links; ++j) {
      plan->embedded.back().embedded.push_back({QStringLiteral("Next %1 of %2").arg(j).arg(i), {}});
      redirects->push_back({{i, j}, {(i + 1) % size}});
    }
  }
}

int OpenEmbeddedRecords(CPSTEngineLibrary& engine, CQMMessageInfo& info, int* depth, int level) {
  *depth = std::max(*depth, level);
  int count = 0;
  CQMAttachmentList* attachments = info.GetAttachments();
  for (int i = 0; attachments && i < attachments->GetCount(); ++i) {
    CQMAttachmentInfo* attachment = attachments->GetAt(i);
    if (!attachment || !attachment->IsEmbeddedMessage()) continue;
    CQMMessageInfo nested;
    if (engine.GetPSTEmbededAttachmentInfo(attachment, &nested) == 1)
      count += 1 + OpenEmbeddedRecords(engine, nested, depth, level + 1);
    engine.RelesePSTData(&nested);
  }
  return count;
}

}  // namespace pstengine::test
