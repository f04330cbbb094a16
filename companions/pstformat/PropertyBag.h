#pragma once
// Property values, bags and the messages, recipients and attachments handed to the PST writer.

#include "companions/pstformat/FileLayout.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace pelinor::pst {

// Property types, their sizes and node ids are the format library's.
using namespace pstformat::layout;

// One value: its type and its bytes in the file's encoding (little endian, UTF-16LE text
// without terminator, multi-valued types in their counted form).
struct PropertyValue {
  std::uint16_t type = 0;
  QByteArray data;

  static PropertyValue Int32(std::int32_t v);
  static PropertyValue Int16(std::int16_t v);
  static PropertyValue Boolean(bool v);
  static PropertyValue Int64(std::int64_t v);
  static PropertyValue Double(double v);
  static PropertyValue FileTime(std::uint64_t filetime);
  static PropertyValue Time(const QDateTime& t);
  static PropertyValue String(const QString& s);
  static PropertyValue Binary(const QByteArray& b);
  static PropertyValue Guid(const QUuid& g);
  static PropertyValue MultiString(const QStringList& list);
  static PropertyValue MultiBinary(const QList<QByteArray>& list);
  static PropertyValue Raw(std::uint16_t type, const QByteArray& data);

  bool operator==(const PropertyValue&) const = default;
};

// A named property: a property set and either a numeric id or a name.
struct NamedPropertyKey {
  QUuid propertySet;
  bool isString = false;
  std::uint32_t id = 0;
  QString name;

  static NamedPropertyKey ById(const QUuid& set, std::uint32_t id);
  static NamedPropertyKey ByName(const QUuid& set, const QString& name);
  bool operator<(const NamedPropertyKey& o) const;
  bool operator==(const NamedPropertyKey& o) const;
};

// Well-known property sets.
QUuid PsMapi();
QUuid PsPublicStrings();

// The properties of a message, recipient, attachment or folder: tagged ones keyed by their
// 16-bit id (below 0x8000) and named ones, mapped to ids when the item is written.
class PropertyBag {
 public:
  void Set(std::uint16_t id, const PropertyValue& value) { m_tagged[id] = value; }
  void SetNamed(const NamedPropertyKey& key, const PropertyValue& value);
  void Remove(std::uint16_t id) { m_tagged.erase(id); }
  const PropertyValue* Find(std::uint16_t id) const;
  bool Has(std::uint16_t id) const { return m_tagged.count(id) != 0; }

  const std::map<std::uint16_t, PropertyValue>& Tagged() const { return m_tagged; }
  const std::vector<std::pair<NamedPropertyKey, PropertyValue>>& Named() const { return m_named; }
  std::int64_t PayloadSize() const;

 private:
  std::map<std::uint16_t, PropertyValue> m_tagged;
  std::vector<std::pair<NamedPropertyKey, PropertyValue>> m_named;
};

struct PstMessage;

struct PstRecipient {
  PropertyBag properties;
};

struct PstAttachment {
  PropertyBag properties;
  QByteArray data;                        // the attached file's bytes (method 1)
  std::shared_ptr<PstMessage> embedded;   // an embedded message (method 5) when set
};

struct PstMessage {
  PropertyBag properties;
  std::vector<PstRecipient> recipients;
  std::vector<PstAttachment> attachments;
  std::int64_t PayloadSize() const;
};

// Common property ids.
namespace prop {
constexpr std::uint16_t kImportance = 0x0017;
constexpr std::uint16_t kMessageClass = 0x001A;
constexpr std::uint16_t kSensitivity = 0x0036;
constexpr std::uint16_t kSubject = 0x0037;
constexpr std::uint16_t kClientSubmitTime = 0x0039;
constexpr std::uint16_t kSentRepresentingName = 0x0042;
constexpr std::uint16_t kMessageToMe = 0x0057;
constexpr std::uint16_t kMessageCcMe = 0x0058;
constexpr std::uint16_t kConversationTopic = 0x0070;
constexpr std::uint16_t kConversationIndex = 0x0071;
constexpr std::uint16_t kSenderName = 0x0C1A;
constexpr std::uint16_t kRecipientType = 0x0C15;
constexpr std::uint16_t kDisplayBcc = 0x0E02;
constexpr std::uint16_t kDisplayCc = 0x0E03;
constexpr std::uint16_t kDisplayTo = 0x0E04;
constexpr std::uint16_t kMessageDeliveryTime = 0x0E06;
constexpr std::uint16_t kMessageFlags = 0x0E07;
constexpr std::uint16_t kMessageSize = 0x0E08;
constexpr std::uint16_t kMessageStatus = 0x0E17;
constexpr std::uint16_t kHasAttachments = 0x0E1B;
constexpr std::uint16_t kAttachSize = 0x0E20;
constexpr std::uint16_t kAttachNumber = 0x0E21;
constexpr std::uint16_t kRecordKey = 0x0FF9;
constexpr std::uint16_t kObjectType = 0x0FFE;
constexpr std::uint16_t kEntryId = 0x0FFF;
constexpr std::uint16_t kBody = 0x1000;
constexpr std::uint16_t kRtfCompressed = 0x1009;
constexpr std::uint16_t kBodyHtml = 0x1013;
constexpr std::uint16_t kDisplayName = 0x3001;
constexpr std::uint16_t kAddressType = 0x3002;
constexpr std::uint16_t kEmailAddress = 0x3003;
constexpr std::uint16_t kCreationTime = 0x3007;
constexpr std::uint16_t kLastModificationTime = 0x3008;
constexpr std::uint16_t kSearchKey = 0x300B;
constexpr std::uint16_t kContentCount = 0x3602;
constexpr std::uint16_t kContentUnreadCount = 0x3603;
constexpr std::uint16_t kSubfolders = 0x360A;
constexpr std::uint16_t kContainerClass = 0x3613;
constexpr std::uint16_t kAttachDataBinary = 0x3701;  // also the embedded message object
constexpr std::uint16_t kAttachExtension = 0x3703;
constexpr std::uint16_t kAttachFilename = 0x3704;
constexpr std::uint16_t kAttachMethod = 0x3705;
constexpr std::uint16_t kAttachLongFilename = 0x3707;
constexpr std::uint16_t kRenderingPosition = 0x370B;
constexpr std::uint16_t kAttachMimeTag = 0x370E;
constexpr std::uint16_t kDisplayType = 0x3900;
constexpr std::uint16_t kLtpRowId = kPidLtpRowId;
constexpr std::uint16_t kLtpRowVer = kPidLtpRowVer;
constexpr std::uint16_t kPstPassword = 0x67FF;
}  // namespace prop

constexpr std::uint32_t kMessageFlagRead = 0x0001;
constexpr std::uint32_t kMessageFlagHasAttach = 0x0010;

}  // namespace pelinor::pst
