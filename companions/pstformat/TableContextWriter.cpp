#include "companions/pstformat/TableContextWriter.h"

#include "companions/pstformat/PstContextReader.h"
#include "companions/pstformat/HeapOnNodeWriter.h"
#include "companions/pstformat/TableContext.h"

#include <algorithm>

namespace pelinor::pst {

PstTableContextBuilder::PstTableContextBuilder(const std::vector<std::uint32_t>& tags) {
  std::vector<std::uint32_t> all = {(static_cast<std::uint32_t>(prop::kLtpRowId) << 16) | kTypeInt32,
                                    (static_cast<std::uint32_t>(prop::kLtpRowVer) << 16) | kTypeInt32};
  for (std::uint32_t t : tags)
    if (std::find(all.begin(), all.end(), t) == all.end()) all.push_back(t);

  auto cellSize = [](std::uint32_t tag) {
    const int fixed = FixedTypeSize(static_cast<std::uint16_t>(tag & 0xFFFF));
    return fixed > 0 ? fixed : 4;  // variable-size values are heap or node ids
  };
  // Row layout: row id and version first, then 8-, 4-, 2- and 1-byte cells, then the
  // cell existence bitmap.
  int offset = 0, bit = 0;
  std::vector<Column> layout;
  for (int pass : {0, 8, 4, 2, 1}) {
    for (std::size_t i = 0; i < all.size(); ++i) {
      const bool isFixedHead = i < 2;
      const int size = cellSize(all[i]);
      if (pass == 0 ? !isFixedHead : (isFixedHead || size != pass)) continue;
      layout.push_back({all[i], offset, size, bit++});
      offset += size;
    }
    if (pass == 4) m_end4 = offset;
    if (pass == 2) m_end2 = offset;
    if (pass == 1) m_end1 = offset;
  }
  m_rowSize = m_end1 + (bit + 7) / 8;
  m_columns = layout;
  std::sort(m_columns.begin(), m_columns.end(), [](const Column& a, const Column& b) { return a.tag < b.tag; });
}

std::unique_ptr<PstTableContextBuilder> PstTableContextBuilder::Continue(PstNodeDatabase& db, std::uint32_t nid) {
  // Only the heap pages that hold the table's header and row index are read; the others hold
  // values of stored rows and are kept as they are.
  PstContextReader::Heap heap;
  if (!PstContextReader(db).LoadHeap(nid, &heap, true) || heap.signature != kHeapClientTable) return nullptr;
  std::unique_ptr<PstTableContextBuilder> t(new PstTableContextBuilder());

  const QByteArray info = PstContextReader::Item(heap, heap.userRoot);
  pstformat::TableHeader header;
  if (!pstformat::ParseTableHeader(info, &header) ||
      info.size() != kTcInfoColumnsAt + kColumnSize * static_cast<int>(header.columns.size()))
    return nullptr;
  t->m_end4 = header.end4;
  t->m_end2 = header.end2;
  t->m_end1 = header.end1;
  t->m_rowSize = header.rowSize;
  if (t->m_rowSize <= t->m_end1 || t->m_rowSize > kMaxBlockData) return nullptr;
  for (const pstformat::TableColumn& stored : header.columns) {
    const Column c{stored.tag, stored.offset, stored.size, stored.bit};
    if (c.offset + c.size > t->m_end1 || t->m_end1 + c.bit / 8 >= t->m_rowSize) return nullptr;
    t->m_columns.push_back(c);
  }
  std::sort(t->m_columns.begin(), t->m_columns.end(), [](const Column& a, const Column& b) { return a.tag < b.tag; });
  const std::uint32_t rowIdTag = (static_cast<std::uint32_t>(prop::kLtpRowId) << 16) | kTypeInt32;
  if (std::none_of(t->m_columns.begin(), t->m_columns.end(), [&](const Column& c) { return c.tag == rowIdTag; })) return nullptr;
  t->m_hidInfo = heap.userRoot;
  t->m_hidRowIndex = header.hidRowIndex;
  t->m_hidMatrix = header.hnidRows;
  t->m_started = true;

  // The row index; its leaves are kept when laid out as this builder lays them out. Entries are
  // read straight from each leaf.
  std::vector<std::pair<std::uint32_t, int>> nodes;
  std::vector<std::size_t> leafEntries;
  const auto readLeaf = [&](const QByteArray& leaf) {
    const int entries = static_cast<int>(leaf.size() / 8);
    for (int i = 0; i < entries; ++i) t->m_rowIndex.emplace_back(U32(leaf, 8 * i), U32(leaf, 8 * i + 4));
    leafEntries.push_back(static_cast<std::size_t>(entries));
  };
  if (PstContextReader::Item(heap, t->m_hidRowIndex).size() != kBthHeaderSize ||
      !PstContextReader::WalkBTree(heap, t->m_hidRowIndex, kRowIndexKeySize, kRowIndexDataSize, readLeaf, &nodes))
    return nullptr;
  std::vector<bool> seen(t->m_rowIndex.size(), false);
  for (std::size_t i = 0; i < t->m_rowIndex.size(); ++i) {
    const auto [id, number] = t->m_rowIndex[i];
    if (number >= t->m_rowIndex.size() || seen[number]) return nullptr;  // rows must be numbered 0..n-1
    seen[number] = true;
    if (i > 0 && t->m_rowIndex[i - 1].first >= id) return nullptr;
  }
  t->m_rows = t->m_rowIndex.size();
  const std::size_t perLeaf = static_cast<std::size_t>(kMaxHeapItem / 8);
  std::size_t counted = 0, leaf = 0;
  bool ours = true;
  for (const auto& [hid, level] : nodes) {
    if (level != 0) {
      t->m_indexUpper.push_back(hid);
      continue;
    }
    const std::size_t entries = leafEntries[leaf++];
    if (counted % perLeaf != 0 || entries > perLeaf) ours = false;
    counted += entries;
    t->m_indexLeaves.push_back(hid);
  }
  if (!ours) t->m_rebuildIndexFrom = 0;

  // The rows: in one heap item, or in the blocks of a subnode of which only the last can grow.
  const std::uint32_t hnidRows = t->m_hidMatrix;
  const std::size_t rowBytes = t->m_rows * static_cast<std::size_t>(t->m_rowSize);
  if (hnidRows == 0) {
    if (t->m_rows) return nullptr;
  } else if (IsHeapId(hnidRows)) {
    t->m_heapMatrix = PstContextReader::Item(heap, hnidRows);
    if (static_cast<std::size_t>(t->m_heapMatrix.size()) < rowBytes) return nullptr;
    t->m_heapMatrix.truncate(static_cast<int>(rowBytes));
  } else {
    auto it = heap.subnodes.find(hnidRows);
    if (it == heap.subnodes.end()) return nullptr;
    const std::vector<std::uint64_t> blocks = db.DataBlockIds(it->second.bidData);
    const std::size_t rowsPerBlock = static_cast<std::size_t>(kMaxBlockData / t->m_rowSize);
    const std::size_t needed = (t->m_rows + rowsPerBlock - 1) / rowsPerBlock;
    if (needed == 0 || blocks.size() != needed) return nullptr;
    QByteArray last = db.ReadBlock(blocks.back());
    const std::size_t lastRows = t->m_rows - (needed - 1) * rowsPerBlock;
    if (static_cast<std::size_t>(last.size()) < lastRows * static_cast<std::size_t>(t->m_rowSize)) return nullptr;
    last.truncate(static_cast<int>(lastRows * static_cast<std::size_t>(t->m_rowSize)));
    t->m_matrixNid = hnidRows;
    t->m_matrixBlocks.assign(needed - 1, QByteArray());
    t->m_matrixBlocks.push_back(last);
    t->m_cleanMatrixBlocks = needed - 1;
  }
  // Every other subnode holds a value of a stored row and stays as it is.
  for (const auto& [snid, ref] : heap.subnodes) {
    t->m_ids.Reserve(snid);
    if (snid != t->m_matrixNid) t->m_subnodes[snid].keep = true;
  }
  if (!t->m_heap.Load(heap.pages, heap.readPage)) return nullptr;
  return t;
}

void PstTableContextBuilder::AddRow(std::uint32_t rowId, std::map<std::uint16_t, PropertyValue> values) {
  m_ownedRows.push_back(std::move(values));
  m_pending.push_back({rowId, &m_ownedRows.back()});
}

void PstTableContextBuilder::AddRowRef(std::uint32_t rowId, const std::map<std::uint16_t, PropertyValue>& values) {
  m_pending.push_back({rowId, &values});
}

void PstTableContextBuilder::AddEncodedRow(std::uint32_t rowId, const std::map<std::uint16_t, PropertyValue>& values) {
  Start();
  if (!m_rowIndex.empty() && m_rowIndex.back().first >= rowId) m_encodedUnsorted = true;
  m_encodedFrom = std::min(m_encodedFrom, m_rowIndex.size());
  m_rowIndex.emplace_back(rowId, static_cast<std::uint32_t>(m_rows));
  PlaceRows({EncodeRow({rowId, &values}, m_ids)}, m_ids);
}

bool PstTableContextBuilder::SetFixedValues(std::uint32_t rowId, const std::map<std::uint16_t, PropertyValue>& values) {
  // The index is sorted by row id but for rows encoded since the last build.
  const std::size_t sorted = std::min(m_rowIndex.size(), m_encodedFrom);
  const auto end = m_rowIndex.begin() + static_cast<std::ptrdiff_t>(sorted);
  auto it = std::lower_bound(m_rowIndex.begin(), end, rowId, [](const auto& e, std::uint32_t id) { return e.first < id; });
  if (it == end || it->first != rowId)
    it = std::find_if(end, m_rowIndex.end(), [rowId](const auto& e) { return e.first == rowId; });
  if (it == m_rowIndex.end()) return false;
  const std::size_t number = it->second;

  QByteArray* cells = nullptr;
  int at = 0;
  std::size_t block = 0;
  if (!m_matrixNid) {
    cells = &m_heapMatrix;
    at = static_cast<int>(number) * m_rowSize;
  } else {
    const std::size_t rowsPerBlock = static_cast<std::size_t>(kMaxBlockData / m_rowSize);
    block = number / rowsPerBlock;
    if (block >= m_matrixBlocks.size()) return false;
    cells = &m_matrixBlocks[block];
    at = static_cast<int>((number % rowsPerBlock) * static_cast<std::size_t>(m_rowSize));
  }
  if (cells->size() < at + m_rowSize) return false;  // a block let go of
  char* row = cells->data() + at;
  for (const Column& c : m_columns) {
    const std::uint16_t id = static_cast<std::uint16_t>(c.tag >> 16);
    const std::uint16_t type = static_cast<std::uint16_t>(c.tag & 0xFFFF);
    if (id == prop::kLtpRowId || id == prop::kLtpRowVer || FixedTypeSize(type) <= 0) continue;
    const std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (c.bit % 8));
    char& bits = row[m_end1 + c.bit / 8];
    std::fill(row + c.offset, row + c.offset + c.size, '\0');
    bits = static_cast<char>(static_cast<std::uint8_t>(bits) & ~mask);
    auto value = values.find(id);
    if (value == values.end() || value->second.type != type) continue;
    const QByteArray& data = value->second.data;
    std::copy_n(data.constData(), std::min(c.size, static_cast<int>(data.size())), row + c.offset);
    bits = static_cast<char>(static_cast<std::uint8_t>(bits) | mask);
  }
  if (!m_matrixNid)
    m_heap.Set(m_hidMatrix, m_heapMatrix);
  else if (block < m_cleanMatrixBlocks)
    m_rewrittenMatrixBlocks.insert(block);
  return true;
}

