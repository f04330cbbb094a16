#pragma once
// Table contexts: hierarchy, contents, recipient and attachment tables. Rows are read from the
// row matrix (in the heap or in a subnode) only when asked.

#include "companions/pstformat/PropertyContext.h"

namespace pstformat {

struct TableColumn {
  uint32_t tag = 0;
  uint16_t offset = 0;
  uint8_t size = 0;
  uint8_t bit = 0;
};

class TableContext {
 public:
  bool Load(NodeDatabase& db, const NodeLocation& node, QString* error);
  bool Load(NodeDatabase& db, const NodeLocation& node, const SubnodeMap& subnodes, QString* error);

  int RowCount() const { return int(m_rows.size()); }
  const std::vector<TableColumn>& Columns() const { return m_columns; }
  // The row id (the object's node id in hierarchy, contents and attachment tables).
  uint32_t RowId(int row) const;
  // The cells of a row that exist; values in subnodes longer than subnodeLimit are left unread.
  PropertyValues Row(NodeDatabase& db, int row, int64_t subnodeLimit = 1 << 20) const;
  // One cell; false where the row or cell does not exist.
  bool Cell(NodeDatabase& db, int row, uint16_t id, PropertyValue* value) const;

 private:
  bool CellAt(NodeDatabase& db, int row, const TableColumn& column, int64_t subnodeLimit,
              PropertyValue* value) const;
  const char* RowData(int row) const;

  HeapOnNode m_heap;
  SubnodeMap m_subnodes;
  std::vector<TableColumn> m_columns;
  int m_rowSize = 0;
  int m_cebOffset = 0;
  QByteArray m_matrix;  // the row matrix, its blocks one after another
  std::vector<qsizetype> m_rows;  // where each row starts in the matrix
};

}  // namespace pstformat
