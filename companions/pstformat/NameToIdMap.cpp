#include "companions/pstformat/NameToIdMap.h"

#include "companions/pstformat/Bytes.h"
#include "companions/pstformat/PropertyContext.h"

#include <QUuid>

namespace pstformat {

namespace {

QByteArray StoredGuid(const QUuid& uuid) {
  QByteArray b(16, '\0');
  const uint32_t d1 = uuid.data1;
  for (int i = 0; i < 4; ++i) b[i] = char(d1 >> (8 * i));
  b[4] = char(uuid.data2);
  b[5] = char(uuid.data2 >> 8);
  b[6] = char(uuid.data3);
  b[7] = char(uuid.data3 >> 8);
  for (int i = 0; i < 8; ++i) b[8 + i] = char(uuid.data4[i]);
  return b;
}

}  // namespace

QString GuidText(const QByteArray& g) {
  if (g.size() != 16) return {};
  const QUuid uuid(U32(g, 0), U16(g, 4), U16(g, 6), uchar(g[8]), uchar(g[9]), uchar(g[10]),
                   uchar(g[11]), uchar(g[12]), uchar(g[13]), uchar(g[14]), uchar(g[15]));
  return uuid.toString(QUuid::WithBraces).toUpper();
}

bool NameToIdMap::Load(NodeDatabase& db, QString* error) {
  m_entries.clear();
  auto node = db.FindNode(kNidNameToIdMap);
  if (!node) {
    if (error) *error = QStringLiteral("name-to-id map node missing");
    return false;
  }
  PropertyContext pc;
  if (!pc.Load(db, {node->bidData, node->bidSub}, error, -1)) return false;
  const PropertyValue* guids = pc.Find(0x0002);
  const PropertyValue* entries = pc.Find(0x0003);
  const PropertyValue* strings = pc.Find(0x0004);
  if (!entries) {
    if (error) *error = QStringLiteral("name-to-id map has no entry stream");
    return false;
  }
  static const QByteArray kPsMapi = StoredGuid(QUuid("{00020328-0000-0000-C000-000000000046}"));
  static const QByteArray kPsPublicStrings = StoredGuid(QUuid("{00020329-0000-0000-C000-000000000046}"));
  const QByteArray& e = entries->data;
  for (qsizetype at = 0; at + 8 <= e.size(); at += 8) {
    const uint32_t value = U32(e, at);
    const uint16_t guidAndKind = U16(e, at + 4);
    const uint16_t index = U16(e, at + 6);
    NamedProperty p;
    const int guidIndex = guidAndKind >> 1;
    if (guidIndex == 1)
      p.guid = kPsMapi;
    else if (guidIndex == 2)
      p.guid = kPsPublicStrings;
    else if (guids && InRange(guids->data, qsizetype(guidIndex - 3) * 16, 16))
      p.guid = guids->data.mid(qsizetype(guidIndex - 3) * 16, 16);
    p.numeric = (guidAndKind & 1) == 0;
    if (p.numeric) {
      p.number = value;
    } else if (strings) {
      const uint32_t length = U32(strings->data, value);
      if (!InRange(strings->data, qsizetype(value) + 4, length)) continue;
      p.name = QString::fromUtf16(
          reinterpret_cast<const char16_t*>(strings->data.constData() + value + 4), length / 2);
    }
    m_entries[uint16_t(0x8000 + index)] = std::move(p);
  }
  return true;
}

const NamedProperty* NameToIdMap::Find(uint16_t id) const {
  auto it = m_entries.find(id);
  return it == m_entries.end() ? nullptr : &it->second;
}

}  // namespace pstformat
