#include "companions/pstformat/NameToIdMapWriter.h"

#include "companions/pstformat/WriterFormat.h"

namespace pelinor::pst {

namespace {

constexpr std::uint32_t kBucketCount = 251;

QByteArray Utf16(const QString& s) {
  QByteArray out(s.size() * 2, '\0');
  for (int i = 0; i < s.size(); ++i) Put16(out, i * 2, s.at(i).unicode());
  return out;
}

}  // namespace

std::uint16_t PstNameToIdMap::GuidIndexFor(const QUuid& set) {
  if (set == PsMapi()) return 1;
  if (set == PsPublicStrings()) return 2;
  for (std::size_t i = 0; i < m_guids.size(); ++i)
    if (m_guids[i] == set) return static_cast<std::uint16_t>(3 + i);
  m_guids.push_back(set);
  return static_cast<std::uint16_t>(3 + m_guids.size() - 1);
}

std::uint16_t PstNameToIdMap::IdFor(const NamedPropertyKey& key) {
  auto it = m_ids.find(key);
  if (it != m_ids.end()) return it->second;
  if (m_nextIndex >= 0x7FFF) return 0;  // every named property id is taken
  const std::uint16_t index = m_nextIndex++;
  const std::uint16_t id = static_cast<std::uint16_t>(0x8000 + index);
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
  const QByteArray guids = value(0x0002), entries = value(0x0003), strings = value(0x0004);
  for (int at = 0; at + 16 <= guids.size(); at += 16) {
    const QByteArray g = guids.mid(at, 16);
    m_guids.push_back(QUuid(Get32(g, 0), Get16(g, 4), Get16(g, 6),
        static_cast<uchar>(g[8]), static_cast<uchar>(g[9]), static_cast<uchar>(g[10]), static_cast<uchar>(g[11]),
        static_cast<uchar>(g[12]), static_cast<uchar>(g[13]), static_cast<uchar>(g[14]), static_cast<uchar>(g[15])));
  }
  for (int at = 0; at + 8 <= entries.size(); at += 8) {
    const std::uint32_t propertyId = Get32(entries, at);
    const std::uint16_t kindAndGuid = Get16(entries, at + 4), index = Get16(entries, at + 6);
    const std::uint16_t guidIndex = kindAndGuid >> 1;
    QUuid set;
    if (guidIndex == 1) set = PsMapi();
    else if (guidIndex == 2) set = PsPublicStrings();
    else if (guidIndex >= 3 && guidIndex - 3u < m_guids.size()) set = m_guids[guidIndex - 3u];
    else continue;
    NamedPropertyKey key;
    if (kindAndGuid & 1) {
      if (static_cast<int>(propertyId) + 4 > strings.size()) continue;
      const int length = static_cast<int>(Get32(strings, static_cast<int>(propertyId)));
      if (length < 0 || static_cast<int>(propertyId) + 4 + length > strings.size()) continue;
      QString name;
      for (int i = 0; i + 1 < length; i += 2) name.append(QChar(Get16(strings, static_cast<int>(propertyId) + 4 + i)));
      key = NamedPropertyKey::ByName(set, name);
    } else {
      key = NamedPropertyKey::ById(set, propertyId);
    }
    m_entries.push_back({key, guidIndex, index});
    m_ids.emplace(key, static_cast<std::uint16_t>(0x8000 + index));
    m_nextIndex = std::max<std::uint16_t>(m_nextIndex, static_cast<std::uint16_t>(index + 1));
  }
  m_dirty = false;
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
      propertyId = static_cast<std::uint32_t>(strings.size());
      Append32(strings, static_cast<std::uint32_t>(name.size()));
      strings.append(name);
      while (strings.size() % 4) strings.append('\0');
      hash = ComputeCrc(name);
    }
    const std::uint16_t kindAndGuid = static_cast<std::uint16_t>((e.guidIndex << 1) | (e.key.isString ? 1 : 0));
    Append32(entries, propertyId);
    Append16(entries, kindAndGuid);
    Append16(entries, e.index);
    QByteArray& bucket = buckets[(hash ^ kindAndGuid) % kBucketCount];
    Append32(bucket, hash);
    Append16(bucket, kindAndGuid);
    Append16(bucket, e.index);
  }

  PstPropertyContextBuilder pc;
  pc.Set(0x0001, PropertyValue::Int32(static_cast<std::int32_t>(kBucketCount)));
  pc.Set(0x0002, PropertyValue::Binary(guids));
  pc.Set(0x0003, PropertyValue::Binary(entries));
  pc.Set(0x0004, PropertyValue::Binary(strings));
  for (const auto& [index, data] : buckets) pc.Set(static_cast<std::uint16_t>(0x1000 + index), PropertyValue::Binary(data));
  return pc;
}

}  // namespace pelinor::pst