void PstTableContextBuilder::Start() {
  if (m_started) return;
  // Outlook's order: the row index header at heap id 0x20, the table header at 0x40.
  m_hidRowIndex = m_heap.Allocate(QByteArray(8, '\0'));
  m_hidInfo = m_heap.Allocate(QByteArray(kTcInfoColumnsAt + kColumnSize * static_cast<int>(m_columns.size()), '\0'));
  m_heap.SetUserRoot(m_hidInfo);
  m_started = true;
}

QByteArray PstTableContextBuilder::EncodeRow(const Row& row, SubnodeIds& ids) {
  QByteArray cells(m_rowSize, '\0');
  const int ceb = m_end1;
  auto setBit = [&](int bit) { cells[ceb + bit / 8] = static_cast<char>(static_cast<std::uint8_t>(cells[ceb + bit / 8]) | (0x80u >> (bit % 8))); };
  for (const Column& c : m_columns) {
    const std::uint16_t id = static_cast<std::uint16_t>(c.tag >> 16);
    const std::uint16_t type = static_cast<std::uint16_t>(c.tag & 0xFFFF);
    if (id == prop::kLtpRowId) {
      Put32(cells, c.offset, row.id);
      setBit(c.bit);
      continue;
    }
    auto it = row.values->find(id);
    if (id == prop::kLtpRowVer && it == row.values->end()) {
      Put32(cells, c.offset, 1);
      setBit(c.bit);
      continue;
    }
    if (it == row.values->end() || it->second.type != type) continue;
    const QByteArray& data = it->second.data;
    if (FixedTypeSize(type) > 0) {
      for (int i = 0; i < std::min(c.size, static_cast<int>(data.size())); ++i) cells[c.offset + i] = data[i];
    } else if (data.size() <= kMaxHeapItem) {
      Put32(cells, c.offset, m_heap.Allocate(data));
    } else {
      const std::uint32_t nid = ids.Next(kNidTypeLtp);
      m_subnodes[nid].blocks = SplitIntoBlocks(data);
      Put32(cells, c.offset, nid);
    }
    setBit(c.bit);
  }
  return cells;
}

