/*
 * Hands out property ids from 0x8000 upward to named property keys in first-seen order, and builds
 * the property context that stores the mapping. PsMapi and PsPublicStrings get the fixed GUID
 * indexes 1 and 2. Other property sets are numbered from 3 in the order first seen and written out
 * as the GUID stream. BuildContext writes an entry stream, a string stream for string names, and
 * one property per non-empty hash bucket. IdFor marks the map dirty whenever it assigns a new id.
 */
#include "companions/mapi/pst/PstNameToIdMap.h"

#include "companions/mapi/pst/PstFormat.h"

namespace pelinor::pst {

namespace {

constexpr std::uint32_t kBucketCount = 251;

QByteArray Utf16(const QString& s) {
  QByteArray out(s.size() * 2, '\0');
  // Names are stored as UTF-16 code units in little-endian order, with no terminator.
  for (int i = 0; i < s.size(); ++i) Put16(out, i * 2, s.at(i).unicode());
  return out;
}

}  // namespace

std::uint16_t PstNameToIdMap::GuidIndexFor(const QUuid& set) {
  if (set == PsMapi()) return 1;
  if (set == PsPublicStrings()) return 2;
  // A set already listed keeps its index, so each GUID appears once in m_guids.
  for (std::size_t i = 0; i < m_guids.size(); ++i)
    if (m_guids[i] == set) return static_cast<std::uint16_t>(3 + i);
  m_guids.push_back(set);
  return static_cast<std::uint16_t>(3 + m_guids.size() - 1);
}

std::uint16_t PstNameToIdMap::IdFor(const NamedPropertyKey& key) {
  auto it = m_ids.find(key);
  if (it != m_ids.end()) return it->second;
  // The n-th entry gets 0x8000 + n, so an id minus 0x8000 is also its index into m_entries and the
  // entry stream.
  const std::uint16_t id = static_cast<std::uint16_t>(0x8000 + m_entries.size());
  m_entries.push_back({key, GuidIndexFor(key.propertySet)});
  m_ids.emplace(key, id);
  m_dirty = true;
  return id;
}

PstPropertyContextBuilder PstNameToIdMap::BuildContext() const {
  QByteArray guids;
  for (const QUuid& g : m_guids) guids.append(PropertyValue::Guid(g).data);

  QByteArray entries, strings;
  std::map<std::uint32_t, QByteArray> buckets;
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    const Entry& e = m_entries[i];
    std::uint32_t propertyId = e.key.id;
    std::uint32_t hash = e.key.id;
    if (e.key.isString) {
      const QByteArray name = Utf16(e.key.name);
      // For a string name the entry holds the byte offset of the name in the string stream. There
      // the name is kept as a 4-byte length, the UTF-16 bytes, and padding to a multiple of 4.
      propertyId = static_cast<std::uint32_t>(strings.size());
      Append32(strings, static_cast<std::uint32_t>(name.size()));
      strings.append(name);
      while (strings.size() % 4) strings.append('\0');
      hash = ComputeCrc(name);
    }
    // The GUID index is shifted left, with bit 0 set for string names: index 3 with a string name
    // gives 7.
    const std::uint16_t kindAndGuid = static_cast<std::uint16_t>((e.guidIndex << 1) | (e.key.isString ? 1 : 0));
    Append32(entries, propertyId);
    Append16(entries, kindAndGuid);
    Append16(entries, static_cast<std::uint16_t>(i));
    // Buckets are kept in a map, so buckets with no entries are never created and get no property
    // below.
    QByteArray& bucket = buckets[(hash ^ kindAndGuid) % kBucketCount];
    Append32(bucket, hash);
    Append16(bucket, kindAndGuid);
    Append16(bucket, static_cast<std::uint16_t>(i));
  }

  PstPropertyContextBuilder pc;
  // Property 1 holds the bucket count that readers need in order to recompute the bucket for a
  // name.
  pc.Set(0x0001, PropertyValue::Int32(static_cast<std::int32_t>(kBucketCount)));
  pc.Set(0x0002, PropertyValue::Binary(guids));
  pc.Set(0x0003, PropertyValue::Binary(entries));
  pc.Set(0x0004, PropertyValue::Binary(strings));
  // Bucket n is stored as property 0x1000 + n.
  for (const auto& [index, data] : buckets) pc.Set(static_cast<std::uint16_t>(0x1000 + index), PropertyValue::Binary(data));
  return pc;
}

}  // namespace pelinor::pst
