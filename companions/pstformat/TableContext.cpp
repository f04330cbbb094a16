#include "companions/pstformat/TableContext.h"

#include "companions/pstformat/Bytes.h"

#include <QtEndian>

namespace pstformat {

bool TableContext::Load(NodeDatabase& db, const NodeLocation& node, QString* error) {
  return Load(db, node, db.Subnodes(node.bidSub), error);
}

bool TableContext::Load(NodeDatabase& db, const NodeLocation& node, const SubnodeMap& subnodes,
                        QString* error) {
  m_columns.clear();
  m_rows.clear();
  m_matrix.clear();
  m_subnodes = subnodes;
  std::vector<qsizetype> starts;
  QByteArray heap = db.ReadDataJoined(node.bidData, &starts);
  m_heap = HeapOnNode(std::move(heap), starts);
  auto fail = [&](const QString& why) {
    if (error) *error = why;
    m_rows.clear();
    return false;
  };
  if (!m_heap.IsValid() || m_heap.ClientSignature() != kHeapClientTable)
    return fail(QStringLiteral("no table context (heap signature %1)").arg(m_heap.ClientSignature()));
  QByteArray info;
  if (!m_heap.Item(m_heap.UserRoot(), &info) || U8(info, 0) != kHeapClientTable)
    return fail(QStringLiteral("table header unreadable"));
  const int columns = U8(info, 1);
  if (!InRange(info, 22, qsizetype(columns) * 8)) return fail(QStringLiteral("table header too short"));
  m_cebOffset = U16(info, 6);
  m_rowSize = U16(info, 8);
  const uint32_t hnidRows = U32(info, 14);
  for (int i = 0; i < columns; ++i) {
    const int at = 22 + i * 8;
    TableColumn c{U32(info, at), U16(info, at + 4), U8(info, at + 6), U8(info, at + 7)};
    if (c.offset + c.size <= m_rowSize && c.bit / 8 + m_cebOffset < m_rowSize) m_columns.push_back(c);
  }
  if (m_rowSize <= 0 || m_cebOffset > m_rowSize) return fail(QStringLiteral("bad row size"));
  if (hnidRows == 0) return true;  // an empty table
  // Rows never span blocks: each block of the matrix holds as many whole rows as fit in it.
  std::vector<qsizetype> matrixRows;
  const auto addRows = [&](qsizetype start, qsizetype size) {
    for (qsizetype at = start; at + m_rowSize <= start + size; at += m_rowSize) matrixRows.push_back(at);
  };
  if (IsHeapId(hnidRows)) {
    if (!m_heap.Item(hnidRows, &m_matrix)) return fail(QStringLiteral("row matrix unreadable"));
    addRows(0, m_matrix.size());
  } else {
    auto it = m_subnodes.find(hnidRows);
    if (it == m_subnodes.end()) return fail(QStringLiteral("row matrix subnode missing"));
    m_matrix = db.ReadDataJoined(it->second.bidData, &starts);
    matrixRows.reserve(size_t(m_matrix.size() / m_rowSize));
    for (size_t b = 0; b + 1 < starts.size(); ++b) addRows(starts[b], starts[b + 1] - starts[b]);
  }
  // The row index (by row id) names the live rows of the matrix; where it cannot be read, every
  // row of the matrix is taken.
  const uint32_t hidIndex = U32(info, 10);
  int keySize = 0, dataSize = 0;
  std::vector<qsizetype> indexed;
  indexed.reserve(matrixRows.size());
  m_heap.VisitBTree(hidIndex, &keySize, &dataSize, [&](const char*, const char* data) {
    if (keySize != 4 || (dataSize != 4 && dataSize != 2)) return;
    const uint32_t rowIndex = dataSize == 4 ? qFromLittleEndian<uint32_t>(data)
                                            : qFromLittleEndian<uint16_t>(data);
    if (rowIndex < matrixRows.size()) indexed.push_back(matrixRows[rowIndex]);
  });
  if (keySize == 4 && (dataSize == 4 || dataSize == 2) && hidIndex != 0)
    m_rows = std::move(indexed);
  else
    m_rows = std::move(matrixRows);
  return true;
}

const char* TableContext::RowData(int row) const {
  if (row < 0 || row >= RowCount()) return nullptr;
  return m_matrix.constData() + m_rows[size_t(row)];
}

uint32_t TableContext::RowId(int row) const {
  const char* data = RowData(row);
  if (!data) return 0;
  return U32(QByteArray::fromRawData(data, 4), 0);
}

bool TableContext::CellAt(NodeDatabase& db, int row, const TableColumn& column,
                          int64_t subnodeLimit, PropertyValue* value) const {
  const char* data = RowData(row);
  if (!data) return false;
  const QByteArray rowBytes = QByteArray::fromRawData(data, m_rowSize);
  const int cebByte = m_cebOffset + column.bit / 8;
  if (!(U8(rowBytes, cebByte) & (0x80 >> (column.bit % 8)))) return false;
  const uint16_t type = uint16_t(column.tag & 0xFFFF);
  const int fixed = FixedTypeSize(type);
  if (fixed > 0) {
    *value = PropertyValue{};
    value->data = QByteArray(data + column.offset, qMin<int>(fixed, column.size));
  } else {
    *value = ReadHnidValue(db, m_heap, m_subnodes, U32(rowBytes, column.offset), subnodeLimit);
  }
  value->id = uint16_t(column.tag >> 16);
  value->type = type;
  return true;
}

PropertyValues TableContext::Row(NodeDatabase& db, int row, int64_t subnodeLimit) const {
  PropertyValues values;
  values.reserve(m_columns.size());
  for (const TableColumn& c : m_columns) {
    PropertyValue v;
    if (CellAt(db, row, c, subnodeLimit, &v)) values.push_back(std::move(v));
  }
  return values;
}

bool TableContext::Cell(NodeDatabase& db, int row, uint16_t id, PropertyValue* value) const {
  for (const TableColumn& c : m_columns)
    if (uint16_t(c.tag >> 16) == id) return CellAt(db, row, c, 1 << 20, value);
  return false;
}

}  // namespace pstformat
