/*
 * Builds the node images of property contexts and table contexts on top of PstHeapBuilder. A
 * property context collects values by full tag. Its Build turns each value into an 8-byte record
 * of id, type and either an inline value or a heap or node id, and stores the records in a heap
 * B-tree whose header becomes the heap's user root. A table context fixes its row layout once in
 * the constructor. Its Build sorts rows by id, packs each into a fixed-size row ending in a cell
 * existence bitmap, stores the row matrix in the heap or in a subnode, and makes a column-info
 * record the user root. Values too big for a heap item go to new subnodes numbered by the caller's
 * SubnodeIds, so one SubnodeIds must serve a whole node.
 */
#include "companions/mapi/pst/PstContexts.h"

#include "companions/mapi/pst/PstHeap.h"

#include <algorithm>

namespace pelinor::pst {

std::vector<QByteArray> SplitIntoBlocks(const QByteArray& data) {
  std::vector<QByteArray> blocks;
  // The last block is whatever is left, so 20000 bytes give blocks of 8176, 8176 and 3648; empty
  // data gives no blocks.
  for (int at = 0; at < data.size(); at += kMaxBlockData) blocks.push_back(data.mid(at, kMaxBlockData));
  return blocks;
}

std::uint32_t StoreVariableValue(PstHeapBuilder& heap, NodeImage& node, SubnodeIds& ids, const QByteArray& value) {
  // A value of exactly 3580 bytes still goes to the heap, while 3581 bytes make a subnode. Heap
  // ids from Allocate have their low five bits zero and subnode ids carry type 0x1F, so the
  // returned number says by itself which one it is.
  if (value.size() <= kMaxHeapItem) return heap.Allocate(value);
  const std::uint32_t nid = ids.Next(kNidTypeLtp);
  node.subnodes[nid].blocks = SplitIntoBlocks(value);
  return nid;
}

void PstPropertyContextBuilder::SetObject(std::uint16_t id, std::uint32_t subnodeNid, std::uint32_t size) {
  // An object value is 8 bytes: the subnode's node id, then the size of its data. Build always
  // places it in the heap, whatever its size.
  QByteArray v(8, '\0');
  Put32(v, 0, subnodeNid);
  Put32(v, 4, size);
  m_values[(static_cast<std::uint32_t>(id) << 16) | kTypeObject] = v;
}

NodeImage PstPropertyContextBuilder::Build(SubnodeIds& ids) const {
  NodeImage node;
  // 0xBC is the client signature written into the first heap page for a property context.
  PstHeapBuilder heap(0xBC);
  std::vector<QByteArray> records;
  std::map<std::uint16_t, bool> seen;
  // m_values is a std::map keyed by id << 16 | type, so records come out in ascending id order, as
  // the B-tree needs. When one id has several types, the lowest type wins and the others are
  // dropped.
  for (const auto& [tag, data] : m_values) {
    const std::uint16_t id = static_cast<std::uint16_t>(tag >> 16);
    const std::uint16_t type = static_cast<std::uint16_t>(tag & 0xFFFF);
    if (seen[id]) continue;  // one value per id
    seen[id] = true;
    std::uint32_t hnid = 0;
    if (IsInlineType(type)) {
      // Inline values take their first four bytes in little-endian order, and shorter data leaves
      // the high bytes zero: the two bytes 0x34 0x12 give 0x00001234.
      for (int i = 0; i < std::min(4, static_cast<int>(data.size())); ++i)
        hnid |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(data[i])) << (8 * i);
    } else if (type == kTypeObject) {
      hnid = heap.Allocate(data);
    } else {
      hnid = StoreVariableValue(heap, node, ids, data);
    }
    QByteArray rec(8, '\0');
    Put16(rec, 0, id);
    Put16(rec, 2, type);
    Put32(rec, 4, hnid);
    records.push_back(rec);
  }
  // The key is the 2-byte property id and the data is the 6 bytes of type and value, matching the
  // 8-byte records. SetUserRoot must come before heap.Build, because the root is written into page
  // 0.
  heap.SetUserRoot(BuildHeapBTree(heap, 2, 6, records));
  node.blocks = heap.Build();
  return node;
}

