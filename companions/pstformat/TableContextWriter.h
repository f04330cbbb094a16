#pragma once
// Property contexts and table contexts: the two node layouts that carry folders, messages,
// recipients and attachments.

#include "companions/pstformat/HeapOnNodeWriter.h"
#include "companions/pstformat/NodeDatabaseWriter.h"
#include "companions/pstformat/PropertyBag.h"

#include <cstdint>
#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace pelinor::pst {

// Hands out subnode ids unique within one node.
class SubnodeIds {
 public:
  std::uint32_t Next(std::uint32_t type) { return MakeNid(type, m_next++); }
  // Ids from here on come after one already in use.
  void Reserve(std::uint32_t nid) { m_next = std::max(m_next, NidIndex(nid) + 1); }

 private:
  std::uint32_t m_next = 0x400;
};

// Value that is too big for the heap goes to a subnode; splits a byte stream into blocks.
std::vector<QByteArray> SplitIntoBlocks(const QByteArray& data);

// Stores a variable-size value in the heap or, when larger than a heap item, in a new subnode
// of the node; returns the heap or node id that refers to it.
std::uint32_t StoreVariableValue(PstHeapBuilder& heap, NodeImage& node, SubnodeIds& ids, const QByteArray& value);

class PstPropertyContextBuilder {
 public:
  // Properties by full tag (id << 16 | type).
  void Set(std::uint32_t tag, const QByteArray& data) { m_values[tag] = data; }
  void Set(std::uint16_t id, const PropertyValue& v) { m_values[(static_cast<std::uint32_t>(id) << 16) | v.type] = v.data; }
  // An embedded object: the node id of a subnode and the size of its data.
  void SetObject(std::uint16_t id, std::uint32_t subnodeNid, std::uint32_t size);

  // Builds the node: heap pages plus subnodes for big values (ids from `ids`).
  NodeImage Build(SubnodeIds& ids) const;

 private:
  std::map<std::uint32_t, QByteArray> m_values;
};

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
  std::size_t RowCount() const { return m_rowIndex.size() + m_pending.size(); }
  // The node with every row added so far; subnode ids for big values come from `ids` on the
  // first build and from the builder's own counter afterwards.
  NodeImage Build(SubnodeIds& ids);
  NodeImage Build() { return Build(m_ids); }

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
  std::map<std::uint32_t, NodeImage> m_subnodes;  // written values too big for the heap
};

}  // namespace pelinor::pst
