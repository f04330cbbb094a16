#pragma once
// The name-to-id map: what the named properties (ids from 0x8000) of the file stand for.

#include "companions/pstformat/NodeDatabase.h"

#include <QString>
#include <map>

namespace pstformat {

struct NamedProperty {
  QByteArray guid;  // 16 bytes as stored (little-endian GUID)
  bool numeric = true;
  uint32_t number = 0;
  QString name;
};

class NameToIdMap {
 public:
  // False (and an empty map) where the map cannot be read: named properties stay unnamed.
  bool Load(NodeDatabase& db, QString* error);
  const NamedProperty* Find(uint16_t id) const;
  size_t Size() const { return m_entries.size(); }

 private:
  std::map<uint16_t, NamedProperty> m_entries;
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" of a stored GUID.
QString GuidText(const QByteArray& guid);

}  // namespace pstformat
