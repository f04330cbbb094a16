#pragma once
// Property contexts as the writer builds them: a folder's, message's, recipient's or
// attachment's properties as a B-tree on the node's heap, big values in subnodes.

#include "companions/pstformat/HeapOnNodeWriter.h"
#include "companions/pstformat/NodeDatabaseWriter.h"
#include "companions/pstformat/PropertyBag.h"

#include <algorithm>
#include <cstdint>
#include <map>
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

// Stores a value in a new subnode of the node (ids from `ids`); returns the subnode's id.
std::uint32_t StoreInSubnode(NodeImage& node, SubnodeIds& ids, const QByteArray& value);

class PstPropertyContextBuilder {
 public:
  // Properties by full tag (id << 16 | type).
  void Set(std::uint32_t tag, const QByteArray& data) { m_values[tag] = data; }
  void Set(std::uint16_t id, const PropertyValue& v) { m_values[(static_cast<std::uint32_t>(id) << 16) | v.type] = v.data; }
  // An embedded object: the node id of a subnode and the size of its data.
  void SetObject(std::uint16_t id, std::uint32_t subnodeNid, std::uint32_t size);

  // Builds the node: heap pages plus subnodes (ids from `ids`) for values too big for the heap
  // and for those that would take the heap past eight blocks.
  NodeImage Build(SubnodeIds& ids) const;

 private:
  std::map<std::uint32_t, QByteArray> m_values;
};

}  // namespace pelinor::pst
