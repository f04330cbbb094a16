#pragma once
// Table contexts as the writer builds them: hierarchy, contents, recipient and attachment
// tables, grown by the rows added between builds.

#include "companions/pstformat/PropertyContextWriter.h"

#include <cstdint>
#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace pelinor::pst {

// A table context. Rows may be added after a Build(): the next Build() encodes only the new
// rows and marks the heap pages and row blocks that stayed the same, so a table that grows
// between flushes costs what was added, not its whole size.
class PstTableContextBuilder {
 public:
  // Column tags (id << 16 | type) in addition to the row id and row version columns.
  explicit PstTableContextBuilder(const std::vector<std::uint32_t>& tags);
  // A table node as stored, to add rows to: its column layout, rows and heap stay as they are,
  // and only what the new rows change is written. Null when the node is no table this builder
  // can continue.
  static std::unique_ptr<PstTableContextBuilder> Continue(PstNodeDatabase& db, std::uint32_t nid);
  PstTableContextBuilder(PstTableContextBuilder&&) = default;
  PstTableContextBuilder(const PstTableContextBuilder&) = delete;
  PstTableContextBuilder& operator=(const PstTableContextBuilder&) = delete;

  // One row: its row id and the values of the columns it has, by property id. The first form
  // keeps a copy until the next Build(); the second only refers to values that must outlive it.
  void AddRow(std::uint32_t rowId, std::map<std::uint16_t, PropertyValue> values);
  void AddRowRef(std::uint32_t rowId, const std::map<std::uint16_t, PropertyValue>& values);
  // Encodes a row at once, its big values taking ids from the builder's own counter as Build()
  // does: the next Build() then only lays out the row index. For a table that grows a row at a
  // time between builds, so that the values need not be kept and the build does not take long.
  void AddEncodedRow(std::uint32_t rowId, const std::map<std::uint16_t, PropertyValue>& values);
  // Writes the fixed-size values of a row already built (counts, flags, times) over what it had;
  // its values of variable size stay as written. Only the row and the heap page or row block
  // that holds it change at the next Build(). False when no built row has that id, or its rows
  // were let go of by ReleaseWritten().
  bool SetFixedValues(std::uint32_t rowId, const std::map<std::uint16_t, PropertyValue>& values);
  std::size_t RowCount() const { return m_rowIndex.size() + m_pending.size(); }
  // The node with every row added so far; subnode ids for big values come from `ids` on the
  // first build and from the builder's own counter afterwards.
  NodeImage Build(SubnodeIds& ids);
  NodeImage Build() { return Build(m_ids); }
  // Once the last Build() is written as node `nid` of `db`: its heap pages and row blocks that
  // stay as written leave memory; heap pages are read from that node when a row changes them.
  void ReleaseWritten(PstNodeDatabase& db, std::uint32_t nid);

 private:
  PstTableContextBuilder() = default;
  struct Column {
    std::uint32_t tag;
    int offset;
    int size;
    int bit;
  };
  struct Row {
    std::uint32_t id;
    const std::map<std::uint16_t, PropertyValue>* values;
  };
  void Start();
  QByteArray EncodeRow(const Row& row, SubnodeIds& ids);
  void PlaceRows(const std::vector<QByteArray>& rows, SubnodeIds& ids);
  void RebuildRowIndex(std::size_t firstChanged);

  std::vector<Column> m_columns;  // sorted by tag
  int m_end4 = 0, m_end2 = 0, m_end1 = 0, m_rowSize = 0;
  std::vector<Row> m_pending;
  std::deque<std::map<std::uint16_t, PropertyValue>> m_ownedRows;

  // Encoded state.
  bool m_started = false;
  SubnodeIds m_ids;
  PstHeapBuilder m_heap{kHeapClientTable};
  std::uint32_t m_hidRowIndex = 0, m_hidInfo = 0, m_hidMatrix = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> m_rowIndex;  // (row id, row number) by row id
  std::vector<std::uint32_t> m_indexLeaves, m_indexUpper;
  std::size_t m_rebuildIndexFrom = static_cast<std::size_t>(-1);  // a stored index not laid out as ours
  // Rows encoded since the last build: where they start in the index, whether they kept it sorted.
  std::size_t m_encodedFrom = static_cast<std::size_t>(-1);
  bool m_encodedUnsorted = false;
  std::size_t m_rows = 0;
  QByteArray m_heapMatrix;                       // rows while they fit in one heap item
  std::uint32_t m_matrixNid = 0;                 // rows in a subnode once they do not
  std::vector<QByteArray> m_matrixBlocks;
  std::size_t m_cleanMatrixBlocks = 0;
  std::set<std::size_t> m_rewrittenMatrixBlocks;  // of the clean ones, those SetFixedValues() changed
  std::map<std::uint32_t, NodeImage> m_subnodes;  // written values too big for the heap
};

}  // namespace pelinor::pst
