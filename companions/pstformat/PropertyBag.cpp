/*
 * Property values are built as a type tag plus the bytes they are stored as, named-property keys
 * are ordered and compared, and named values are kept in a bag that replaces a key's value rather
 * than duplicating it. Payload sizes add up those bytes for a property bag, and for a message with
 * its recipients, attachments and embedded messages.
 */
#include "companions/pstformat/PropertyBag.h"

#include "companions/pstformat/NameToIdMap.h"
#include "companions/pstformat/WriterFormat.h"

#include <cstring>

namespace pelinor::pst {

namespace {

// Each UTF-16 code unit becomes two bytes, written by Put16, with no terminating zero: an empty
// string gives empty data.
QByteArray Utf16(const QString& s) {
  QByteArray out(s.size() * 2, '\0');
  for (int i = 0; i < s.size(); ++i) Put16(out, i * 2, s.at(i).unicode());
  return out;
}

// Counted multi-valued encoding: count, offsets of each value from the start, then the values.
QByteArray EncodeMulti(const QList<QByteArray>& values) {
  QByteArray out;
  Append32(out, static_cast<std::uint32_t>(values.size()));
  // Offsets count from the start of the encoding, past the count and the offset table: values of 3
  // and 5 bytes get offsets 12 and 15 in 20 bytes.
  std::uint32_t offset = 4 + 4 * static_cast<std::uint32_t>(values.size());
  for (const QByteArray& v : values) {
    Append32(out, offset);
    offset += static_cast<std::uint32_t>(v.size());
  }
  for (const QByteArray& v : values) out.append(v);
  return out;
}

}  // namespace

PropertyValue PropertyValue::Int32(std::int32_t v) {
  PropertyValue p{kTypeInt32, QByteArray(4, '\0')};
  Put32(p.data, 0, static_cast<std::uint32_t>(v));
  return p;
}

PropertyValue PropertyValue::Int16(std::int16_t v) {
  PropertyValue p{kTypeInt16, QByteArray(2, '\0')};
  Put16(p.data, 0, static_cast<std::uint16_t>(v));
  return p;
}

PropertyValue PropertyValue::Boolean(bool v) { return {kTypeBoolean, QByteArray(1, v ? '\1' : '\0')}; }

PropertyValue PropertyValue::Int64(std::int64_t v) {
  PropertyValue p{kTypeInt64, QByteArray(8, '\0')};
  Put64(p.data, 0, static_cast<std::uint64_t>(v));
  return p;
}

PropertyValue PropertyValue::Double(double v) {
  std::uint64_t bits = 0;
  // The double's bit pattern is copied as it is, without conversion.
  std::memcpy(&bits, &v, sizeof bits);
  PropertyValue p{kTypeDouble, QByteArray(8, '\0')};
  Put64(p.data, 0, bits);
  return p;
}

PropertyValue PropertyValue::FileTime(std::uint64_t filetime) {
  PropertyValue p{kTypeSysTime, QByteArray(8, '\0')};
  Put64(p.data, 0, filetime);
  return p;
}

PropertyValue PropertyValue::Time(const QDateTime& t) {
  // 100 ns intervals since 1601-01-01 UTC.
  const std::int64_t msecs = t.toMSecsSinceEpoch();
  // 11644473600000 is the milliseconds from 1601 to 1970, and multiplying by 10000 turns
  // milliseconds into 100 ns units: the Unix epoch becomes 116444736000000000.
  const std::uint64_t ft = static_cast<std::uint64_t>(msecs + 11644473600000LL) * 10000ULL;
  return FileTime(ft);
}

PropertyValue PropertyValue::String(const QString& s) { return {kTypeUnicode, Utf16(s)}; }
PropertyValue PropertyValue::Binary(const QByteArray& b) { return {kTypeBinary, b}; }
PropertyValue PropertyValue::Guid(const QUuid& g) { return {kTypeGuid, pstformat::StoredGuid(g)}; }

PropertyValue PropertyValue::MultiString(const QStringList& list) {
  QList<QByteArray> values;
  for (const QString& s : list) values.append(Utf16(s));
  return {kTypeMultiUnicode, EncodeMulti(values)};
}

PropertyValue PropertyValue::MultiBinary(const QList<QByteArray>& list) { return {kTypeMultiBinary, EncodeMulti(list)}; }
PropertyValue PropertyValue::Raw(std::uint16_t type, const QByteArray& data) { return {type, data}; }

NamedPropertyKey NamedPropertyKey::ById(const QUuid& set, std::uint32_t id) {
  NamedPropertyKey k;
  k.propertySet = set;
  k.id = id;
  return k;
}

NamedPropertyKey NamedPropertyKey::ByName(const QUuid& set, const QString& name) {
  NamedPropertyKey k;
  k.propertySet = set;
  k.isString = true;
  k.name = name;
  return k;
}

bool NamedPropertyKey::operator<(const NamedPropertyKey& o) const {
  if (propertySet != o.propertySet) return propertySet < o.propertySet;
  // Within one set, numeric ids sort before string names; only then are names or ids compared.
  if (isString != o.isString) return !isString;
  if (isString) return name < o.name;
  return id < o.id;
}

bool NamedPropertyKey::operator==(const NamedPropertyKey& o) const {
  // The name is ignored for numeric keys, and the id is ignored for string keys.
  return propertySet == o.propertySet && isString == o.isString && (isString ? name == o.name : id == o.id);
}

QUuid PsMapi() { return pstformat::kPsMapi; }
QUuid PsPublicStrings() { return pstformat::kPsPublicStrings; }

// A linear search: a key already present keeps its place and takes the new value, so SetNamed
// never adds a second entry for an equal key.
void PropertyBag::SetNamed(const NamedPropertyKey& key, const PropertyValue& value) {
  for (auto& entry : m_named) {
    if (entry.first == key) {
      entry.second = value;
      return;
    }
  }
  m_named.emplace_back(key, value);
}

const PropertyValue* PropertyBag::Find(std::uint16_t id) const {
  auto it = m_tagged.find(id);
  return it == m_tagged.end() ? nullptr : &it->second;
}

// Only the stored bytes count, not tags or any per-property overhead.
std::int64_t PropertyBag::PayloadSize() const {
  std::int64_t size = 0;
  for (const auto& [id, v] : m_tagged) size += v.data.size();
  for (const auto& [key, v] : m_named) size += v.data.size();
  return size;
}

// Attachment data and embedded messages count too; an embedded message's own attachments are added
// by the recursive call.
std::int64_t PstMessage::PayloadSize() const {
  std::int64_t size = properties.PayloadSize();
  for (const PstRecipient& r : recipients) size += r.properties.PayloadSize();
  for (const PstAttachment& a : attachments) {
    size += a.properties.PayloadSize() + a.data.size();
    if (a.embedded) size += a.embedded->PayloadSize();
  }
  return size;
}

}  // namespace pelinor::pst
