/*
 * Keeps the map from named property keys to property ids, numbered from kFirstNamedId, and writes
 * it out as a property context. IdFor hands out the next index and records the key's GUID slot
 * through GuidIndexFor. Load rebuilds the map, GUID list and next index from an existing node's
 * GUID, entry and string streams, and skips entries whose GUID slot or string offset does not
 * resolve. BuildContext writes entries in the order they were assigned, strings as length-prefixed
 * UTF-16, and spreads entries over 251 hash buckets.
 */
#include "companions/pstformat/NameToIdMapWriter.h"

#include "companions/pstformat/NameToIdMap.h"
#include "companions/pstformat/WriterFormat.h"

namespace pelinor::pst {

namespace {

constexpr std::uint32_t kBucketCount = 251;

// Each QChar becomes two bytes through Put16, so "ab" gives four bytes.
QByteArray Utf16(const QString& s) {
  QByteArray out(s.size() * 2, '\0');
  for (int i = 0; i < s.size(); ++i) Put16(out, i * 2, s.at(i).unicode());
  return out;
}

}  // namespace

// The two well-known sets take fixed slots and are never written to the stream. Any other set is
// appended on first use and keeps its slot from then on.
std::uint16_t PstNameToIdMap::GuidIndexFor(const QUuid& set) {
  if (set == pstformat::kPsMapi) return kNameGuidPsMapi;
  if (set == pstformat::kPsPublicStrings) return kNameGuidPublicStrings;
  for (std::size_t i = 0; i < m_guids.size(); ++i)
    if (m_guids[i] == set) return static_cast<std::uint16_t>(kNameGuidFirstInStream + i);
  m_guids.push_back(set);
  return static_cast<std::uint16_t>(kNameGuidFirstInStream + m_guids.size() - 1);
}

std::uint16_t PstNameToIdMap::IdFor(const NamedPropertyKey& key) {
  auto it = m_ids.find(key);
  if (it != m_ids.end()) return it->second;
  // Returning 0 tells the caller no id was given, so an id never wraps past kFirstNamedId +
  // 0x7FFE.
  if (m_nextIndex >= 0x7FFF) return 0;  // every named property id is taken
  const std::uint16_t index = m_nextIndex++;
  const std::uint16_t id = static_cast<std::uint16_t>(kFirstNamedId + index);
  // The entry goes into m_entries, whose order BuildContext writes out, so entries appear in the
  // order their ids were handed out.
  m_entries.push_back({key, GuidIndexFor(key.propertySet), index});
  m_ids.emplace(key, id);
  m_dirty = true;
  return id;
}

void PstNameToIdMap::Load(const std::map<std::uint16_t, PropertyValue>& values) {
  m_ids.clear();
  m_entries.clear();
  m_guids.clear();
  m_nextIndex = 0;
  auto value = [&](std::uint16_t id) {
    auto it = values.find(id);
    return it == values.end() ? QByteArray() : it->second.data;
  };
  const QByteArray guids = value(kPidNameGuidStream), entries = value(kPidNameEntryStream), strings = value(kPidNameStringStream);
  // A trailing partial GUID is ignored.
  for (int at = 0; at + kGuidSize <= guids.size(); at += kGuidSize) m_guids.push_back(pstformat::GuidFromStored(guids.mid(at, kGuidSize)));
  for (int at = 0; at + kNameEntrySize <= entries.size(); at += kNameEntrySize) {
    const std::uint32_t propertyId = U32(entries, at + kNameEntryValueAt);
    const std::uint16_t kindAndGuid = U16(entries, at + kNameEntryKindAt), index = U16(entries, at + kNameEntryIndexAt);
    // Bit 0 marks a string name and the remaining bits are the GUID slot. For example, 0x0007 is a
    // string name in slot 3.
    const std::uint16_t guidIndex = kindAndGuid >> 1;
    QUuid set;
    if (guidIndex == kNameGuidPsMapi) set = pstformat::kPsMapi;
    else if (guidIndex == kNameGuidPublicStrings) set = pstformat::kPsPublicStrings;
    else if (guidIndex >= kNameGuidFirstInStream && guidIndex - kNameGuidFirstInStream < static_cast<int>(m_guids.size()))
      set = m_guids[guidIndex - kNameGuidFirstInStream];
    else continue;
    NamedPropertyKey key;
    if (kindAndGuid & 1) {
      // For a string entry the value is an offset into the string stream, where a 4-byte length
      // comes before the UTF-16 units.
      if (static_cast<int>(propertyId) + 4 > strings.size()) continue;
      const int length = static_cast<int>(U32(strings, static_cast<int>(propertyId)));
      if (length < 0 || static_cast<int>(propertyId) + 4 + length > strings.size()) continue;
      QString name;
      // An odd final byte of the name is dropped.
      for (int i = 0; i + 1 < length; i += 2) name.append(QChar(U16(strings, static_cast<int>(propertyId) + 4 + i)));
      key = NamedPropertyKey::ByName(set, name);
    } else {
      key = NamedPropertyKey::ById(set, propertyId);
    }
    m_entries.push_back({key, guidIndex, index});
    m_ids.emplace(key, static_cast<std::uint16_t>(kFirstNamedId + index));
    // The next index goes past the highest loaded index, so new ids cannot collide with loaded
    // ones even when indices have gaps.
    m_nextIndex = std::max<std::uint16_t>(m_nextIndex, static_cast<std::uint16_t>(index + 1));
  }
  m_dirty = false;
}

PstPropertyContextBuilder PstNameToIdMap::BuildContext() const {
  QByteArray guids;
  for (const QUuid& g : m_guids) guids.append(pstformat::StoredGuid(g));

  QByteArray entries, strings;
  std::map<std::uint32_t, QByteArray> buckets;
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    const Entry& e = m_entries[i];
    std::uint32_t propertyId = e.key.id;
    std::uint32_t hash = e.key.id;
    if (e.key.isString) {
      const QByteArray name = Utf16(e.key.name);
      // A string entry's value is its offset in the string stream, taken before the name is
      // appended there.
      propertyId = static_cast<std::uint32_t>(strings.size());
      Append32(strings, static_cast<std::uint32_t>(name.size()));
      strings.append(name);
      while (strings.size() % 4) strings.append('\0');
      // String names hash by their UTF-16 bytes. Numeric names hash by the number itself.
      hash = FormatCrc(name);
    }
    const std::uint16_t kindAndGuid = static_cast<std::uint16_t>((e.guidIndex << 1) | (e.key.isString ? 1 : 0));
    Append32(entries, propertyId);  // an entry, in its order
    Append16(entries, kindAndGuid);
    Append16(entries, e.index);
    // For example, hash 300 with kindAndGuid 2 gives 302 % 251 = 51.
    QByteArray& bucket = buckets[(hash ^ kindAndGuid) % kBucketCount];
    Append32(bucket, hash);
    Append16(bucket, kindAndGuid);
    Append16(bucket, e.index);
  }

  PstPropertyContextBuilder pc;
  pc.Set(kPidNameBucketCount, PropertyValue::Int32(static_cast<std::int32_t>(kBucketCount)));
  pc.Set(kPidNameGuidStream, PropertyValue::Binary(guids));
  pc.Set(kPidNameEntryStream, PropertyValue::Binary(entries));
  pc.Set(kPidNameStringStream, PropertyValue::Binary(strings));
  // Only buckets that received an entry get a property.
  for (const auto& [index, data] : buckets)
    pc.Set(static_cast<std::uint16_t>(kPidNameFirstBucket + index), PropertyValue::Binary(data));
  return pc;
}

}  // namespace pelinor::pst
