#include "companions/mailbridge/RecordToMessage.h"

#include "companions/mapi/formats/MsgFileReader.h"

#include <QFile>
#include <QtEndian>
#include <optional>

using namespace mapi;

namespace {

// Values larger than this stay out of the item (a damaged size must not exhaust memory).
constexpr std::uint32_t kMaxValue = 1u << 30;

// The elements of a multi-valued binary in the record's layout: a count, offsets, elements.
QList<QByteArray> MultiBinary(const QByteArray& value) {
  QList<QByteArray> out;
  if (value.size() < 8) return out;
  const auto* p = reinterpret_cast<const uchar*>(value.constData());
  const quint32 count = qFromLittleEndian<quint32>(p);
  if (count == 0 || quint64(count) * 4 + 4 > quint64(value.size())) return out;
  for (quint32 i = 0; i < count; ++i) {
    const quint32 start = qFromLittleEndian<quint32>(p + 4 + 4 * i);
    const quint32 end = i + 1 < count ? qFromLittleEndian<quint32>(p + 8 + 4 * i) : quint32(value.size());
    if (start > end || end > quint32(value.size())) break;
    out << value.mid(start, end - start);
  }
  return out;
}

bool ToValue(const CQMPropertyData& data, MapiValue* value) {
  const auto type = static_cast<std::uint16_t>(data.m_nType & 0xFFFF);
  value->type = type;
  switch (type) {
    case PT_STRING8:
    case PT_UNICODE:
      value->text = data.GetString();
      return true;
    case PT_MV_STRING8:
    case PT_MV_UNICODE: {
      QString joined;
      data.GetMultiStrings(value->texts, joined);
      return true;
    }
    case PT_OBJECT:
    case PT_NULL:
    case PT_UNSPECIFIED:
      return false;
    default:
      break;
  }
  const QByteArray bytes = data.ReadValue(kMaxValue);
  if (type == PT_MV_BINARY) {
    value->binaries = MultiBinary(bytes);
    return true;
  }
  if (!(type & MV_FLAG)) {
    // Fixed-size values are read by the record's own rules for damaged sizes.
    switch (type) {
      case PT_LONG:
      case PT_ERROR:
      case PT_FLOAT:
        if (bytes.isEmpty()) return false;
        *value = MapiValue::Long(static_cast<std::int32_t>(data.GetULong()));
        value->type = type;
        return true;
      case PT_BOOLEAN:
        if (bytes.isEmpty()) return false;
        *value = MapiValue::Bool(data.GetBool() != 0);
        return true;
      case PT_SHORT:
        if (bytes.isEmpty()) return false;
        value->data = bytes.left(2).leftJustified(2, '\0', true);
        return true;
      case PT_DOUBLE:
      case PT_CURRENCY:
      case PT_APPTIME:
      case PT_I8:
      case PT_SYSTIME:
        if (bytes.isEmpty()) return false;
        *value = MapiValue::Int64(data.GetInt64(), type);
        return true;
      default:
        break;
    }
  }
  value->data = bytes;
  return true;
}

void CopyBag(const CQMPropertyBag* bag, MapiPropertySet* props) {
  if (!bag) return;
  if (const CQMPropertyList* tagged = bag->GetTaggedProperties()) {
    for (const CQMPropertyData* data : *tagged) {
      if (!data) continue;
      const auto id = static_cast<std::uint16_t>(data->m_nId & 0xFFFF);
      MapiValue value;
      if (props->Has(id) || !ToValue(*data, &value)) continue;  // the value nearest the head wins
      props->Set(id, std::move(value));
    }
  }
  if (const CQMNamedPropertyList* named = bag->GetNamedProperties()) {
    for (const CQMNamedProperty* entry : *named) {
      if (!entry || !entry->m_pValue) continue;
      NamedPropertyKey key;
      key.guid = QUuid(entry->m_strGuid);
      if (key.guid.isNull()) continue;
      key.isString = !entry->m_strName.isEmpty();
      key.name = entry->m_strName;
      key.lid = entry->m_nId;
      MapiValue value;
      if (props->Named().count(key) || !ToValue(*entry->m_pValue, &value)) continue;
      props->SetNamed(std::move(key), std::move(value));
    }
  }
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) return QByteArray();
  // QIODevice::read(n) reserves n bytes up front: bound the read by the file's own size.
  return file.read(qMin<qint64>(file.size(), kMaxValue));
}

// The attachment as the mail holds it; none for an embedded message the engine left out (a loop,
// or past its limits): the item's note names it, and an empty message in its place would read as
// one more message.
std::optional<MapiAttachment> ToAttachment(const CQMAttachmentInfo& info) {
  if (info.IsEmbeddedMessage() && info.m_strFile.isEmpty()) return std::nullopt;
  MapiAttachment attachment;
  CopyBag(info.GetProperties(), &attachment.props);
  const QString fileName = info.GetFileName();
  if (!fileName.isEmpty() && attachment.props.Text(PR_ATTACH_LONG_FILENAME).isEmpty())
    attachment.props.Set(PR_ATTACH_LONG_FILENAME, MapiValue::Text(fileName));
  if (info.IsEmbeddedMessage()) {
    attachment.props.Remove(PR_ATTACH_DATA);
    auto embedded = std::make_shared<MapiMessage>();
    QString error;
    if (info.m_strFile.isEmpty() || !MsgFileReader::Read(info.m_strFile, embedded.get(), &error)) *embedded = MapiMessage();
    attachment.embedded = embedded;
    return attachment;
  }
  // The saved file is the attachment's data; without one, whatever data the record holds.
  const QByteArray data = ReadFile(info.m_strFile);
  if (!data.isNull()) attachment.props.Set(PR_ATTACH_DATA, MapiValue::Binary(data));
  const MapiValue* current = attachment.props.Find(PR_ATTACH_DATA);
  if (current && current->type == PT_BINARY) {
    attachment.props.Set(PR_ATTACH_SIZE, MapiValue::Long(static_cast<std::int32_t>(current->data.size())));
  } else {
    attachment.props.Remove(PR_ATTACH_DATA);
  }
  if (!attachment.props.Has(PR_ATTACH_METHOD)) attachment.props.Set(PR_ATTACH_METHOD, MapiValue::Long(ATTACH_BY_VALUE));
  return attachment;
}

}  // namespace

MapiMessage RecordToMessage(const CQMMessageInfo& info) {
  MapiMessage message;
  CopyBag(info.GetProperties(), &message.props);
  if (const CQMRecipientList* recipients = info.GetRecipients()) {
    for (int i = 0; i < recipients->GetCount(); ++i) {
      const CQMRecipient* recipient = recipients->GetAt(i);
      if (!recipient) continue;
      MapiRecipient r;
      CopyBag(recipient->m_pProps, &r.props);
      message.recipients.push_back(std::move(r));
    }
  }
  if (const CQMAttachmentList* attachments = info.GetAttachments()) {
    for (int i = 0; i < attachments->GetCount(); ++i)
      if (const CQMAttachmentInfo* attachment = attachments->GetAt(i))
        if (auto converted = ToAttachment(*attachment)) message.attachments.push_back(std::move(*converted));
  }
  return message;
}
