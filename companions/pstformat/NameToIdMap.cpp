/*
 * Reads the file's name-to-id map node into a table from property id to named property, and
 * converts GUIDs between QUuid and the little-endian bytes the file stores. Load() must run before
 * Find() or IdOf(); it clears the table and reads the node's property context. It then decodes
 * each fixed-size record of the entry stream, taking the GUID from a known set or the GUID stream
 * and the name from the string stream.
 */
#include "companions/pstformat/NameToIdMap.h"

#include "companions/pstformat/Bytes.h"
#include "companions/pstformat/PropertyContext.h"

#include <QUuid>

namespace pstformat {

// data1 to data3 are written field by field through Put32 and Put16; the last eight bytes are
// copied as they are.
QByteArray StoredGuid(const QUuid& uuid) {
  QByteArray b(kGuidSize, '\0');
  Put32(b, 0, uuid.data1);
  Put16(b, 4, uuid.data2);
  Put16(b, 6, uuid.data3);
  for (int i = 0; i < 8; ++i) b[8 + i] = char(uuid.data4[i]);
  return b;
}

QUuid GuidFromStored(const QByteArray& g) {
  if (g.size() != kGuidSize) return {};
  return QUuid(U32(g, 0), U16(g, 4), U16(g, 6), uchar(g[8]), uchar(g[9]), uchar(g[10]), uchar(g[11]), uchar(g[12]),
               uchar(g[13]), uchar(g[14]), uchar(g[15]));
}

QString GuidText(const QByteArray& g) {
  if (g.size() != kGuidSize) return {};
  return GuidFromStored(g).toString(QUuid::WithBraces).toUpper();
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
  const PropertyValue* guids = pc.Find(kPidNameGuidStream);
  const PropertyValue* entries = pc.Find(kPidNameEntryStream);
  const PropertyValue* strings = pc.Find(kPidNameStringStream);
  if (!entries) {
    if (error) *error = QStringLiteral("name-to-id map has no entry stream");
    return false;
  }
  // Built once on first use: entries naming these two sets by index carry no GUID in the stream.
  static const QByteArray kStoredPsMapi = StoredGuid(kPsMapi);
  static const QByteArray kStoredPsPublicStrings = StoredGuid(kPsPublicStrings);
  const QByteArray& e = entries->data;
  for (qsizetype at = 0; at + kNameEntrySize <= e.size(); at += kNameEntrySize) {
    const uint32_t value = U32(e, at + kNameEntryValueAt);
    const uint16_t guidAndKind = U16(e, at + kNameEntryKindAt);
    const uint16_t index = U16(e, at + kNameEntryIndexAt);
    NamedProperty p;
    // Bit 0 is 0 for a numeric name and 1 for a string name; the rest is the GUID index. For
    // example, index kNameGuidFirstInStream + 1 reads the GUID at offset kGuidSize of the stream.
    // An index that matches nothing leaves guid and guidText empty.
    const int guidIndex = guidAndKind >> 1;
    const qsizetype inStream = qsizetype(guidIndex - kNameGuidFirstInStream) * kGuidSize;
    if (guidIndex == kNameGuidPsMapi)
      p.guid = kStoredPsMapi;
    else if (guidIndex == kNameGuidPublicStrings)
      p.guid = kStoredPsPublicStrings;
    else if (guids && InRange(guids->data, inStream, kGuidSize))
      p.guid = guids->data.mid(inStream, kGuidSize);
    p.guidText = GuidText(p.guid);
    p.numeric = (guidAndKind & 1) == 0;
    if (p.numeric) {
      p.number = value;
    } else if (strings) {
      // For a string name, value is the byte offset of a 4-byte length followed by UTF-16 text. An
      // entry whose text runs past the stream is skipped, and without a string stream the name
      // stays empty.
      const uint32_t length = U32(strings->data, value);
      if (!InRange(strings->data, qsizetype(value) + 4, length)) continue;
      p.name = QString::fromUtf16(
          reinterpret_cast<const char16_t*>(strings->data.constData() + value + 4), length / 2);
    }
    // A later entry with the same index replaces the earlier one.
    m_entries[uint16_t(kFirstNamedId + index)] = std::move(p);
  }
  return true;
}

const NamedProperty* NameToIdMap::Find(uint16_t id) const {
  auto it = m_entries.find(id);
  return it == m_entries.end() ? nullptr : &it->second;
}

// Scans in id order, so the lowest matching id wins; string-named entries never match.
uint16_t NameToIdMap::IdOf(const QByteArray& guid, uint32_t number) const {
  for (const auto& [id, named] : m_entries)
    if (named.numeric && named.number == number && named.guid == guid) return id;
  return 0;
}

}  // namespace pstformat
