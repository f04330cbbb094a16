#pragma once
// The in-memory content of a mail item: properties, named properties, recipients and attachments.

#include "companions/mapi/objects/MapiTags.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace mapi {

// One property value. Texts are held decoded; every other type as its little-endian bytes
// (fixed-size multi-valued types as their values one after another).
struct MapiValue {
  std::uint16_t type = PT_UNSPECIFIED;
  QByteArray data;
  QString text;
  QStringList texts;            // PT_MV_STRING8 / PT_MV_UNICODE
  QList<QByteArray> binaries;   // PT_MV_BINARY

  static MapiValue Text(const QString& text, std::uint16_t type = PT_UNICODE);
  static MapiValue Long(std::int32_t value);
  static MapiValue Bool(bool value);
  static MapiValue Int64(std::int64_t value, std::uint16_t type = PT_I8);
  static MapiValue Binary(const QByteArray& bytes, std::uint16_t type = PT_BINARY);

  bool IsText() const { return type == PT_STRING8 || type == PT_UNICODE; }
  bool IsMultiText() const { return type == PT_MV_STRING8 || type == PT_MV_UNICODE; }
  // Size in bytes of a single fixed-size value of this type (0 for variable-size types).
  static int FixedSize(std::uint16_t type);
  std::int32_t ToLong() const;
};

// A named property's name: a property set and either a numeric id or a string name.
struct NamedPropertyKey {
  QUuid guid;
  bool isString = false;
  std::uint32_t lid = 0;
  QString name;

  bool operator<(const NamedPropertyKey& other) const;
  bool operator==(const NamedPropertyKey& other) const;
};

// The properties of a message, recipient or attachment, keyed by property id.
class MapiPropertySet {
 public:
  void Set(std::uint16_t id, const MapiValue& value);
  void Set(std::uint16_t id, MapiValue&& value);
  void Remove(std::uint16_t id);
  const MapiValue* Find(std::uint16_t id) const;
  bool Has(std::uint16_t id) const { return Find(id) != nullptr; }
  QString Text(std::uint16_t id) const;  // empty unless a text value
  std::int32_t Long(std::uint16_t id, std::int32_t fallback = 0) const;
  QByteArray Bytes(std::uint16_t id) const;
  const std::map<std::uint16_t, MapiValue>& All() const { return m_values; }

  void SetNamed(const NamedPropertyKey& key, const MapiValue& value);
  void SetNamed(NamedPropertyKey&& key, MapiValue&& value);
  const std::map<NamedPropertyKey, MapiValue>& Named() const { return m_named; }

 private:
  std::map<std::uint16_t, MapiValue> m_values;
  std::map<NamedPropertyKey, MapiValue> m_named;
};

struct MapiMessage;

struct MapiRecipient {
  MapiPropertySet props;
};

struct MapiAttachment {
  MapiPropertySet props;           // PR_ATTACH_DATA binary is held in props
  std::shared_ptr<MapiMessage> embedded;  // set for an embedded message
};

struct MapiMessage {
  MapiPropertySet props;
  std::vector<MapiRecipient> recipients;
  std::vector<MapiAttachment> attachments;

  // The To/Cc/Bcc display lists computed from the recipients, as a store does on save.
  void UpdateDisplayLists();
  // The code page of the item's 8-bit texts: its Internet or message code page, else 1252.
  int CodePage() const;
};

}  // namespace mapi