void PstTableContextBuilder::PlaceRows(const std::vector<QByteArray>& rows, SubnodeIds& ids) {
  const std::size_t total = m_rows + rows.size();
  if (!m_matrixNid && static_cast<long long>(total) * m_rowSize <= kMaxHeapItem) {
    for (const QByteArray& r : rows) m_heapMatrix.append(r);
    if (m_hidMatrix) m_heap.Free(m_hidMatrix);
    m_hidMatrix = m_heapMatrix.isEmpty() ? 0 : m_heap.Allocate(m_heapMatrix);
    m_rows = total;
    return;
  }
  if (!m_matrixNid) {
    // The rows outgrow the heap: they move to a subnode, blocks of whole rows.
    if (m_hidMatrix) m_heap.Free(m_hidMatrix);
    m_matrixNid = ids.Next(kNidTypeLtp);
    m_hidMatrix = m_matrixNid;
    const QByteArray earlier = m_heapMatrix;
    m_heapMatrix.clear();
    m_rows = 0;
    std::vector<QByteArray> again;
    for (int at = 0; at < earlier.size(); at += m_rowSize) again.push_back(earlier.mid(at, m_rowSize));
    again.insert(again.end(), rows.begin(), rows.end());
    PlaceRows(again, ids);
    return;
  }
  const std::size_t rowsPerBlock = static_cast<std::size_t>(kMaxBlockData / m_rowSize);
  for (const QByteArray& r : rows) {
    const std::size_t block = m_rows / rowsPerBlock;
    if (block >= m_matrixBlocks.size()) {
      // Rows never straddle blocks: a full block is padded to the block size.
      if (!m_matrixBlocks.empty()) m_matrixBlocks.back().append(QByteArray(kMaxBlockData - m_matrixBlocks.back().size(), '\0'));
      m_matrixBlocks.emplace_back();
    }
    m_cleanMatrixBlocks = std::min(m_cleanMatrixBlocks, block);
    m_matrixBlocks[block].append(r);
    ++m_rows;
  }
}

