#pragma once
// The name-to-id map: what the named properties (ids from 0x8000) of the file stand for.

#include "companions/pstformat/NodeDatabase.h"

#include <QString>
#include <QUuid>
#include <map>

namespace pstformat {

struct NamedProperty {
  QByteArray guid;  // 16 bytes as stored (little-endian GUID)
  QString guidText;  // the same as GuidText gives it, made once
  bool numeric = true;
  uint32_t number = 0;
  QString name;
};

class NameToIdMap {
 public:
  // False (and an empty map) where the map cannot be read: named properties stay unnamed.
  bool Load(NodeDatabase& db, QString* error);
  const NamedProperty* Find(uint16_t id) const;
  // The id the file gives the property of the set (a stored GUID) named by number; 0 where the
  // map names none.
  uint16_t IdOf(const QByteArray& guid, uint32_t number) const;
  size_t Size() const { return m_entries.size(); }

 private:
  std::map<uint16_t, NamedProperty> m_entries;
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" of a stored GUID.
QString GuidText(const QByteArray& guid);
// A GUID as the file stores it (little-endian fields), and back; a null GUID where the bytes are
// not 16.
QByteArray StoredGuid(const QUuid& uuid);
QUuid GuidFromStored(const QByteArray& guid);

// The property sets the map refers to by index rather than through its GUID stream.
constexpr QUuid kPsMapi(0x00020328, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
// The set of the appointments' own named properties.
constexpr QUuid kPsetidAppointment(0x00062002, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
constexpr QUuid kPsPublicStrings(0x00020329, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

}  // namespace pstformat
