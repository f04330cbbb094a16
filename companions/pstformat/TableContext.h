#pragma once
// Table contexts: hierarchy, contents, recipient and attachment tables. Rows are read from the
// row matrix (in the heap or in a subnode) only when asked.

#include "companions/pstformat/PropertyContext.h"

#include <atomic>
#include <memory>

namespace pstformat {

struct TableColumn {
  uint32_t tag = 0;
  uint16_t offset = 0;
  uint8_t size = 0;
  uint8_t bit = 0;
};

// A table's header as stored: where the 4-, 2- and 1-byte cells end (the cell existence bitmap
// begins at end1), the row size, the row index and the row matrix, and every column it lists.
struct TableHeader {
  int end4 = 0, end2 = 0, end1 = 0, rowSize = 0;
  uint32_t hidRowIndex = 0;
  uint32_t hnidRows = 0;
  std::vector<TableColumn> columns;
};
// False (with why set) where the heap item is no table header or is shorter than its columns.
bool ParseTableHeader(const QByteArray& info, TableHeader* header, QString* why = nullptr);
// Whether a row has a value in a column: its bit in the row's cell existence bitmap.
inline bool CellExists(const char* row, int rowSize, int end1, uint8_t bit) {
  const int at = end1 + bit / 8;
  return at < rowSize && (uint8_t(row[at]) & (0x80 >> (bit % 8))) != 0;
}

class TableContext {
 public:
  TableContext() = default;
  TableContext(const TableContext&) = delete;
  TableContext& operator=(const TableContext&) = delete;

  bool Load(NodeDatabase& db, const NodeLocation& node, QString* error);
  bool Load(NodeDatabase& db, const NodeLocation& node, const SubnodeMap& subnodes, QString* error);

  int RowCount() const { return m_rowCount; }
  // The columns whose cells can be believed. A column whose cells point at the table's own
  // structures, or at values another column holds, says nothing of its objects (Outlook leaves
  // such columns in offline files): it is set apart, and its values must come from the objects.
  const std::vector<TableColumn>& Columns() const { return m_columns; }
  const std::vector<TableColumn>& UntrustedColumns() const { return m_untrusted; }
  // The row id (the object's node id in hierarchy, contents and attachment tables).
  uint32_t RowId(int row) const;
  // The cells of a row that exist; values in subnodes longer than subnodeLimit are left unread.
  // inPlace: the values the table itself holds are its own bytes, not copies: valid while this
  // table lives (a listing that hands each row on before it goes).
  PropertyValues Row(NodeDatabase& db, int row, int64_t subnodeLimit = 1 << 20, bool inPlace = false) const;
  // One cell; false where the row or cell does not exist.
  bool Cell(NodeDatabase& db, int row, uint16_t id, PropertyValue* value) const;

 private:
  // One cell of the row at data (RowData); false where the row or the cell does not exist.
  bool CellAt(NodeDatabase& db, const char* data, const TableColumn& column, int64_t subnodeLimit,
              PropertyValue* value, bool inPlace = false) const;
  const char* RowData(int row) const;
  // Counts the rows of the matrix's blocks (m_matrixBlocks, not empty) and how to find them.
  void PlaceMatrixRows();
  // Counts bytes of the table read (rows, heap blocks): every NodeDatabase::kMappedTrimBytes of
  // them the pages of the mapped file the table's heap and matrix lie in are let go of, so that a
  // walk over a table of a million rows never holds them all in memory at once (pages touched
  // again are read from the file again).
  void NoteRead(uint64_t bytes) const;
  void NoteRowsRead(size_t rows) const { NoteRead(uint64_t(rows) * uint64_t(m_rowSize)); }
  // Adds the part of the mapped file that blocks lie in to m_mappedSpans (blocks that are
  // copies lie outside it).
  void NoteMappedSpan(const std::vector<QByteArray>& blocks, std::span<const uchar> map);
  // Moves the columns whose value references cannot be told apart from garbage to m_untrusted.
  void SetApartUntrustedColumns(uint32_t hidInfo, uint32_t hidIndex, uint32_t hnidRows);

  HeapOnNode m_heap;
  SubnodeMap m_subnodes;
  std::vector<TableColumn> m_columns;
  std::vector<TableColumn> m_untrusted;
  int m_rowSize = 0;
  int m_cebOffset = 0;
  // The row matrix: a heap item's copy, or the blocks of its subnode (in the mapped file where
  // it stores them plain, else copies); the mappings keep the heap's and the matrix's blocks.
  QByteArray m_matrix;
  std::vector<QByteArray> m_matrixBlocks;
  std::vector<std::shared_ptr<const void>> m_mappings;
  // A table of a million rows keeps no pointer per row: a row is found by its place in the
  // matrix. m_rowOrder holds the matrix's place of each row the table lists, in the row index's
  // order; it is empty where they are the matrix's first m_rowCount rows in order.
  int m_rowCount = 0;
  uint32_t m_matrixRowCount = 0;
  std::vector<uint32_t> m_rowOrder;
  // Each block of m_matrixBlocks but the last holds m_rowsPerBlock rows; where they differ (0),
  // m_blockFirstRow holds each block's first row and, last, the rows of them all.
  uint32_t m_rowsPerBlock = 0;
  std::vector<uint32_t> m_blockFirstRow;
  // The parts of the mapped file the heap's and the matrix's blocks lie in, as [begin, end).
  std::vector<std::pair<uintptr_t, uintptr_t>> m_mappedSpans;
  mutable std::atomic<uint64_t> m_bytesRead{0};
};

}  // namespace pstformat
