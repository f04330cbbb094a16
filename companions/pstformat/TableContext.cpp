#include "companions/pstformat/TableContext.h"

#include "companions/pstformat/Bytes.h"

#include <QtEndian>
#include <algorithm>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>
#include <unordered_map>

namespace pstformat {

bool ParseTableHeader(const QByteArray& info, TableHeader* header, QString* why) {
  if (U8(info, kTcInfoTypeAt) != kHeapClientTable) {
    if (why) *why = QStringLiteral("table header unreadable");
    return false;
  }
  const int columns = U8(info, kTcInfoColumnCountAt);
  if (!InRange(info, kTcInfoColumnsAt, qsizetype(columns) * kColumnSize)) {
    if (why) *why = QStringLiteral("table header too short");
    return false;
  }
  header->end4 = U16(info, kTcInfoEnd4At);
  header->end2 = U16(info, kTcInfoEnd2At);
  header->end1 = U16(info, kTcInfoEnd1At);
  header->rowSize = U16(info, kTcInfoRowSizeAt);
  header->hidRowIndex = U32(info, kTcInfoRowIndexAt);
  header->hnidRows = U32(info, kTcInfoRowsAt);
  header->columns.clear();
  header->columns.reserve(size_t(columns));
  for (int i = 0; i < columns; ++i) {
    const int at = kTcInfoColumnsAt + i * kColumnSize;
    header->columns.push_back({U32(info, at + kColumnTagAt), U16(info, at + kColumnOffsetAt), U8(info, at + kColumnSizeAt),
                               U8(info, at + kColumnBitAt)});
  }
  return true;
}

bool TableContext::Load(NodeDatabase& db, const NodeLocation& node, QString* error) {
  return Load(db, node, db.Subnodes(node.bidSub), error);
}

bool TableContext::Load(NodeDatabase& db, const NodeLocation& node, const SubnodeMap& subnodes,
                        QString* error) {
  m_columns.clear();
  m_untrusted.clear();
  m_rowCount = 0;
  m_matrixRowCount = 0;
  m_rowsPerBlock = 0;
  m_blockFirstRow.clear();
  m_rowOrder.clear();
  m_matrix.clear();
  m_matrixBlocks.clear();
  m_mappedSpans.clear();
  m_bytesRead = 0;
  m_subnodes = subnodes;
  // The heap and the row matrix are read where the file holds them: a table of many rows is
  // never copied whole.
  std::shared_ptr<const void> heapMapping;
  std::vector<QByteArray> heapBlocks = db.ViewDataBlocks(node.bidData, &heapMapping);
  NoteMappedSpan(heapBlocks, db.MappedBytes());
  m_heap = HeapOnNode(std::move(heapBlocks));
  m_mappings = {std::move(heapMapping)};
  auto fail = [&](const QString& why) {
    if (error) *error = why;
    m_rowCount = 0;
    m_rowOrder.clear();
    return false;
  };
  if (!m_heap.IsValid() || m_heap.ClientSignature() != kHeapClientTable)
    return fail(QStringLiteral("no table context (heap signature %1)").arg(m_heap.ClientSignature()));
  QByteArray info;
  TableHeader header;
  QString why;
  if (!m_heap.Item(m_heap.UserRoot(), &info)) return fail(QStringLiteral("table header unreadable"));
  if (!ParseTableHeader(info, &header, &why)) return fail(why);
  m_cebOffset = header.end1;
  m_rowSize = header.rowSize;
  const uint32_t hnidRows = header.hnidRows;
  for (const TableColumn& c : header.columns)
    if (c.offset + c.size <= m_rowSize && c.bit / 8 + m_cebOffset < m_rowSize) m_columns.push_back(c);
  if (m_rowSize <= 0 || m_cebOffset > m_rowSize) return fail(QStringLiteral("bad row size"));
  if (hnidRows == 0) return true;  // an empty table
  // Rows never span blocks: each block of the matrix holds as many whole rows as fit in it.
  if (IsHeapId(hnidRows)) {
    if (!m_heap.Item(hnidRows, &m_matrix)) return fail(QStringLiteral("row matrix unreadable"));
    m_matrixRowCount = uint32_t(m_matrix.size() / m_rowSize);
  } else {
    auto it = m_subnodes.find(hnidRows);
    if (it == m_subnodes.end()) return fail(QStringLiteral("row matrix subnode missing"));
    std::shared_ptr<const void> matrixMapping;
    m_matrixBlocks = db.ViewDataBlocks(it->second.bidData, &matrixMapping);
    m_mappings.push_back(std::move(matrixMapping));
    NoteMappedSpan(m_matrixBlocks, db.MappedBytes());
    PlaceMatrixRows();
  }
  // The row index (by row id) names the live rows of the matrix; where it cannot be read, every
  // row of the matrix is taken. A table whose index names the matrix's rows in their own order
  // (as a writer that appends each row leaves it) keeps no list of them.
  const uint32_t hidIndex = header.hidRowIndex;
  int keySize = 0, dataSize = 0;
  uint32_t indexed = 0;
  m_heap.VisitBTree(hidIndex, &keySize, &dataSize, [&](const char*, const char* data) {
    if (keySize != 4 || (dataSize != 4 && dataSize != 2)) return;
    NoteRead(uint64_t(keySize + dataSize));
    const uint32_t rowIndex = dataSize == 4 ? qFromLittleEndian<uint32_t>(data)
                                            : qFromLittleEndian<uint16_t>(data);
    if (rowIndex >= m_matrixRowCount) return;
    if (m_rowOrder.empty() && rowIndex == indexed) {
      ++indexed;
      return;
    }
    if (m_rowOrder.empty()) {
      m_rowOrder.reserve(m_matrixRowCount);
      for (uint32_t r = 0; r < indexed; ++r) m_rowOrder.push_back(r);
    }
    m_rowOrder.push_back(rowIndex);
  });
  if (keySize == 4 && (dataSize == 4 || dataSize == 2) && hidIndex != 0) {
    m_rowOrder.shrink_to_fit();
    m_rowCount = m_rowOrder.empty() ? int(indexed) : int(m_rowOrder.size());
  } else {
    m_rowOrder = {};
    m_rowCount = int(m_matrixRowCount);
  }
  SetApartUntrustedColumns(m_heap.UserRoot(), hidIndex, hnidRows);
  return true;
}

void TableContext::SetApartUntrustedColumns(uint32_t hidInfo, uint32_t hidIndex, uint32_t hnidRows) {
  // Every variable-size cell names a value of its own: a heap item or a subnode that no other
  // cell and none of the table's structures name. Owners are kept by heap item (block << 11 |
  // index) and, for the rare values in subnodes, by node id: 0 for none, -1 for a structure,
  // else the column's position + 1. Heap items are numbered block after block.
  std::vector<size_t> firstSlot(m_heap.BlockCount() + 1, 0);
  for (size_t b = 0; b < m_heap.BlockCount(); ++b) {
    firstSlot[b + 1] = firstSlot[b] + size_t(m_heap.ItemsInBlock(b));
    NoteRead(uint64_t(m_heap.BlockSize(b)));
  }
  std::vector<int16_t> heapOwners(firstSlot.back(), 0);
  std::unordered_map<uint32_t, int> subnodeOwners;
  // The slot of a heap item; SIZE_MAX for an id the heap does not have (the cell is left to the
  // readers, which find nothing there).
  const auto slotOf = [&](uint32_t hid) -> size_t {
    const size_t block = HeapIdBlock(hid), index = HeapIdIndex(hid);
    if (block >= m_heap.BlockCount() || index == 0 || firstSlot[block] + index > firstSlot[block + 1]) return SIZE_MAX;
    return firstSlot[block] + index - 1;
  };
  const auto owner = [&](uint32_t hnid) -> int {
    if (!IsHeapId(hnid)) {
      auto it = subnodeOwners.find(hnid);
      return it == subnodeOwners.end() ? 0 : it->second;
    }
    const size_t slot = slotOf(hnid);
    return slot == SIZE_MAX ? 0 : heapOwners[slot];
  };
  const auto own = [&](uint32_t hnid, int who) {
    if (!IsHeapId(hnid)) {
      subnodeOwners[hnid] = who;
      return;
    }
    const size_t slot = slotOf(hnid);
    if (slot != SIZE_MAX) heapOwners[slot] = int16_t(who);
  };
  QByteArray indexHeader;
  const uint32_t hidIndexRoot =
      m_heap.Item(hidIndex, &indexHeader) && indexHeader.size() >= kBthHeaderSize ? U32(indexHeader, kBthRootAt) : 0;
  const auto ownStructures = [&] {
    std::fill(heapOwners.begin(), heapOwners.end(), int16_t(0));
    subnodeOwners.clear();
    for (uint32_t structure : {hidInfo, hidIndex, hidIndexRoot, hnidRows})
      if (structure != 0) own(structure, -1);
  };
  ownStructures();

  // Visits the non-empty references of a variable-size column until visit returns false.
  const auto visitCells = [&](const TableColumn& column, const auto& visit) {
    for (int r = 0; r < m_rowCount; ++r) {
      const char* row = RowData(r);
      NoteRowsRead(1);
      if (!CellExists(row, m_rowSize, m_cebOffset, column.bit)) continue;
      const uint32_t hnid = qFromLittleEndian<uint32_t>(row + column.offset);
      if (hnid != 0 && !visit(hnid)) return;
    }
  };
  std::vector<bool> untrusted(m_columns.size(), false);
  std::vector<size_t> references;
  for (size_t c = 0; c < m_columns.size(); ++c)
    if (FixedTypeSize(uint16_t(m_columns[c].tag & 0xFFFF)) <= 0 && m_columns[c].size == 4) references.push_back(c);
  // A sound table names each value once and none of its structures: that is seen in one pass
  // over the rows. Only a table where it is not goes through the checks by column below.
  const auto eachValueOnce = [&] {
    for (int r = 0; r < m_rowCount; ++r) {
      const char* row = RowData(r);
      NoteRowsRead(1);
      for (size_t c : references) {
        const TableColumn& column = m_columns[c];
        if (!CellExists(row, m_rowSize, m_cebOffset, column.bit)) continue;
        const uint32_t hnid = qFromLittleEndian<uint32_t>(row + column.offset);
        if (hnid == 0) continue;
        if (owner(hnid) != 0) return false;
        own(hnid, int(c) + 1);
      }
    }
    return true;
  };
  if (eachValueOnce()) return;
  ownStructures();
  // A column that names a structure of the table, or one value twice, is garbage.
  bool shared = false;  // some value is named by two columns
  for (size_t c : references) {
    const int self = int(c) + 1;
    visitCells(m_columns[c], [&](uint32_t hnid) {
      const int was = owner(hnid);
      if (was == -1 || was == self) return !(untrusted[c] = true);
      if (was == 0)
        own(hnid, self);
      else
        shared = true;
      return true;
    });
  }
  // Of the rest, two columns naming one value cannot be told apart: neither is believed. Where
  // no value was named twice above, none is among fewer columns either.
  std::fill(heapOwners.begin(), heapOwners.end(), int16_t(0));
  subnodeOwners.clear();
  for (size_t c : references) {
    if (!shared) break;
    if (untrusted[c]) continue;
    visitCells(m_columns[c], [&](uint32_t hnid) {
      const int was = owner(hnid);
      if (was > 0 && !untrusted[size_t(was - 1)] && was != int(c) + 1) {
        untrusted[c] = untrusted[size_t(was - 1)] = true;
        return false;
      }
      if (was == 0) own(hnid, int(c) + 1);
      return true;
    });
  }
  std::vector<TableColumn> kept;
  for (size_t c = 0; c < m_columns.size(); ++c) (untrusted[c] ? m_untrusted : kept).push_back(m_columns[c]);
  m_columns = std::move(kept);
}

void TableContext::PlaceMatrixRows() {
  const auto rowsIn = [&](const QByteArray& block) { return uint32_t(block.size() / m_rowSize); };
  if (m_matrixBlocks.empty()) return;
  m_rowsPerBlock = rowsIn(m_matrixBlocks.front());
  bool even = m_rowsPerBlock > 0 || m_matrixBlocks.size() == 1;
  for (size_t b = 0; b < m_matrixBlocks.size(); ++b) {
    m_matrixRowCount += rowsIn(m_matrixBlocks[b]);
    even = even && (b + 1 == m_matrixBlocks.size() || rowsIn(m_matrixBlocks[b]) == m_rowsPerBlock);
  }
  if (even) return;
  // Blocks that hold other numbers of rows (a damaged data tree that names its blocks out of
  // order, a block kept as zeros of the size the index gives it): each block's first row is kept.
  m_rowsPerBlock = 0;
  m_blockFirstRow.reserve(m_matrixBlocks.size() + 1);
  uint32_t first = 0;
  for (const QByteArray& block : m_matrixBlocks) {
    m_blockFirstRow.push_back(first);
    first += rowsIn(block);
  }
  m_blockFirstRow.push_back(first);
}

const char* TableContext::RowData(int row) const {
  if (row < 0 || row >= m_rowCount) return nullptr;
  const uint32_t at = m_rowOrder.empty() ? uint32_t(row) : m_rowOrder[size_t(row)];
  if (m_matrixBlocks.empty()) return m_matrix.constData() + qsizetype(at) * m_rowSize;
  size_t block = 0;
  uint32_t first = 0;
  if (m_rowsPerBlock > 0) {
    block = at / m_rowsPerBlock;
    first = uint32_t(block) * m_rowsPerBlock;
  } else {
    block = size_t(std::upper_bound(m_blockFirstRow.begin(), m_blockFirstRow.end(), at) - m_blockFirstRow.begin()) - 1;
    first = m_blockFirstRow[block];
  }
  return m_matrixBlocks[block].constData() + qsizetype(at - first) * m_rowSize;
}

void TableContext::NoteMappedSpan(const std::vector<QByteArray>& blocks, std::span<const uchar> map) {
  const auto mapBegin = reinterpret_cast<uintptr_t>(map.data()), mapEnd = mapBegin + map.size();
  uintptr_t begin = UINTPTR_MAX, end = 0;
  for (const QByteArray& block : blocks) {
    const auto at = reinterpret_cast<uintptr_t>(block.constData());
    if (block.isEmpty() || at < mapBegin || at + uintptr_t(block.size()) > mapEnd) continue;
    begin = std::min(begin, at);
    end = std::max(end, at + uintptr_t(block.size()));
  }
  if (end > begin) m_mappedSpans.emplace_back(begin, end);
}

void TableContext::NoteRead(uint64_t bytes) const {
  if (m_mappedSpans.empty()) return;
  if (m_bytesRead.fetch_add(bytes, std::memory_order_relaxed) + bytes < NodeDatabase::kMappedTrimBytes) return;
  m_bytesRead = 0;
  static const uintptr_t kPage = uintptr_t(sysconf(_SC_PAGESIZE));
  for (const auto& [begin, end] : m_mappedSpans) {
    // Whole pages: those the span shares with other data are read in again as readily.
    const uintptr_t first = begin & ~(kPage - 1), last = (end + kPage - 1) & ~(kPage - 1);
    madvise(reinterpret_cast<void*>(first), size_t(last - first), MADV_DONTNEED);
  }
}

uint32_t TableContext::RowId(int row) const {
  const char* data = RowData(row);
  if (!data || m_rowSize < 4) return 0;
  NoteRowsRead(1);
  return qFromLittleEndian<uint32_t>(data);
}

bool TableContext::CellAt(NodeDatabase& db, const char* data, const TableColumn& column,
                          int64_t subnodeLimit, PropertyValue* value, bool inPlace) const {
  if (!data) return false;
  if (!CellExists(data, m_rowSize, m_cebOffset, column.bit)) return false;
  const uint16_t type = uint16_t(column.tag & 0xFFFF);
  const int fixed = FixedTypeSize(type);
  if (fixed > 0) {
    *value = PropertyValue{};
    const qsizetype size = qMin<int>(fixed, column.size);
    value->data = inPlace ? QByteArray::fromRawData(data + column.offset, size) : QByteArray(data + column.offset, size);
  } else {
    const uint32_t hnid = column.offset + 4 <= m_rowSize ? qFromLittleEndian<uint32_t>(data + column.offset) : 0;
    *value = ReadHnidValue(db, m_heap, m_subnodes, hnid, subnodeLimit, inPlace);
  }
  value->id = uint16_t(column.tag >> 16);
  value->type = type;
  return true;
}

PropertyValues TableContext::Row(NodeDatabase& db, int row, int64_t subnodeLimit, bool inPlace) const {
  NoteRowsRead(1);
  PropertyValues values;
  values.reserve(m_columns.size());
  const char* data = RowData(row);
  for (const TableColumn& c : m_columns) {
    PropertyValue v;
    if (CellAt(db, data, c, subnodeLimit, &v, inPlace)) values.push_back(std::move(v));
  }
  return values;
}

bool TableContext::Cell(NodeDatabase& db, int row, uint16_t id, PropertyValue* value) const {
  for (const TableColumn& c : m_columns)
    if (uint16_t(c.tag >> 16) == id) return CellAt(db, RowData(row), c, 1 << 20, value);
  return false;
}

}  // namespace pstformat
