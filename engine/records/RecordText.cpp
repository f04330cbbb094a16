// Derived texts of the records: dates, message keys, log table names, attachment file names
// and recipient addresses.

#include "engine/records/QMRecords.h"
#include "engine/records/TextDecoding.h"
#include "engine/records/PropertyTags.h"

namespace {

// Offset in the recipient entry id at which FindAddress first tries a zero-ended text run, before
// it scans every run from the start; it is tried only when the entry id is longer than this.
constexpr std::uint32_t kEntryIdNameOffset = 28;

// Order in which FirstValidDate tries dates, so GetDateField(-1) and GetDisplayDate prefer
// delivery time, then submit, creation and modification time.
const std::uint32_t kDisplayDateSeries[] = {PropId::DeliveryTime, PropId::SubmitTime, PropId::CreationTime,
                                            PropId::ModificationTime};

// The first property of the display series that holds a usable date. A damaged earlier date
// does not hide a good later one.
bool FirstValidDate(const CQMPropertyBag& bag, OleDateTime& date) {
  // Only ToOleDate's success decides here; unlike ValidDate, date.IsValid() is not checked.
  for (std::uint32_t id : kDisplayDateSeries) {
    const CQMPropertyData* value = bag.FindProperty(id);
    if (value && value->ToOleDate(date)) return true;
  }
  return false;
}

// Used by the message key and the year table name, which need both a converted and a valid date.
bool ValidDate(const CQMPropertyBag& bag, std::uint32_t id, OleDateTime& date) {
  const CQMPropertyData* value = bag.FindProperty(id);
  return value && value->ToOleDate(date) && date.IsValid();
}

using TextTest = bool (*)(const QString&);

// Test for texts from the properties themselves: an "@" anywhere passes, while an empty text never
// does.
bool HoldsAt(const QString& text) {
  return text.contains(QLatin1Char('@'));
}

// Case-insensitive: "/CN=" passes as well as "/cn=".
bool HoldsCn(const QString& text) {
  return text.toLower().contains(QLatin1String("/cn"));
}

// Texts cut out of an entry id also have to read as text: the binary parts of an entry id
// (the Exchange provider's UID holds 0x40, an "@") must never pass for an address.
bool EntryIdHoldsAt(const QString& text) {
  // The "@" must be neither the first nor the last character, and the text must be printable and
  // hold no space: "a@b" passes, while "@b", "a@" and "a b@c" fail.
  const qsizetype at = text.indexOf(QLatin1Char('@'));
  return at > 0 && text.lastIndexOf(QLatin1Char('@')) < text.size() - 1 && QMText::IsPrintableText(text) &&
         !text.contains(QLatin1Char(' '));
}

// Unlike EntryIdHoldsAt, only printability is added to the plain "/cn" test.
bool EntryIdHoldsCn(const QString& text) {
  return HoldsCn(text) && QMText::IsPrintableText(text);
}

// The first text of the series, then of the recipient's entry id, that passes the test.
QString FindAddress(const CQMPropertyBag* bag, const std::uint32_t* ids, std::size_t count, TextTest test,
                    TextTest entryIdTest) {
  // A recipient without a bag has no address.
  if (!bag) return QString();
  // The first text in series order that passes wins; a missing property gives an empty text, which
  // fails both tests.
  for (std::size_t i = 0; i < count; ++i) {
    const QString text = bag->GetString(ids[i]);
    if (test(text)) return text;
  }
  const CQMPropertyData* entryId = bag->FindProperty(PropId::RecipientEntryId);
  // Only the in-memory bytes are scanned; an entry id held only in a spill file gives no address.
  if (!entryId || !entryId->m_pData) return QString();
  const std::uint8_t* data = entryId->m_pData;
  const std::uint32_t size = entryId->m_nSize;
  // Decodes the bytes from start up to the first zero byte, or to the end of the data, in the
  // entry id's code page.
  auto runFrom = [&](std::uint32_t start) {
    std::uint32_t end = start;
    while (end < size && data[end] != 0) ++end;
    return QMText::AnsiToUnicode(data + start, end - start, entryId->m_nCodePage);
  };
  // The bound keeps the start inside the data; a 28-byte entry id skips straight to the full scan.
  if (size > kEntryIdNameOffset) {
    const QString text = runFrom(kEntryIdNameOffset);
    if (entryIdTest(text)) return text;
  }
  // Tests each zero-separated run from its first byte, skipping zero padding, then jumps past the
  // run, so no text is tested from its middle.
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
  // The result keeps the dot: "a.b.txt" gives ".txt", while ".msg" and "readme" give an empty
  // text.
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot > 0 ? name.mid(dot) : QString();
}

}  // namespace

