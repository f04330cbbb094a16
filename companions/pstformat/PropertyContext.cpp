#include "companions/pstformat/PropertyContext.h"

#include "companions/pstformat/Bytes.h"

#include <QStringDecoder>
#include <QtEndian>
#include <algorithm>

namespace pstformat {

PropertyValue ReadHnidValue(NodeDatabase& db, const HeapOnNode& heap, const SubnodeMap& subnodes,
                            uint32_t hnid, int64_t subnodeLimit, bool inPlace) {
  PropertyValue value;
  if (hnid == 0) return value;
  if (IsHeapId(hnid)) {
    value.readable = heap.Item(hnid, &value.data, inPlace);
    return value;
  }
  auto it = subnodes.find(hnid);
  if (it == subnodes.end()) {
    value.readable = false;
    return value;
  }
  const int64_t declared = db.DataSize(it->second.bidData);
  if (subnodeLimit >= 0 && (declared < 0 || declared > subnodeLimit)) {
    value.subnode = hnid;
    return value;
  }
  value.data = db.ReadData(it->second.bidData, subnodeLimit);
  // Blocks that cannot be read are left out of the data: a value shorter than its tree says
  // (or whose tree cannot be read at all) was not recovered.
  const bool cut = subnodeLimit >= 0 && value.data.size() >= subnodeLimit;
  if (declared < 0 || (!cut && value.data.size() < declared)) {
    value.readable = false;
    value.lostSize = declared;
  }
  return value;
}

bool PropertyContext::Load(NodeDatabase& db, const NodeLocation& node, QString* error,
                           int64_t subnodeLimit) {
  return Load(db, node, db.Subnodes(node.bidSub), error, subnodeLimit);
}

bool PropertyContext::Load(NodeDatabase& db, const NodeLocation& node, const SubnodeMap& subnodes,
                           QString* error, int64_t subnodeLimit) {
  m_subnodes = subnodes;
  return ReadValues(db, node, {}, error, subnodeLimit);
}

bool PropertyContext::LoadOnly(NodeDatabase& db, const NodeLocation& node, std::span<const uint16_t> ids,
                               int64_t subnodeLimit) {
  m_subnodes.clear();
  return ReadValues(db, node, ids, nullptr, subnodeLimit);
}

bool PropertyContext::ReadValues(NodeDatabase& db, const NodeLocation& node, std::span<const uint16_t> only,
                                 QString* error, int64_t subnodeLimit) {
  m_values.clear();
  m_damaged = false;
  // Reading only some values (for a listing), the blocks are kept for the whole read that
  // mostly follows. A whole read takes its values out of the file's blocks where they lie.
  std::shared_ptr<const void> mapping;
  HeapOnNode heap(only.empty() ? db.ViewDataBlocks(node.bidData, &mapping) : db.ReadDataBlocks(node.bidData, true));
  if (!heap.IsValid() || heap.ClientSignature() != kHeapClientProperties) {
    if (error) *error = QStringLiteral("no property context (heap signature %1)").arg(heap.ClientSignature());
    return false;
  }
  int keySize = 0, dataSize = 0;
  std::vector<HeapOnNode::Record> records;
  bool broken = false;
  size_t found = 0;
  if (only.empty()) {
    records = heap.BTreeRecords(heap.UserRoot(), &keySize, &dataSize, &broken);
    found = records.size();
  } else {
    // Only the records asked for are copied out of the heap.
    heap.VisitBTree(heap.UserRoot(), &keySize, &dataSize, [&](const char* key, const char* data) {
      ++found;
      if (keySize == kPropertyKeySize && dataSize == kPropertyDataSize &&
          std::find(only.begin(), only.end(), qFromLittleEndian<uint16_t>(key)) != only.end())
        records.push_back({QByteArray(key, 2), QByteArray(data, 6)});
    }, &broken);
  }
  if (keySize != kPropertyKeySize || dataSize != kPropertyDataSize) {
    if (error) *error = QStringLiteral("property B-tree has entries of %1+%2 bytes").arg(keySize).arg(dataSize);
    return false;
  }
  // A tree whose nodes cannot be read is no empty set of properties.
  if (broken && found == 0) {
    if (error) *error = QStringLiteral("property B-tree names nodes that cannot be read");
    return false;
  }
  m_damaged = broken;
  // Reading only some values, the subnodes are read where one of them lives there.
  bool subnodesRead = only.empty();
  m_values.reserve(only.empty() ? records.size() : only.size());
  for (const auto& record : records) {
    const uint16_t id = U16(record.key, 0);  // only those asked for, where some were
    const uint16_t type = U16(record.data, 0);
    const uint32_t hnid = U32(record.data, 2);
    PropertyValue value;
    if (IsInlineType(type)) {
      value.data = record.data.mid(2, FixedTypeSize(type));
    } else {
      if (!subnodesRead && hnid != 0 && !IsHeapId(hnid)) {
        m_subnodes = db.Subnodes(node.bidSub);
        subnodesRead = true;
      }
      value = ReadHnidValue(db, heap, m_subnodes, hnid, subnodeLimit);
    }
    value.id = id;
    value.type = type;
    m_values.push_back(std::move(value));
  }
  return true;
}

const PropertyValue* PropertyContext::Find(uint16_t id) const {
  for (const PropertyValue& v : m_values)
    if (v.id == id) return &v;
  return nullptr;
}

QString PropertyString(const PropertyValue* value, uint32_t codePage) {
  if (!value || value->data.isEmpty()) return {};
  if (value->type == kTypeUnicode) {
    QString s = QString::fromUtf16(reinterpret_cast<const char16_t*>(value->data.constData()),
                                   value->data.size() / 2);
    const qsizetype nul = s.indexOf(QChar(0));
    return nul >= 0 ? s.left(nul) : s;
  }
  if (value->type != kTypeString8) return {};
  QByteArray bytes = value->data;
  const qsizetype nul = bytes.indexOf('\0');
  if (nul >= 0) bytes.truncate(nul);
  const QByteArray name = codePage ? "windows-" + QByteArray::number(codePage) : "windows-1252";
  QStringDecoder decoder(name.constData());
  if (!decoder.isValid()) return QString::fromLatin1(bytes);
  return decoder.decode(bytes);
}

uint32_t PropertyUInt32(const PropertyValue* value, uint32_t fallback) {
  if (!value || value->data.size() < 4) return fallback;
  return U32(value->data, 0);
}

}  // namespace pstformat
