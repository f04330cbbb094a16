#pragma once
// The ids a store hands out for named properties: the same id for the same name on every item
// of the store, from 0x8000 up.

#include "companions/mapi/objects/MapiMessage.h"

#include <map>
#include <mutex>
#include <optional>

namespace mapi {

class NamedIdTable {
 public:
  // 0 when the table is full.
  std::uint16_t IdOf(const NamedPropertyKey& key);
  std::optional<NamedPropertyKey> NameOf(std::uint16_t id) const;

  // The table of items that belong to no store of the stand-in (stand-alone and source items).
  static NamedIdTable& Unbound();

 private:
  mutable std::mutex m_mutex;
  std::map<NamedPropertyKey, std::uint16_t> m_ids;
  std::map<std::uint16_t, NamedPropertyKey> m_names;
};

}  // namespace mapi