void PstTableContextBuilder::RebuildRowIndex(std::size_t firstChanged) {
  const std::size_t perLeaf = static_cast<std::size_t>(kMaxHeapItem / 8);
  const std::size_t firstLeaf = firstChanged / perLeaf;
  for (std::uint32_t hid : m_indexUpper) m_heap.Free(hid);
  m_indexUpper.clear();
  for (std::size_t i = firstLeaf; i < m_indexLeaves.size(); ++i) m_heap.Free(m_indexLeaves[i]);
  m_indexLeaves.resize(std::min(firstLeaf, m_indexLeaves.size()));
  for (std::size_t start = m_indexLeaves.size() * perLeaf; start < m_rowIndex.size(); start += perLeaf) {
    QByteArray leaf;
    for (std::size_t i = start; i < std::min(m_rowIndex.size(), start + perLeaf); ++i) {
      Append32(leaf, m_rowIndex[i].first);
      Append32(leaf, m_rowIndex[i].second);
    }
    m_indexLeaves.push_back(m_heap.Allocate(leaf));
  }
  // Index levels above the leaves are small and built again each time.
  struct Node {
    std::uint32_t key, hid;
  };
  std::vector<Node> nodes;
  for (std::size_t i = 0; i < m_indexLeaves.size(); ++i) nodes.push_back({m_rowIndex[i * perLeaf].first, m_indexLeaves[i]});
  int levels = 0;
  const std::size_t perIndex = static_cast<std::size_t>(kMaxHeapItem / 8);
  while (nodes.size() > 1) {
    std::vector<Node> upper;
    for (std::size_t start = 0; start < nodes.size(); start += perIndex) {
      QByteArray index;
      for (std::size_t i = start; i < std::min(nodes.size(), start + perIndex); ++i) {
        Append32(index, nodes[i].key);
        Append32(index, nodes[i].hid);
      }
      upper.push_back({nodes[start].key, m_heap.Allocate(index)});
      m_indexUpper.push_back(upper.back().hid);
    }
    nodes = std::move(upper);
    ++levels;
  }
  m_heap.Set(m_hidRowIndex, HeapBTreeHeader(kRowIndexKeySize, kRowIndexDataSize, levels, nodes.empty() ? 0 : nodes.front().hid));
}

