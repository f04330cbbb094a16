#include "companions/pstformat/PropertyContextWriter.h"

namespace pelinor::pst {

std::vector<QByteArray> SplitIntoBlocks(const QByteArray& data) {
  std::vector<QByteArray> blocks;
  for (int at = 0; at < data.size(); at += kMaxBlockData) blocks.push_back(data.mid(at, kMaxBlockData));
  return blocks;
}

std::uint32_t StoreVariableValue(PstHeapBuilder& heap, NodeImage& node, SubnodeIds& ids, const QByteArray& value) {
  if (value.size() <= kMaxHeapItem) return heap.Allocate(value);
  const std::uint32_t nid = ids.Next(kNidTypeLtp);
  node.subnodes[nid].blocks = SplitIntoBlocks(value);
  return nid;
}

void PstPropertyContextBuilder::SetObject(std::uint16_t id, std::uint32_t subnodeNid, std::uint32_t size) {
  QByteArray v(8, '\0');
  Put32(v, 0, subnodeNid);
  Put32(v, 4, size);
  m_values[(static_cast<std::uint32_t>(id) << 16) | kTypeObject] = v;
}

NodeImage PstPropertyContextBuilder::Build(SubnodeIds& ids) const {
  NodeImage node;
  PstHeapBuilder heap(kHeapClientProperties);
  const std::uint32_t header = heap.Allocate(QByteArray(8, '\0'));
  constexpr int kRecordSize = 8;  // property id, type, value or heap id
  QByteArray records;
  records.reserve(static_cast<qsizetype>(m_values.size()) * kRecordSize);
  int lastId = -1;
  // The values are in tag order, so the values of one id are next to each other: the first is kept.
  for (const auto& [tag, data] : m_values) {
    const std::uint16_t id = static_cast<std::uint16_t>(tag >> 16);
    const std::uint16_t type = static_cast<std::uint16_t>(tag & 0xFFFF);
    if (id == lastId) continue;
    lastId = id;
    std::uint32_t hnid = 0;
    if (IsInlineType(type)) {
      for (int i = 0; i < std::min(4, static_cast<int>(data.size())); ++i)
        hnid |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(data[i])) << (8 * i);
    } else if (type == kTypeObject) {
      hnid = heap.Allocate(data);
    } else {
      hnid = StoreVariableValue(heap, node, ids, data);
    }
    Append16(records, id);
    Append16(records, type);
    Append32(records, hnid);
  }
  BuildHeapBTree(heap, header, kPropertyKeySize, kPropertyDataSize, records);
  heap.SetUserRoot(header);
  node.blocks = heap.Build();
  return node;
}

}  // namespace pelinor::pst
