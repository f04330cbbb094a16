#pragma once
// Property contexts: the properties of a folder, message, attachment or the store, stored as a
// B-tree on the node's heap, with large values in subnodes.

#include "companions/pstformat/HeapOnNode.h"
#include "companions/pstformat/NodeDatabase.h"

#include <QString>
#include <span>
#include <vector>

namespace pstformat {

struct PropertyValue {
  uint16_t id = 0;
  uint16_t type = 0;
  QByteArray data;
  // Set where the value lives in a subnode and was left unread (see PropertyContext::Load).
  uint32_t subnode = 0;
  bool readable = true;  // false where the value's heap item or subnode could not be read
  // Where the value could not be read: the size the file gives it, -1 when unknown.
  int64_t lostSize = -1;
  // Where it could be read only in part: the bytes of it in data (blocks that could not be read
  // left out).
  int64_t keptSize = 0;
  // Where it is sound but larger than the most a message reads of one value: that most (it is
  // then not read at all).
  int64_t overLimit = -1;
};
using PropertyValues = std::vector<PropertyValue>;

// Where the node's data and subnodes are.
struct NodeLocation {
  uint64_t bidData = 0;
  uint64_t bidSub = 0;
};

// A value behind a heap id or subnode id. Subnode values longer than subnodeLimit are left
// unread (the returned value names the subnode) unless subnodeLimit is negative. inPlace: a
// value on the heap is the heap's own bytes (see HeapOnNode::Item).
PropertyValue ReadHnidValue(NodeDatabase& db, const HeapOnNode& heap, const SubnodeMap& subnodes,
                            uint32_t hnid, int64_t subnodeLimit, bool inPlace = false);

class PropertyContext {
 public:
  // False (with error set) where the node has no readable property context.
  bool Load(NodeDatabase& db, const NodeLocation& node, QString* error,
            int64_t subnodeLimit = 1 << 20);
  bool Load(NodeDatabase& db, const NodeLocation& node, const SubnodeMap& subnodes, QString* error,
            int64_t subnodeLimit = 1 << 20);

  // Only the values of ids (those the context has), without reading the node's subnodes unless
  // one of them lives there. False where the node has no readable property context.
  bool LoadOnly(NodeDatabase& db, const NodeLocation& node, std::span<const uint16_t> ids, int64_t subnodeLimit);

  // Values that stand in for a context that cannot be read, with the node's subnodes.
  void Assign(PropertyValues values, SubnodeMap subnodes) {
    m_values = std::move(values);
    m_subnodes = std::move(subnodes);
    m_damaged = false;
  }
  // Whether the context's B-tree names nodes that cannot be read: values it held are missing
  // from Values(), which ones cannot be told. (A tree of which nothing can be read does not load.)
  bool Damaged() const { return m_damaged; }
  const PropertyValues& Values() const { return m_values; }
  PropertyValues& Values() { return m_values; }
  const PropertyValue* Find(uint16_t id) const;
  const SubnodeMap& Subnodes() const { return m_subnodes; }

 private:
  // only empty: every value.
  bool ReadValues(NodeDatabase& db, const NodeLocation& node, std::span<const uint16_t> only, QString* error,
                  int64_t subnodeLimit);

  PropertyValues m_values;
  SubnodeMap m_subnodes;
  bool m_damaged = false;
};

// Text of a string property (8-bit text decoded with the given code page, 0: Windows-1252).
QString PropertyString(const PropertyValue* value, uint32_t codePage = 0);
uint32_t PropertyUInt32(const PropertyValue* value, uint32_t fallback = 0);

}  // namespace pstformat
