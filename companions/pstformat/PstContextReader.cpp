/*
 * Reads a node's heap and the B-trees on it back into property maps and table rows. LoadHeap fills
 * a Heap with its pages, subnodes, client signature and user root, which Item, Value and WalkBTree
 * then read from. ReadProperties and ReadTable each load a heap, check its signature, walk the
 * B-tree named by the user root or by the table header, and turn each record or row into
 * PropertyValues. Values that are not inline come from a heap item or from the blocks of a
 * subnode. A lazily loaded heap fills its pages on first use through readPage, which is why pages
 * is mutable.
 */
#include "companions/pstformat/PstContextReader.h"

#include "companions/pstformat/HeapOnNode.h"
#include "companions/pstformat/TableContext.h"

#include <functional>

namespace pelinor::pst {

bool PstContextReader::LoadHeap(std::uint32_t nid, Heap* heap, bool lazy) {
  const NodeEntry* e = m_db.FindNode(nid);
  if (!e) return false;
  const NodeEntry entry = *e;
  if (lazy) {
    const std::vector<std::uint64_t> ids = m_db.DataBlockIds(entry.bidData);
    heap->pages.assign(ids.size(), QByteArray());
    if (!ids.empty()) heap->pages[0] = m_db.ReadBlock(ids[0]);
    // The lambda holds the block ids by value and the database by pointer, so the heap can outlive
    // this call but not the database; an index past the ids gives an empty page.
    heap->readPage = [db = &m_db, ids](std::size_t i) { return i < ids.size() ? db->ReadBlock(ids[i]) : QByteArray(); };
  } else {
    heap->pages = m_db.ReadDataBlocks(entry.bidData);
  }
  // Only the first page carries the heap header, so a node without blocks, or with a short or
  // wrongly signed first page, is no heap.
  if (heap->pages.empty() || heap->pages[0].size() < kHeapHeaderSize || U8(heap->pages[0], kHeapSignatureAt) != kHeapSignature) return false;
  heap->signature = U8(heap->pages[0], kHeapClientAt);
  heap->userRoot = U32(heap->pages[0], kHeapUserRootAt);
  heap->subnodes = m_db.ReadSubnodes(entry.bidSub);
  return true;
}

QByteArray PstContextReader::Item(const Heap& heap, std::uint32_t hid) {
  const std::size_t page = HeapIdBlock(hid);
  if (!IsHeapId(hid) || page >= heap.pages.size()) return QByteArray();
  // A lazy heap's page is read on first access and kept. An id that is not a heap id, or that
  // points past the pages, gives an empty item.
  if (heap.pages[page].isEmpty() && heap.readPage) heap.pages[page] = heap.readPage(page);
  QByteArray item;
  pstformat::HeapOnNode::ItemInBlock(heap.pages[page], HeapIdIndex(hid), &item);
  return item;
}

QByteArray PstContextReader::Value(const Heap& heap, std::uint32_t hnid) {
  if (hnid == 0) return QByteArray();
  if (IsHeapId(hnid)) return Item(heap, hnid);
  auto it = heap.subnodes.find(hnid);
  if (it == heap.subnodes.end()) return QByteArray();
  QByteArray out;
  // A subnode value is all of its data blocks joined; a subnode id the heap does not list gives
  // empty data rather than failure.
  for (const QByteArray& b : m_db.ReadDataBlocks(it->second.bidData)) out.append(b);
  return out;
}

bool PstContextReader::WalkBTree(const Heap& heap, std::uint32_t headerHid, int keySize, int dataSize, std::vector<QByteArray>* records,
                                 std::vector<std::pair<std::uint32_t, int>>* nodes) {
  const int step = keySize + dataSize;
  return WalkBTree(heap, headerHid, keySize, dataSize, [&](const QByteArray& leaf) {
    // Each leaf is cut into records of key plus data, and trailing bytes too short for a record
    // are dropped; with a 2-byte key and 6-byte data, a 20-byte leaf gives two records.
    for (int at = 0; at + step <= leaf.size(); at += step) records->push_back(leaf.mid(at, step));
  }, nodes);
}

bool PstContextReader::WalkBTree(const Heap& heap, std::uint32_t headerHid, int keySize, int dataSize,
                                 const std::function<void(const QByteArray& leaf)>& onLeaf, std::vector<std::pair<std::uint32_t, int>>* nodes) {
  const QByteArray header = Item(heap, headerHid);
  // The header must name a B-tree whose key and data sizes are exactly those expected.
  if (header.size() < kBthHeaderSize || U8(header, kBthTypeAt) != kHeapClientBTree || U8(header, kBthKeySizeAt) != keySize ||
      U8(header, kBthDataSizeAt) != dataSize)
    return false;
  bool ok = true;
  std::function<void(std::uint32_t, int)> walk = [&](std::uint32_t hid, int level) {
    const QByteArray node = Item(heap, hid);
    if (nodes) nodes->emplace_back(hid, level);
    if (level == 0) {
      onLeaf(node);
      return;
    }
    // Index nodes hold entries of a key followed by the 4-byte heap id of a child one level down.
    const int step = keySize + 4;
    for (int at = 0; at + step <= node.size(); at += step) {
      // Children of a node claiming level 8 or more are not visited; the walk then reports
      // failure, though leaves already passed to onLeaf stay.
      if (level < 8)
        walk(U32(node, at + keySize), level - 1);
      else
        ok = false;
    }
  };
  // A zero root is an empty tree: no records, and success.
  if (const std::uint32_t root = U32(header, kBthRootAt)) walk(root, U8(header, kBthLevelsAt));
  return ok;
}

bool PstContextReader::ReadProperties(std::uint32_t nid, PropertyMap* out) {
  Heap heap;
  if (!LoadHeap(nid, &heap) || heap.signature != kHeapClientProperties) return false;
  std::vector<QByteArray> records;
  if (!WalkBTree(heap, heap.userRoot, kPropertyKeySize, kPropertyDataSize, &records)) return false;
  for (const QByteArray& r : records) {
    const std::uint16_t id = U16(r, 0), type = U16(r, 2);
    const std::uint32_t hnid = U32(r, 4);
    PropertyValue v;
    v.type = type;
    if (IsInlineType(type))
      v.data = r.mid(4, FixedTypeSize(type));
    else
      v.data = Value(heap, hnid);
    (*out)[id] = v;
  }
  return true;
}

bool PstContextReader::ReadTable(std::uint32_t nid, TableContents* out) {
  Heap heap;
  if (!LoadHeap(nid, &heap) || heap.signature != kHeapClientTable) return false;
  pstformat::TableHeader header;
  if (!pstformat::ParseTableHeader(Item(heap, heap.userRoot), &header)) return false;
  const int end1 = header.end1, rowSize = header.rowSize;
  const std::uint32_t hidRowIndex = header.hidRowIndex, hnidRows = header.hnidRows;
  for (const pstformat::TableColumn& c : header.columns) out->tags.push_back(c.tag);
  std::vector<QByteArray> index;
  if (!WalkBTree(heap, hidRowIndex, kRowIndexKeySize, kRowIndexDataSize, &index)) return false;
  // A table without rows succeeds with only its column tags, before the row size is checked.
  if (index.empty()) return true;
  if (rowSize <= 0 || rowSize > kMaxBlockData) return false;
  // Rows in one heap item, or in the blocks of a subnode, never straddling two blocks.
  std::vector<QByteArray> blocks;
  if (IsHeapId(hnidRows)) {
    blocks.push_back(Item(heap, hnidRows));
  } else {
    auto it = heap.subnodes.find(hnidRows);
    if (it == heap.subnodes.end()) return false;
    blocks = m_db.ReadDataBlocks(it->second.bidData);
  }
  const std::size_t rowsPerBlock = static_cast<std::size_t>(kMaxBlockData / rowSize);
  for (const QByteArray& rec : index) {
    const std::uint32_t rowId = U32(rec, 0), number = U32(rec, 4);
    // Row number n lies in block n / rowsPerBlock at (n % rowsPerBlock) * rowSize; with 100 rows
    // per block, row 250 is in block 2 at offset 50 * rowSize. Rows in a heap item are counted
    // from its start.
    const std::size_t block = IsHeapId(hnidRows) ? 0 : number / rowsPerBlock;
    const int at = static_cast<int>((IsHeapId(hnidRows) ? number : number % rowsPerBlock) * static_cast<std::size_t>(rowSize));
    if (block >= blocks.size() || at + rowSize > blocks[block].size()) return false;
    const QByteArray row = blocks[block].mid(at, rowSize);
    PropertyMap values;
    for (const pstformat::TableColumn& c : header.columns) {
      const std::uint16_t id = static_cast<std::uint16_t>(c.tag >> 16), type = static_cast<std::uint16_t>(c.tag & 0xFFFF);
      // The row id is kept with the row, so the row id and version columns are not copied into its
      // values.
      if (id == prop::kLtpRowId || id == prop::kLtpRowVer) continue;
      if (!pstformat::CellExists(row.constData(), static_cast<int>(row.size()), end1, c.bit)) continue;
      if (c.offset + c.size > row.size()) continue;
      PropertyValue v;
      v.type = type;
      // Fixed-size cells hold the value itself; other cells hold the heap or subnode id of it.
      if (FixedTypeSize(type) > 0)
        v.data = row.mid(c.offset, c.size);
      else
        v.data = Value(heap, U32(row, c.offset));
      values[id] = v;
    }
    out->rows.emplace_back(rowId, std::move(values));
  }
  return true;
}

}  // namespace pelinor::pst
