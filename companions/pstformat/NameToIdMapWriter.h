#pragma once
// The store's map from named properties (property set and name or number) to property ids.

#include "companions/pstformat/PropertyContextWriter.h"
#include "companions/pstformat/PropertyBag.h"

#include <map>
#include <vector>

namespace pelinor::pst {

class PstNameToIdMap {
 public:
  // The property id (0x8000 and up) of a named property, assigning the next one when new.
  std::uint16_t IdFor(const NamedPropertyKey& key);
  std::size_t Count() const { return m_entries.size(); }
  // Takes over the entries of an existing map node's properties; they keep their ids.
  void Load(const std::map<std::uint16_t, PropertyValue>& values);
  bool IsDirty() const { return m_dirty; }
  void ClearDirty() { m_dirty = false; }

  // The map node's properties: bucket count, the GUID, entry and string streams and the buckets.
  PstPropertyContextBuilder BuildContext() const;

 private:
  struct Entry {
    NamedPropertyKey key;
    std::uint16_t guidIndex;  // 1 PS_MAPI, 2 PS_PUBLIC_STRINGS, 3+ position in the GUID stream
    std::uint16_t index;      // the property id less 0x8000
  };
  std::uint16_t GuidIndexFor(const QUuid& set);

  std::map<NamedPropertyKey, std::uint16_t> m_ids;
  std::vector<Entry> m_entries;
  std::vector<QUuid> m_guids;
  std::uint16_t m_nextIndex = 0;
  bool m_dirty = true;
};

}  // namespace pelinor::pst
