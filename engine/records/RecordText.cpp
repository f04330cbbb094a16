// Derived texts of the records: dates, message keys, log table names, attachment file names
// and recipient addresses.

#include "engine/records/QMRecords.h"
#include "engine/records/TextDecoding.h"

namespace {

constexpr std::uint32_t kIdDeliveryTime = 0x0E06;
constexpr std::uint32_t kIdSubmitTime = 0x0039;
constexpr std::uint32_t kIdCreationTime = 0x3007;
constexpr std::uint32_t kIdModificationTime = 0x3008;
constexpr std::uint32_t kIdMessageId = 0x1035;
constexpr std::uint32_t kIdDisplayName = 0x3001;
constexpr std::uint32_t kIdAddressType = 0x3002;
constexpr std::uint32_t kIdEmailAddress = 0x3003;
constexpr std::uint32_t kIdAttachExtension = 0x3703;
constexpr std::uint32_t kIdAttachFileName = 0x3704;
constexpr std::uint32_t kIdAttachMethod = 0x3705;
constexpr std::uint32_t kIdAttachLongFileName = 0x3707;
constexpr std::uint32_t kIdAttachMimeTag = 0x370E;
constexpr std::uint32_t kIdRecipientType = 0x0C15;
constexpr std::uint32_t kIdTransmittableName = 0x3A20;
constexpr std::uint32_t kIdSmtpAddress = 0x39FE;
constexpr std::uint32_t kIdAddress6001 = 0x6001;
constexpr std::uint32_t kIdAddress403E = 0x403E;
constexpr std::uint32_t kIdRecipientEntryId = 0x5FF7;
constexpr std::uint32_t kEntryIdNameOffset = 28;

const std::uint32_t kDisplayDateSeries[] = {kIdDeliveryTime, kIdSubmitTime, kIdCreationTime,
                                            kIdModificationTime};

// The first property of the display series that holds a usable date. A damaged earlier date
// does not hide a good later one.
bool FirstValidDate(const CQMPropertyBag& bag, OleDateTime& date) {
  for (std::uint32_t id : kDisplayDateSeries) {
    const CQMPropertyData* value = bag.FindProperty(id);
    if (value && value->ToOleDate(date)) return true;
  }
  return false;
}

bool ValidDate(const CQMPropertyBag& bag, std::uint32_t id, OleDateTime& date) {
  const CQMPropertyData* value = bag.FindProperty(id);
  return value && value->ToOleDate(date) && date.IsValid();
}

using TextTest = bool (*)(const QString&);

bool HoldsAt(const QString& text) {
  return text.contains(QLatin1Char('@'));
}

bool HoldsCn(const QString& text) {
  return text.toLower().contains(QLatin1String("/cn"));
}

// Texts cut out of an entry id also have to read as text: the binary parts of an entry id
// (the Exchange provider's UID holds 0x40, an "@") must never pass for an address.
bool EntryIdHoldsAt(const QString& text) {
  const qsizetype at = text.indexOf(QLatin1Char('@'));
  return at > 0 && text.lastIndexOf(QLatin1Char('@')) < text.size() - 1 && QMText::IsPrintableText(text) &&
         !text.contains(QLatin1Char(' '));
}

bool EntryIdHoldsCn(const QString& text) {
  return HoldsCn(text) && QMText::IsPrintableText(text);
}

// The first text of the series, then of the recipient's entry id, that passes the test.
QString FindAddress(const CQMPropertyBag* bag, const std::uint32_t* ids, std::size_t count, TextTest test,
                    TextTest entryIdTest) {
  if (!bag) return QString();
  for (std::size_t i = 0; i < count; ++i) {
    const QString text = bag->GetString(ids[i]);
    if (test(text)) return text;
  }
  const CQMPropertyData* entryId = bag->FindProperty(kIdRecipientEntryId);
  if (!entryId || !entryId->m_pData) return QString();
  const std::uint8_t* data = entryId->m_pData;
  const std::uint32_t size = entryId->m_nSize;
  auto runFrom = [&](std::uint32_t start) {
    std::uint32_t end = start;
    while (end < size && data[end] != 0) ++end;
    return QMText::AnsiToUnicode(data + start, end - start, entryId->m_nCodePage);
  };
  if (size > kEntryIdNameOffset) {
    const QString text = runFrom(kEntryIdNameOffset);
    if (entryIdTest(text)) return text;
  }
  std::uint32_t i = 0;
  while (i < size) {
    if (data[i] == 0) {
      ++i;
      continue;
    }
    const QString text = runFrom(i);
    if (entryIdTest(text)) return text;
    while (i < size && data[i] != 0) ++i;
  }
  return QString();
}

// Text after the last "." when that "." is not the first character.
QString ExtensionOf(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot > 0 ? name.mid(dot) : QString();
}

}  // namespace

bool CQMPropertyBag::GetDateField(int which, OleDateTime& date) const {
  std::uint32_t id;
  switch (which) {
    case -1: return FirstValidDate(*this, date);
    case 0: id = kIdModificationTime; break;
    case 1: id = kIdCreationTime; break;
    case 2: id = kIdDeliveryTime; break;
    case 3: id = kIdSubmitTime; break;
    default: return false;
  }
  const CQMPropertyData* value = FindProperty(id);
  return value && value->ToOleDate(date);
}

QString CQMPropertyBag::GetDateText(std::uint32_t id) const {
  const CQMPropertyData* value = FindProperty(id);
  return value ? value->FormatLocalTime() : QString();
}

