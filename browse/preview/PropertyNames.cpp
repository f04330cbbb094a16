#include "browse/preview/PropertyNames.h"

#include <algorithm>

namespace PropertyNameTables {

std::u16string_view Table::Find(std::uint32_t key) const {
  const Entry* end = entries + count;
  const Entry* it = std::lower_bound(entries, end, key,
                                     [](const Entry& entry, std::uint32_t k) { return entry.key < k; });
  if (it == end || it->key != key) return {};
  return it->name;
}

}  // namespace PropertyNameTables

namespace {

// Tables may share a key; the first one that gives a non-empty name wins.
QString LookUp(std::span<const PropertyNameTables::Table> tables, std::uint32_t key) {
  for (const PropertyNameTables::Table& table : tables) {
    const std::u16string_view name = table.Find(key);
    if (!name.empty()) return QString::fromUtf16(name.data(), qsizetype(name.size()));
  }
  return QString();
}

}  // namespace

QString GetPropTagName(std::uint32_t tag) {
  return LookUp(PropertyNameTables::TagTables(), tag);
}

QString GetNamedPropName(std::uint32_t key) {
  return LookUp(PropertyNameTables::NamedTables(), key);
}
