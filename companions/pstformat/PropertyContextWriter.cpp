#include "companions/pstformat/PropertyContextWriter.h"

namespace pelinor::pst {

namespace {

// The blocks a property context's heap may span. libpff keeps eight blocks of a heap at hand and,
// once a heap has more, drops the block holding the property records while it reads a value from
// another (it then reads freed memory and refuses the item); so values that would take a heap past
// eight blocks go to subnodes, as values too big for the heap always do.
constexpr std::size_t kMaxContextHeapBlocks = 8;

}  // namespace

std::vector<QByteArray> SplitIntoBlocks(const QByteArray& data) {
  std::vector<QByteArray> blocks;
  for (int at = 0; at < data.size(); at += kMaxBlockData) blocks.push_back(data.mid(at, kMaxBlockData));
  return blocks;
}

std::uint32_t StoreInSubnode(NodeImage& node, SubnodeIds& ids, const QByteArray& value) {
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
  // The values are in tag order, so the values of one id are next to each other: the first is kept.
  struct Property {
    std::uint16_t id, type;
    const QByteArray* data;
  };
  std::vector<Property> kept;
  int lastId = -1;
  for (const auto& [tag, data] : m_values) {
    const std::uint16_t id = static_cast<std::uint16_t>(tag >> 16);
    if (id == lastId) continue;
    lastId = id;
    kept.push_back({id, static_cast<std::uint16_t>(tag & 0xFFFF), &data});
  }
  // Heap items besides the variable-size values: the B-tree of the records and the references to
  // embedded objects (all of them counted, wherever they fall among the values).
  std::vector<int> tail = HeapBTreeNodeSizes(kPropertyKeySize, kPropertyDataSize, static_cast<qsizetype>(kept.size()));
  for (const Property& p : kept)
    if (p.type == kTypeObject) tail.push_back(8);
  const auto fitsInHeap = [&](const QByteArray& value) {
    if (value.size() > kMaxHeapItem) return false;
    // Each item opens at most one block: no need to try while that still leaves the heap small.
    if (heap.PageCount() + 1 + tail.size() <= kMaxContextHeapBlocks) return true;
    PstHeapBuilder trial = heap;
    trial.Allocate(value);
    for (int size : tail) trial.Allocate(QByteArray(size, '\0'));
    return trial.PageCount() <= kMaxContextHeapBlocks;
  };
  QByteArray records;
  records.reserve(static_cast<qsizetype>(kept.size()) * kRecordSize);
  for (const auto& [id, type, value] : kept) {
    const QByteArray& data = *value;
    std::uint32_t hnid = 0;
    if (IsInlineType(type)) {
      for (int i = 0; i < std::min(4, static_cast<int>(data.size())); ++i)
        hnid |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(data[i])) << (8 * i);
    } else if (type == kTypeObject) {
      hnid = heap.Allocate(data);
    } else {
      hnid = fitsInHeap(data) ? heap.Allocate(data) : StoreInSubnode(node, ids, data);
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
