/*
 * Reads items out of a node's heap blocks and walks the B-trees stored in those items. Item splits
 * a heap id into a block index and a 1-based page-map index, then hands the block to ItemInBlock,
 * which bounds-checks the page map before slicing. VisitBTree reads a tree's header item, and
 * VisitRecords descends from the root through the index items to the leaf items, passing each
 * record's key and data pointers to a callback. BTreeRecords collects copies of those records. A
 * shared set of visited heap ids keeps a damaged tree from walking any node twice.
 */
#include "companions/pstformat/HeapOnNode.h"

#include "companions/pstformat/Bytes.h"

namespace pstformat {

bool HeapOnNode::IsValid() const { return !m_blocks.empty() && U8(m_blocks[0], kHeapSignatureAt) == kHeapSignature; }

uint8_t HeapOnNode::ClientSignature() const { return m_blocks.empty() ? 0 : U8(m_blocks[0], kHeapClientAt); }

uint32_t HeapOnNode::UserRoot() const { return m_blocks.empty() ? 0 : U32(m_blocks[0], kHeapUserRootAt); }

bool HeapOnNode::Item(uint32_t hid, QByteArray* item, bool inPlace) const {
  item->clear();
  // Heap id 0 and ids that IsHeapId rejects name no item of the heap.
  if (!IsHeapId(hid) || hid == 0) return false;
  const size_t blockIndex = HeapIdBlock(hid);
  if (blockIndex >= m_blocks.size()) return false;
  return ItemInBlock(m_blocks[blockIndex], HeapIdIndex(hid), item, inPlace);
}

bool HeapOnNode::ItemInBlock(const QByteArray& block, uint32_t index, QByteArray* item, bool inPlace) {
  item->clear();
  if (index == 0) return false;
  const uint16_t pageMap = U16(block, kHeapPageMapAt);
  const uint16_t allocated = U16(block, pageMap + kPageMapCountAt);
  const qsizetype offsets = qsizetype(pageMap) + kPageMapOffsetsAt;
  // The offsets array holds allocated+1 entries, and item k runs from entry k-1 to entry k; so for
  // index 2 the item is the bytes from the second entry up to the third.
  if (index > allocated || !InRange(block, offsets, 2 * (qsizetype(allocated) + 1))) return false;
  const uint16_t start = U16(block, offsets + 2 * (index - 1));
  const uint16_t end = U16(block, offsets + 2 * index);
  if (end < start || !InRange(block, start, end - start)) return false;
  *item = inPlace ? QByteArray::fromRawData(block.constData() + start, end - start) : block.mid(start, end - start);
  return true;
}

int HeapOnNode::ItemsInBlock(size_t blockIndex) const {
  if (blockIndex >= m_blocks.size()) return 0;
  const QByteArray& block = m_blocks[blockIndex];
  const uint16_t pageMap = U16(block, kHeapPageMapAt);
  return InRange(block, pageMap + kPageMapCountAt, 2) ? U16(block, pageMap + kPageMapCountAt) : 0;
}

void HeapOnNode::VisitRecords(uint32_t hid, int level, int keySize, int dataSize, int depth,
                              const RecordVisitor& visit, std::unordered_set<uint32_t>* walked, bool* broken) const {
  // A sound tree names each of its nodes once: one named again (the tree loops, or names a node
  // over and over) is not visited again.
  QByteArray node;
  // The id is recorded before the read, so a node named twice is skipped the second time without
  // setting broken again.
  if (!walked->insert(hid).second) return;
  // depth caps the descent at nine nodes, whatever level count the header claims. The node is read
  // in place, so the pointers handed to visit stay valid only while this walk runs.
  if (depth > 8 || !Item(hid, &node, true)) {
    *broken = true;  // what lay below the node is lost
    return;
  }
  if (level == 0) {
    const int size = keySize + dataSize;
    // Leaf records lie back to back, each keySize+dataSize bytes long; a tail shorter than one
    // record is skipped.
    for (qsizetype at = 0; at + size <= node.size(); at += size)
      visit(node.constData() + at, node.constData() + at + keySize);
    return;
  }
  const int size = keySize + 4;
  // Each index entry is a key followed by the 32-bit heap id of a child node.
  for (qsizetype at = 0; at + size <= node.size(); at += size)
    VisitRecords(U32(node, at + keySize), level - 1, keySize, dataSize, depth + 1, visit, walked, broken);
}

void HeapOnNode::VisitBTree(uint32_t hidHeader, int* keySize, int* dataSize,
                            const RecordVisitor& visit, bool* broken) const {
  QByteArray header;
  if (!Item(hidHeader, &header) || header.size() < kBthHeaderSize || U8(header, kBthTypeAt) != kHeapClientBTree) return;
  const int key = U8(header, kBthKeySizeAt), data = U8(header, kBthDataSizeAt), levels = U8(header, kBthLevelsAt);
  // The sizes are reported even when the checks below then refuse the tree; on every early return
  // broken is left as it was.
  if (keySize) *keySize = key;
  if (dataSize) *dataSize = data;
  if (key == 0 || key > 16 || data > 32) return;
  const uint32_t root = U32(header, kBthRootAt);
  std::unordered_set<uint32_t> walked;
  bool lost = false;
  // A root of 0 is an empty tree, which yields no records and sets broken to false.
  if (root) VisitRecords(root, levels, key, data, 0, visit, &walked, &lost);
  if (broken) *broken = lost;
}

std::vector<HeapOnNode::Record> HeapOnNode::BTreeRecords(uint32_t hidHeader, int* keySize,
                                                         int* dataSize, bool* broken) const {
  std::vector<Record> records;
  int key = 0, data = 0;
  VisitBTree(hidHeader, &key, &data, [&](const char* k, const char* d) {
    // The bytes are copied here because the pointers refer to heap bytes read in place; key and
    // data were set by VisitBTree before any record is visited.
    records.push_back({QByteArray(k, key), QByteArray(d, data)});
  }, broken);
  if (keySize) *keySize = key;
  if (dataSize) *dataSize = data;
  return records;
}

}  // namespace pstformat