// which -1 takes the first date of the display series; 0 to 3 pick modification, creation,
// delivery or submit time; any other value gives false and leaves date unset.
bool CQMPropertyBag::GetDateField(int which, OleDateTime& date) const {
  std::uint32_t id;
  switch (which) {
    case -1: return FirstValidDate(*this, date);
    case 0: id = PropId::ModificationTime; break;
    case 1: id = PropId::CreationTime; break;
    case 2: id = PropId::DeliveryTime; break;
    case 3: id = PropId::SubmitTime; break;
    default: return false;
  }
  const CQMPropertyData* value = FindProperty(id);
  return value && value->ToOleDate(date);
}

// Empty when the property is missing; the text is FormatLocalTime's.
QString CQMPropertyBag::GetDateText(std::uint32_t id) const {
  const CQMPropertyData* value = FindProperty(id);
  return value ? value->FormatLocalTime() : QString();
}

// An empty pattern falls back to kDefaultDatePattern; only unknownText 1 gives "Unknown Date", any
// other value an empty text.
QString CQMPropertyBag::GetDisplayDate(const QString& pattern, std::uint8_t unknownText) const {
  OleDateTime date;
  if (FirstValidDate(*this, date))
    return date.Format(pattern.isEmpty() ? kDefaultDatePattern : pattern);
  return unknownText == 1 ? QStringLiteral("Unknown Date") : QString();
}

// Returns the message id and leaves key empty when one exists; otherwise returns an empty text and
// key joins a 14-digit stamp of each valid date, in submit, delivery, creation, modification
// order, e.g. two valid dates give 28 digits, none leaves key empty.
QString CQMPropertyBag::GetMessageIdOrDateKey(QString& key) const {
  key.clear();
  const QString messageId = GetString(PropId::MessageId);
  if (!messageId.isEmpty()) return messageId;
  for (std::uint32_t id : {PropId::SubmitTime, PropId::DeliveryTime, PropId::CreationTime, PropId::ModificationTime}) {
    OleDateTime date;
    if (ValidDate(*this, id, date)) key += date.Format(QStringLiteral("%m%d%Y%H%M%S"));
  }
  return QString();
}

// Each form present is added as "id:size:bytes" with decimal numbers, e.g. a plain body "hello"
// gives "4096:5:hello"; the length prefix keeps one form from running into the next. Values are
// read whole, spill files included; an unreadable value adds "id:0:".
QByteArray CQMPropertyBag::GetBodyContent() const {
  QByteArray content;
  for (std::uint32_t id : {0x1000u, 0x1009u, 0x1013u}) {  // PR_BODY, PR_RTF_COMPRESSED, PR_HTML
    const CQMPropertyData* value = FindProperty(id);
    if (!value) continue;
    const QByteArray bytes = value->ReadValue();
    content += QByteArray::number(id) + ':' + QByteArray::number(bytes.size()) + ':' + bytes;
  }
  return content;
}

// With perYear 0, or without a valid submit time, every item goes to "ItemLog"; otherwise a submit
// year from 2000 to newestYear names the table, e.g. "2015", and other years fall back to
// "ItemLog".
QString CQMPropertyBag::GetYearTableName(int newestYear, std::uint8_t perYear) const {
  const QString common = QStringLiteral("ItemLog");
  if (perYear == 0) return common;
  OleDateTime date;
  if (!ValidDate(*this, PropId::SubmitTime, date)) return common;
  const int year = date.GetYear();
  if (year >= 2000 && year <= newestYear) return QString::number(year);
  return common;
}