PstTableContextBuilder::PstTableContextBuilder(const std::vector<std::uint32_t>& tags) {
  // The row id and row version columns always come first, typed Int32. Tags equal to these, or
  // repeated in the list, are dropped by the find below.
  std::vector<std::uint32_t> all = {(static_cast<std::uint32_t>(prop::kLtpRowId) << 16) | kTypeInt32,
                                    (static_cast<std::uint32_t>(prop::kLtpRowVer) << 16) | kTypeInt32};
  for (std::uint32_t t : tags)
    if (std::find(all.begin(), all.end(), t) == all.end()) all.push_back(t);

  auto cellSize = [](std::uint32_t tag) {
    const int fixed = FixedSizeOf(static_cast<std::uint16_t>(tag & 0xFFFF));
    return fixed > 0 ? fixed : 4;  // variable-size values are heap or node ids
  };
  // Row layout: row id and version first, then 8-, 4-, 2- and 1-byte cells, then the
  // cell existence bitmap.
  int offset = 0, bit = 0;
  std::vector<Column> layout;
  // Pass 0 places the two head columns at offsets 0 and 4. Each later pass places only the cells
  // of that size, so larger cells come before smaller ones. Cell existence bits are numbered in
  // placement order, so the head columns get bits 0 and 1.
  for (int pass : {0, 8, 4, 2, 1}) {
    for (std::size_t i = 0; i < all.size(); ++i) {
      const bool isFixedHead = i < 2;
      const int size = cellSize(all[i]);
      // On pass 0 only the head columns are placed. On the other passes the head columns are
      // skipped, as are cells of other sizes.
      if (pass == 0 ? !isFixedHead : (isFixedHead || size != pass)) continue;
      layout.push_back({all[i], offset, size, bit++});
      offset += size;
    }
    // m_end4 counts the head columns together with every 8- and 4-byte cell, because it is taken
    // after pass 4.
    if (pass == 4) m_end4 = offset;
    if (pass == 2) m_end2 = offset;
    if (pass == 1) m_end1 = offset;
  }
  // For example, the two head columns plus one 8-byte and one 2-byte column give end4 = 16, end2 =
  // 18, end1 = 18 and 4 bits. One bitmap byte then makes m_rowSize 19.
  m_rowSize = m_end1 + (bit + 7) / 8;
  m_columns = layout;
  // The columns are kept sorted by tag for the column-info record and for Build, but each keeps
  // the offset and bit it got from the layout.
  std::sort(m_columns.begin(), m_columns.end(), [](const Column& a, const Column& b) { return a.tag < b.tag; });
}

void PstTableContextBuilder::AddRow(std::uint32_t rowId, std::map<std::uint16_t, PropertyValue> values) {
  // A deque does not move its elements on push_back, so the pointer stored in m_rows stays valid
  // as more rows are added.
  m_ownedRows.push_back(std::move(values));
  m_rows.push_back({rowId, &m_ownedRows.back()});
}

void PstTableContextBuilder::AddRowRef(std::uint32_t rowId, const std::map<std::uint16_t, PropertyValue>& values) {
  // Only the address is kept, so the caller's map must outlive Build.
  m_rows.push_back({rowId, &values});
}

