#pragma once
// Property contexts and table contexts: the two node layouts that carry folders, messages,
// recipients and attachments.

#include "companions/mapi/pst/PstHeap.h"
#include "companions/mapi/pst/PstNodeDatabase.h"
#include "companions/mapi/pst/PstProperties.h"

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace pelinor::pst {

// Hands out subnode ids unique within one node.
class SubnodeIds {
 public:
  std::uint32_t Next(std::uint32_t type) { return MakeNid(type, m_next++); }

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

class PstTableContextBuilder {
 public:
  // Column tags (id << 16 | type) in addition to the row id and row version columns.
  explicit PstTableContextBuilder(const std::vector<std::uint32_t>& tags);

  // One row: its row id and the values of the columns it has, by property id. The first form
  // keeps a copy; the second only refers to values that must outlive Build().
  void AddRow(std::uint32_t rowId, std::map<std::uint16_t, PropertyValue> values);
  void AddRowRef(std::uint32_t rowId, const std::map<std::uint16_t, PropertyValue>& values);
  std::size_t RowCount() const { return m_rows.size(); }
  NodeImage Build(SubnodeIds& ids) const;

 private:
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
  std::vector<Column> m_columns;  // sorted by tag
  int m_end4 = 0, m_end2 = 0, m_end1 = 0, m_rowSize = 0;
  std::vector<Row> m_rows;
  std::deque<std::map<std::uint16_t, PropertyValue>> m_ownedRows;
};

}  // namespace pelinor::pst