// The first non-empty of display name, long file name and short file name is used, then trimmed.
QString CQMPropertyBag::GetAttachFileName() const {
  QString name = GetString(PropId::DisplayName);
  if (name.isEmpty()) name = GetString(PropId::AttachLongFileName);
  if (name.isEmpty()) name = GetString(PropId::AttachFileName);
  name = name.trimmed();
  const QString ext = GetString(PropId::AttachExtension);
  const QString nameExt = ExtensionOf(name);

  // "report" with ".pdf" gives "report.pdf"; "report.txt" with ".PDF" gives "report.txt.pdf";
  // "report.PDF" with ".pdf" is left as is.
  if (nameExt.isEmpty() && !ext.isEmpty())
    name += ext;
  else if (!nameExt.isEmpty() && !ext.isEmpty() && nameExt.toLower() != ext.toLower())
    name += ext.toLower();

  // The extension tested is the name's own, taken before the step above: method 5 adds ".msg"
  // unless it was ".msg" or ".eml", e.g. "Note" gives "Note.msg".
  const QString lowerNameExt = nameExt.toLower();
  if (GetULong(PropId::AttachMethod) == 5 && lowerNameExt != QLatin1String(".msg") &&
      lowerNameExt != QLatin1String(".eml"))
    name += QStringLiteral(".msg");

  // Only a name still empty here falls back to the MIME tag: multipart gives "multipart.eml",
  // signed alone gives "file0", anything else stays empty.
  if (name.isEmpty()) {
    const QString mime = GetString(PropId::AttachMimeTag).toLower();
    if (mime.contains(QLatin1String("multipart")) || mime.contains(QLatin1String("signed")))
      name = QStringLiteral("file0");
    if (mime.contains(QLatin1String("multipart"))) name = QStringLiteral("multipart.eml");
  }
  // A nameless attachment is never saved as a hidden dot-file or without a name.
  if (name.isEmpty() || name.startsWith(QLatin1Char('.'))) name.prepend(QStringLiteral("Unknown"));
  // ".pdf" comes back as "Unknown.pdf", and an empty name as "Unknown".
  return name;
}

// A text from the series passes with any "@"; one from the entry id only with EntryIdHoldsAt's
// stricter rules.
QString CQMRecipient::GetSmtpAddress() const {
  static const std::uint32_t kSeries[] = {PropId::SmtpAddress, PropId::EmailAddress, PropId::Address6001, PropId::EmailAddress,
                                          PropId::Address403E};
  return FindAddress(m_pProps, kSeries, std::size(kSeries), HoldsAt, EntryIdHoldsAt);
}

// Looks for an Exchange-style "/cn" address in the email-address properties, then in the entry id.
QString CQMRecipient::GetExAddress() const {
  static const std::uint32_t kSeries[] = {PropId::EmailAddress, PropId::Address6001, PropId::EmailAddress, PropId::Address403E};
  return FindAddress(m_pProps, kSeries, std::size(kSeries), HoldsCn, EntryIdHoldsCn);
}

// All outputs are reset first, so a recipient without a bag gives empty texts and type 0; the
// display name falls back to the transmittable name.
void CQMRecipient::GetAddress(QString& displayName, QString& addressType, QString& address,
                              std::uint32_t& recipientType) const {
  displayName.clear();
  addressType.clear();
  address.clear();
  recipientType = 0;
  if (m_pProps) {
    displayName = m_pProps->GetString(PropId::DisplayName);
    if (displayName.isEmpty()) displayName = m_pProps->GetString(PropId::TransmittableName);
    recipientType = m_pProps->GetULong(PropId::RecipientType);
    addressType = m_pProps->GetString(PropId::AddressType);
  }
  // Each address fills the other when it alone is empty, so the choice below always has a
  // candidate when either was found.
  QString ex = GetExAddress().trimmed();
  QString smtp = GetSmtpAddress().trimmed();
  if (ex.isEmpty())
    ex = smtp;
  else if (smtp.isEmpty())
    smtp = ex;
  // The SMTP text wins only when it holds an "@"; e.g. no SMTP text and ex "/o=x/cn=y" gives ex,
  // and with no address at all the display name stands in.
  address = smtp.contains(QLatin1Char('@')) ? smtp : ex;
  if (address.isEmpty()) address = displayName;

  // A stored SMTP or EX type (any case or spacing) is kept as stored; any other is replaced: "@"
  // after the first character gives SMTP, a case-sensitive "/cn" gives EX, else the type is
  // cleared.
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

// Joins the text of id over every recipient of the given type with ";", skipping null entries and
// bags. A leading empty text is dropped, while a later one leaves an empty slot: texts "", "A",
// "", "B" give "A;;B".
QString CQMRecipientList::JoinByType(std::uint32_t id, std::uint32_t recipientType) const {
  QString result;
  if (!m_pList) return result;
  for (const CQMRecipient* recipient : *m_pList) {
    if (!recipient || !recipient->m_pProps) continue;
    if (recipient->m_pProps->GetULong(PropId::RecipientType) != recipientType) continue;
    const QString text = recipient->m_pProps->GetString(id);
    if (result.isEmpty())
      result = text;
    else
      result += QLatin1Char(';') + text;
  }
  return result;
}

// Display names of the recipients of type 1.
QString CQMRecipientList::GetToNames() const {
  return JoinByType(PropId::DisplayName, 1);
}