NodeImage PstTableContextBuilder::Build(SubnodeIds& ids) const {
  NodeImage node;
  PstHeapBuilder heap(0x7C);

  // Pointers are sorted so rows are laid out in row id order; stable_sort keeps the order in which
  // rows were added when ids are equal.
  std::vector<const Row*> sorted;
  for (const Row& r : m_rows) sorted.push_back(&r);
  std::stable_sort(sorted.begin(), sorted.end(), [](const Row* a, const Row* b) { return a->id < b->id; });

  QByteArray matrix;
  matrix.reserve(static_cast<int>(sorted.size()) * m_rowSize);
  // With m_rowSize 19, 8176 / 19 gives 430 rows per block of the row matrix.
  const int rowsPerBlock = kMaxBlockData / m_rowSize;
  // The whole matrix must fit one heap item (3580 bytes) to stay in the heap; the product is taken
  // as long long so large tables cannot overflow int.
  const bool inHeap = static_cast<long long>(sorted.size()) * m_rowSize <= kMaxHeapItem;
  std::vector<QByteArray> indexRecords;
  for (std::size_t r = 0; r < sorted.size(); ++r) {
    const Row& row = *sorted[r];
    QByteArray cells(m_rowSize, '\0');
    const int ceb = m_end1;
    // Bit 0 is the most significant bit of the first bitmap byte, so bit 9 sets mask 0x40 in byte
    // ceb + 1.
    auto setBit = [&](int bit) { cells[ceb + bit / 8] = static_cast<char>(static_cast<std::uint8_t>(cells[ceb + bit / 8]) | (0x80u >> (bit % 8))); };
    for (const Column& c : m_columns) {
      const std::uint16_t id = static_cast<std::uint16_t>(c.tag >> 16);
      const std::uint16_t type = static_cast<std::uint16_t>(c.tag & 0xFFFF);
      // The row id cell always comes from row.id, whatever the values map holds.
      if (id == prop::kLtpRowId) {
        Put32(cells, c.offset, row.id);
        setBit(c.bit);
        continue;
      }
      auto it = row.values->find(id);
      // A row with no row version value gets version 1.
      if (id == prop::kLtpRowVer && it == row.values->end()) {
        Put32(cells, c.offset, 1);
        setBit(c.bit);
        continue;
      }
      // An absent value, or one whose type differs from the column's, leaves the cell zero and its
      // bit clear.
      if (it == row.values->end() || it->second.type != type) continue;
      const QByteArray& data = it->second.data;
      if (FixedSizeOf(type) > 0) {
        // Fixed-size data is copied up to the cell size; shorter data leaves the rest of the cell
        // zero.
        for (int i = 0; i < std::min(c.size, static_cast<int>(data.size())); ++i) cells[c.offset + i] = data[i];
      } else {
        // Each variable-size value is stored separately for each row, so a large value can add a
        // subnode per row.
        Put32(cells, c.offset, StoreVariableValue(heap, node, ids, data));
      }
      setBit(c.bit);
    }
    // Rows never straddle blocks of the row matrix: pad the end of each full block.
    if (!inHeap && r > 0 && r % static_cast<std::size_t>(rowsPerBlock) == 0) {
      // used is how far the current block is filled. With 19-byte rows, 430 rows fill 8170 bytes,
      // so 6 zero bytes are appended before row 430.
      const int used = (matrix.size() % kMaxBlockData);
      if (used) matrix.append(QByteArray(kMaxBlockData - used, '\0'));
    }
    matrix.append(cells);
    QByteArray rec(8, '\0');
    Put32(rec, 0, row.id);
    // Each index record maps a row id (4-byte key) to the row's zero-based position in sorted
    // order (4-byte data).
    Put32(rec, 4, static_cast<std::uint32_t>(r));
    indexRecords.push_back(rec);
  }

  std::uint32_t hnidRows = 0;
  // With no rows, hnidRows stays 0 and no matrix is stored.
  if (!sorted.empty()) {
    if (inHeap) {
      hnidRows = heap.Allocate(matrix);
    } else {
      hnidRows = ids.Next(kNidTypeLtp);
      std::vector<QByteArray>& blocks = node.subnodes[hnidRows].blocks;
      // Each slice of kMaxBlockData bytes becomes one block of the subnode, matching the padding
      // put in above.
      for (int at = 0; at < matrix.size(); at += kMaxBlockData) {
        QByteArray b = matrix.mid(at, kMaxBlockData);
        // The last block holds only its rows, not the padding.
        if (at + kMaxBlockData >= matrix.size()) b.truncate(((b.size() + m_rowSize - 1) / m_rowSize) * m_rowSize);
        blocks.push_back(b);
      }
    }
  }
  // The index B-tree is built even with no rows; it then has only a header with root 0.
  const std::uint32_t rowIndex = BuildHeapBTree(heap, 4, 4, indexRecords);

  // The column-info record is a 22-byte header: signature 0x7C, column count, the three cell group
  // ends, row size, row index heap id, row matrix id and a zero field. An 8-byte descriptor for
  // each column follows.
  QByteArray info(22, '\0');
  Put8(info, 0, 0x7C);
  Put8(info, 1, static_cast<std::uint8_t>(m_columns.size()));
  Put16(info, 2, static_cast<std::uint16_t>(m_end4));
  Put16(info, 4, static_cast<std::uint16_t>(m_end2));
  Put16(info, 6, static_cast<std::uint16_t>(m_end1));
  Put16(info, 8, static_cast<std::uint16_t>(m_rowSize));
  Put32(info, 10, rowIndex);
  Put32(info, 14, hnidRows);
  Put32(info, 18, 0);
  for (const Column& c : m_columns) {
    const int at = info.size();
    info.resize(at + 8);
    Put32(info, at, c.tag);
    Put16(info, at + 4, static_cast<std::uint16_t>(c.offset));
    Put8(info, at + 6, static_cast<std::uint8_t>(c.size));
    Put8(info, at + 7, static_cast<std::uint8_t>(c.bit));
  }
  // The column-info record becomes the user root, the same way the property context's B-tree
  // header does.
  heap.SetUserRoot(heap.Allocate(info));
  node.blocks = heap.Build();
  return node;
}

}  // namespace pelinor::pst
