/*
 * Builds and reads the property values of a mail item and keeps them in per-item maps. MapiValue's
 * factories store numbers as little-endian bytes and keep texts decoded. MapiPropertySet keys
 * plain properties by id and named ones by NamedPropertyKey, whose ordering lets it serve as a
 * std::map key. MapiMessage derives its To, Cc and Bcc display lists from its recipients and picks
 * the code page its 8-bit texts are read with.
 */
#include "companions/mapi/objects/MapiMessage.h"

#include <QtEndian>

namespace mapi {

MapiValue MapiValue::Text(const QString& text, std::uint16_t type) {
  MapiValue v;
  v.type = type;
  v.text = text;
  return v;
}

MapiValue MapiValue::Long(std::int32_t value) {
  MapiValue v;
  v.type = PT_LONG;
  v.data.resize(4);
  qToLittleEndian<qint32>(value, v.data.data());
  return v;
}

MapiValue MapiValue::Bool(bool value) {
  MapiValue v;
  v.type = PT_BOOLEAN;
  // A boolean takes two bytes with the low one 0 or 1, matching the size FixedSize gives
  // PT_BOOLEAN.
  v.data = QByteArray(2, 0);
  v.data[0] = value ? 1 : 0;
  return v;
}

MapiValue MapiValue::Int64(std::int64_t value, std::uint16_t type) {
  MapiValue v;
  v.type = type;
  v.data.resize(8);
  qToLittleEndian<qint64>(value, v.data.data());
  return v;
}

MapiValue MapiValue::Binary(const QByteArray& bytes, std::uint16_t type) {
  MapiValue v;
  v.type = type;
  v.data = bytes;
  return v;
}

int MapiValue::FixedSize(std::uint16_t type) {
  // The multi-valued flag is masked off, so a multi-valued type reports the size of one element:
  // 0x1003 (multi-valued PT_LONG) gives 4.
  switch (type & ~MV_FLAG) {
    case PT_SHORT: return 2;
    case PT_BOOLEAN: return 2;
    case PT_LONG:
    case PT_FLOAT:
    case PT_ERROR: return 4;
    case PT_DOUBLE:
    case PT_CURRENCY:
    case PT_APPTIME:
    case PT_I8:
    case PT_SYSTIME: return 8;
    case PT_CLSID: return 16;
    default: return 0;
  }
}

std::int32_t MapiValue::ToLong() const {
  if (data.isEmpty()) return 0;
  // Short data is zero-padded to four bytes before decoding, so a two-byte value 01 00 reads as 1;
  // longer data, such as an 8-byte value, yields its low 32 bits.
  QByteArray bytes = data.left(4);
  bytes.append(QByteArray(4 - bytes.size(), 0));
  return qFromLittleEndian<qint32>(bytes.constData());
}

bool NamedPropertyKey::operator<(const NamedPropertyKey& o) const {
  // Different GUIDs order by their text forms. Within one GUID, numeric-id names sort before
  // string names, and each kind then sorts by lid or by name.
  if (guid != o.guid) return guid.toString() < o.guid.toString();
  if (isString != o.isString) return isString < o.isString;
  return isString ? name < o.name : lid < o.lid;
}

bool NamedPropertyKey::operator==(const NamedPropertyKey& o) const {
  return guid == o.guid && isString == o.isString && (isString ? name == o.name : lid == o.lid);
}

void MapiPropertySet::Set(std::uint16_t id, const MapiValue& value) { m_values[id] = value; }

void MapiPropertySet::Set(std::uint16_t id, MapiValue&& value) { m_values[id] = std::move(value); }

void MapiPropertySet::Remove(std::uint16_t id) { m_values.erase(id); }

const MapiValue* MapiPropertySet::Find(std::uint16_t id) const {
  const auto it = m_values.find(id);
  return it == m_values.end() ? nullptr : &it->second;
}

QString MapiPropertySet::Text(std::uint16_t id) const {
  const MapiValue* v = Find(id);
  return v && v->IsText() ? v->text : QString();
}

std::int32_t MapiPropertySet::Long(std::uint16_t id, std::int32_t fallback) const {
  const MapiValue* v = Find(id);
  // A missing property, a text value or empty data all give the fallback, so only the chosen
  // fallback tells these apart from a stored zero.
  return v && !v->IsText() && !v->data.isEmpty() ? v->ToLong() : fallback;
}

QByteArray MapiPropertySet::Bytes(std::uint16_t id) const {
  const MapiValue* v = Find(id);
  // Returns the raw bytes whatever the type; a text value yields empty bytes, since texts are held
  // in the text field.
  return v ? v->data : QByteArray();
}

void MapiPropertySet::SetNamed(const NamedPropertyKey& key, const MapiValue& value) { m_named[key] = value; }

void MapiPropertySet::SetNamed(NamedPropertyKey&& key, MapiValue&& value) { m_named[std::move(key)] = std::move(value); }

void MapiMessage::UpdateDisplayLists() {
  QStringList to, cc, bcc;
  for (const MapiRecipient& r : recipients) {
    // A recipient is listed under its display name, else its e-mail address; one with neither is
    // left out of every list.
    const QString name = r.props.Text(PR_DISPLAY_NAME).isEmpty() ? r.props.Text(PR_EMAIL_ADDRESS)
                                                                 : r.props.Text(PR_DISPLAY_NAME);
    if (name.isEmpty()) continue;
    // Only the low four bits pick the list. A missing type counts as To, and any value other than
    // Cc or Bcc also lands in To.
    switch (r.props.Long(PR_RECIPIENT_TYPE, MAPI_TO) & 0x0F) {
      case MAPI_CC: cc << name; break;
      case MAPI_BCC: bcc << name; break;
      default: to << name; break;
    }
  }
  const auto put = [this](std::uint16_t id, const QStringList& names) {
    // With no recipients of that kind, a non-empty text is left as it was, while a missing, empty
    // or non-text value is removed.
    if (names.isEmpty()) {
      if (!props.Text(id).isEmpty()) return;  // keep what the item was given
      props.Remove(id);
    } else {
      // Names are joined with "; ", so To recipients A and B give "A; B".
      props.Set(id, MapiValue::Text(names.join(QStringLiteral("; "))));
    }
  };
  put(PR_DISPLAY_TO, to);
  put(PR_DISPLAY_CC, cc);
  put(PR_DISPLAY_BCC, bcc);
}

int MapiMessage::CodePage() const {
  // The Internet code page wins over the message code page, and zero, negatives and 1200 are
  // passed over: Internet 1200 with message 65001 gives 65001, and neither set gives 1252.
  for (std::uint16_t id : {PR_INTERNET_CPID, PR_MESSAGE_CODEPAGE}) {
    const std::int32_t cp = props.Long(id, 0);
    if (cp > 0 && cp != 1200) return cp;
  }
  return 1252;
}

}  // namespace mapi