QString CQMPropertyBag::GetDisplayDate(const QString& pattern, std::uint8_t unknownText) const {
  OleDateTime date;
  if (FirstValidDate(*this, date))
    return date.Format(pattern.isEmpty() ? kDefaultDatePattern : pattern);
  return unknownText == 1 ? QStringLiteral("Unknown Date") : QString();
}

QString CQMPropertyBag::GetMessageIdOrDateKey(QString& key) const {
  key.clear();
  const QString messageId = GetString(kIdMessageId);
  if (!messageId.isEmpty()) return messageId;
  for (std::uint32_t id : {kIdSubmitTime, kIdDeliveryTime, kIdCreationTime, kIdModificationTime}) {
    OleDateTime date;
    if (ValidDate(*this, id, date)) key += date.Format(QStringLiteral("%m%d%Y%H%M%S"));
  }
  return QString();
}

QString CQMPropertyBag::GetYearTableName(int newestYear, std::uint8_t perYear) const {
  const QString common = QStringLiteral("ItemLog");
  if (perYear == 0) return common;
  OleDateTime date;
  if (!ValidDate(*this, kIdSubmitTime, date)) return common;
  const int year = date.GetYear();
  if (year >= 2000 && year <= newestYear) return QString::number(year);
  return common;
}

QString CQMPropertyBag::GetAttachFileName() const {
  QString name = GetString(kIdDisplayName);
  if (name.isEmpty()) name = GetString(kIdAttachLongFileName);
  if (name.isEmpty()) name = GetString(kIdAttachFileName);
  name = name.trimmed();
  const QString ext = GetString(kIdAttachExtension);
  const QString nameExt = ExtensionOf(name);

  if (nameExt.isEmpty() && !ext.isEmpty())
    name += ext;
  else if (!nameExt.isEmpty() && !ext.isEmpty() && nameExt.toLower() != ext.toLower())
    name += ext.toLower();

  const QString lowerNameExt = nameExt.toLower();
  if (GetULong(kIdAttachMethod) == 5 && lowerNameExt != QLatin1String(".msg") &&
      lowerNameExt != QLatin1String(".eml"))
    name += QStringLiteral(".msg");

  if (name.isEmpty()) {
    const QString mime = GetString(kIdAttachMimeTag).toLower();
    if (mime.contains(QLatin1String("multipart")) || mime.contains(QLatin1String("signed")))
      name = QStringLiteral("file0");
    if (mime.contains(QLatin1String("multipart"))) name = QStringLiteral("multipart.eml");
  }
  // A nameless attachment is never saved as a hidden dot-file or without a name.
  if (name.isEmpty() || name.startsWith(QLatin1Char('.'))) name.prepend(QStringLiteral("Unknown"));
  return name;
}

QString CQMRecipient::GetSmtpAddress() const {
  static const std::uint32_t kSeries[] = {kIdSmtpAddress, kIdEmailAddress, kIdAddress6001, kIdEmailAddress,
                                          kIdAddress403E};
  return FindAddress(m_pProps, kSeries, std::size(kSeries), HoldsAt, EntryIdHoldsAt);
}

QString CQMRecipient::GetExAddress() const {
  static const std::uint32_t kSeries[] = {kIdEmailAddress, kIdAddress6001, kIdEmailAddress, kIdAddress403E};
  return FindAddress(m_pProps, kSeries, std::size(kSeries), HoldsCn, EntryIdHoldsCn);
}

void CQMRecipient::GetAddress(QString& displayName, QString& addressType, QString& address,
                              std::uint32_t& recipientType) const {
  displayName.clear();
  addressType.clear();
  address.clear();
  recipientType = 0;
  if (m_pProps) {
    displayName = m_pProps->GetString(kIdDisplayName);
    if (displayName.isEmpty()) displayName = m_pProps->GetString(kIdTransmittableName);
    recipientType = m_pProps->GetULong(kIdRecipientType);
    addressType = m_pProps->GetString(kIdAddressType);
  }
  QString ex = GetExAddress().trimmed();
  QString smtp = GetSmtpAddress().trimmed();
  if (ex.isEmpty())
    ex = smtp;
  else if (smtp.isEmpty())
    smtp = ex;
  address = smtp.contains(QLatin1Char('@')) ? smtp : ex;
  if (address.isEmpty()) address = displayName;

  const QString type = addressType.trimmed().toUpper();
  if (type != QLatin1String("SMTP") && type != QLatin1String("EX")) {
    if (address.indexOf(QLatin1Char('@')) > 0)
      addressType = QStringLiteral("SMTP");
    else if (address.contains(QLatin1String("/cn")))
      addressType = QStringLiteral("EX");
    else
      addressType.clear();
  }
}

QString CQMRecipientList::JoinByType(std::uint32_t id, std::uint32_t recipientType) const {
  QString result;
  if (!m_pList) return result;
  for (const CQMRecipient* recipient : *m_pList) {
    if (!recipient || !recipient->m_pProps) continue;
    if (recipient->m_pProps->GetULong(kIdRecipientType) != recipientType) continue;
    const QString text = recipient->m_pProps->GetString(id);
    if (result.isEmpty())
      result = text;
    else
      result += QLatin1Char(';') + text;
  }
  return result;
}

QString CQMRecipientList::GetToNames() const {
  return JoinByType(kIdDisplayName, 1);
}