NodeImage PstTableContextBuilder::Build(SubnodeIds& ids) {
  Start();
  std::size_t firstChanged = std::min({m_rowIndex.size(), m_rebuildIndexFrom, m_encodedFrom});
  // Index entries from here on are of rows added since the last build; those before are sorted.
  const std::size_t firstNew = std::min(m_rowIndex.size(), m_encodedFrom);
  const bool encodedBefore = m_encodedFrom != static_cast<std::size_t>(-1);
  bool sorted = !m_encodedUnsorted;
  m_rebuildIndexFrom = m_encodedFrom = static_cast<std::size_t>(-1);
  m_encodedUnsorted = false;
  std::vector<QByteArray> encoded;
  encoded.reserve(m_pending.size());
  for (const Row& row : m_pending) {
    const std::uint32_t number = static_cast<std::uint32_t>(m_rows + encoded.size());
    encoded.push_back(EncodeRow(row, ids));
    if (!m_rowIndex.empty() && m_rowIndex.back().first >= row.id) sorted = false;
    m_rowIndex.emplace_back(row.id, number);
  }
  const bool added = encodedBefore || !m_pending.empty();
  m_pending.clear();
  m_ownedRows.clear();
  if (!sorted) {
    // Writers add their rows in the order their writes end, not quite by row id: only the new
    // entries are sorted and merged in, and the index changes from the first entry that moved,
    // so that the leaves of the rows written before stay as written.
    const auto byId = [](const auto& a, const auto& b) { return a.first < b.first; };
    const auto first = m_rowIndex.begin() + static_cast<std::ptrdiff_t>(firstNew);
    std::stable_sort(first, m_rowIndex.end(), byId);
    if (first != m_rowIndex.end()) {
      const auto moved = std::upper_bound(m_rowIndex.begin(), first, *first, byId);
      firstChanged = std::min(firstChanged, static_cast<std::size_t>(moved - m_rowIndex.begin()));
    }
    std::inplace_merge(m_rowIndex.begin(), first, m_rowIndex.end(), byId);
  }
  if (!encoded.empty()) PlaceRows(encoded, ids);
  if (added || m_indexLeaves.empty() || firstChanged < m_rowIndex.size()) RebuildRowIndex(firstChanged);

  QByteArray info(kTcInfoColumnsAt, '\0');
  Put8(info, kTcInfoTypeAt, kHeapClientTable);
  Put8(info, kTcInfoColumnCountAt, static_cast<std::uint8_t>(m_columns.size()));
  Put16(info, kTcInfoEnd4At, static_cast<std::uint16_t>(m_end4));
  Put16(info, kTcInfoEnd2At, static_cast<std::uint16_t>(m_end2));
  Put16(info, kTcInfoEnd1At, static_cast<std::uint16_t>(m_end1));
  Put16(info, kTcInfoRowSizeAt, static_cast<std::uint16_t>(m_rowSize));
  Put32(info, kTcInfoRowIndexAt, m_hidRowIndex);
  Put32(info, kTcInfoRowsAt, m_hidMatrix);
  Put32(info, kTcInfoIndexAt, 0);
  for (const Column& c : m_columns) {
    const int at = info.size();
    info.resize(at + kColumnSize);
    Put32(info, at + kColumnTagAt, c.tag);
    Put16(info, at + kColumnOffsetAt, static_cast<std::uint16_t>(c.offset));
    Put8(info, at + kColumnSizeAt, static_cast<std::uint8_t>(c.size));
    Put8(info, at + kColumnBitAt, static_cast<std::uint8_t>(c.bit));
  }
  m_heap.Set(m_hidInfo, info);

  NodeImage node;
  m_heap.BuildChanged(node.blocks, node.unchanged);
  m_heap.MarkClean();
  if (m_matrixNid) {
    NodeImage& matrix = node.subnodes[m_matrixNid];
    for (std::size_t i = 0; i < m_matrixBlocks.size(); ++i) {
      const bool clean = i < m_cleanMatrixBlocks && !m_rewrittenMatrixBlocks.count(i);
      matrix.blocks.push_back(clean ? QByteArray() : m_matrixBlocks[i]);
      matrix.unchanged.push_back(clean);
    }
    // Only the last block can still grow; the ones before it are kept as written.
    m_cleanMatrixBlocks = m_matrixBlocks.empty() ? 0 : m_matrixBlocks.size() - 1;
    m_rewrittenMatrixBlocks.clear();
  }
  for (auto& [nid, value] : m_subnodes) {
    node.subnodes[nid] = value;
    value.unchanged.assign(value.blocks.size(), true);
    for (QByteArray& b : value.blocks) b = QByteArray();
  }
  return node;
}

void PstTableContextBuilder::ReleaseWritten(PstNodeDatabase& db, std::uint32_t nid) {
  // Rows that still fit in one heap item move with every row added, beside other writers:
  // such a small table stays whole. Once the rows are in their own subnode, rows added between
  // builds only take items of the last page; the other pages change only in Build().
  if (!m_matrixNid) return;
  for (std::size_t i = 0; i < m_cleanMatrixBlocks; ++i) m_matrixBlocks[i] = QByteArray();
  // The node's current version is looked up at each read: pages kept unchanged are shared by
  // every later version.
  m_heap.ReleaseClean([db = &db, nid](std::size_t page) {
    const NodeEntry* node = db->FindNode(nid);
    if (!node) return QByteArray();
    const std::vector<std::uint64_t> blocks = db->DataBlockIds(node->bidData);
    return page < blocks.size() ? db->ReadBlock(blocks[page]) : QByteArray();
  });
}

}  // namespace pelinor::pst
