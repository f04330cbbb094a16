/*
 * Hands out ids for named properties under a mutex, keeping a name-to-id map and an id-to-name map
 * in step.
 */
#include "companions/mapi/objects/NamedIdTable.h"

namespace mapi {

std::uint16_t NamedIdTable::IdOf(const NamedPropertyKey& key) {
  std::lock_guard lock(m_mutex);
  auto it = m_ids.find(key);
  if (it != m_ids.end()) return it->second;
  // A known name keeps its id even when the table is full. New ids are 0x8000 plus the count so
  // far, so the last of 0x7FFE names gets 0xFFFD; after that IdOf returns 0 and stores nothing.
  if (m_ids.size() >= 0x7FFE) return 0;
  const auto id = static_cast<std::uint16_t>(0x8000 + m_ids.size());
  m_ids[key] = id;
  m_names[id] = key;
  return id;
}

std::optional<NamedPropertyKey> NamedIdTable::NameOf(std::uint16_t id) const {
  std::lock_guard lock(m_mutex);
  auto it = m_names.find(id);
  if (it == m_names.end()) return std::nullopt;
  return it->second;
}

NamedIdTable& NamedIdTable::Unbound() {
  static auto* table = new NamedIdTable;
  return *table;
}

}  // namespace mapi
