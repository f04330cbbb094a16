/*
 * Turns an engine item header into a list row and formats that row's date on demand. MakeItemRow
 * picks the icon, importance and attachment images from the message class and flags, builds the
 * From text, and stores the date as a day count plus its OleDateTime status. DateText turns those
 * two back into text only when column 5 is drawn. The appointment helpers serve both
 * GetAppointmentTimes and MakeItemRow, which hands them a class already in capitals.
 */
#include "browse/ItemRow.h"

#include "engine/records/QMRecords.h"
#include "platform/OleDateTime.h"
#include "engine/records/PropertyTags.h"

namespace {
// Bits of the message flags: the read bit picks the read or unread note icon, and the attachments
// bit sets attachment image 5.
constexpr std::uint32_t kFlagRead = 0x01;
constexpr std::uint32_t kFlagHasAttachments = 0x10;
constexpr std::uint32_t kStartDate = 0x0060, kEndDate = 0x0061;
constexpr std::uint32_t kNamedStart = 0x820D, kNamedEnd = 0x820E;
const QString kAppointmentSet = QStringLiteral("{00062002-0000-0000-C000-000000000046}");

// Of a message class in capitals.
bool IsAppointmentClass(const QString& upper) {
  return upper.startsWith(QLatin1String("IPM.APPOINTMENT")) || upper.startsWith(QLatin1String("IPM.SCHEDULE.MEETING"));
}

// Only an entry with numeric id lid, an empty name, the appointment set (compared in any letter
// case) and a value counts. The first such entry decides: if its value gives no valid date, the
// result is false and later entries are not tried.
bool NamedDate(const CQMPropertyBag& props, std::uint32_t lid, OleDateTime& date) {
  const CQMNamedPropertyList* named = props.GetNamedProperties();
  if (!named) return false;
  for (const CQMNamedProperty* entry : *named)
    if (entry && entry->m_nId == lid && entry->m_strName.isEmpty() &&
        entry->m_strGuid.compare(kAppointmentSet, Qt::CaseInsensitive) == 0 && entry->m_pValue)
      return entry->m_pValue->ToOleDate(date) && date.IsValid();
  return false;
}

// Only a property of type SysTime whose date converts and is valid counts.
bool TaggedDate(const CQMPropertyBag& props, std::uint32_t id, OleDateTime& date) {
  const CQMPropertyData* value = props.FindProperty(id);
  return value && value->m_nType == PropType::SysTime && value->ToOleDate(date) && date.IsValid();
}

// GetAppointmentTimes for an item whose message class (in capitals) is known.
bool AppointmentTimes(const CQMPropertyBag& props, const QString& upperClass, OleDateTime& start, OleDateTime& end) {
  if (!IsAppointmentClass(upperClass)) return false;
  // A start is required (named first, then tagged), but a missing end still returns true with end
  // reset to a default OleDateTime.
  if (!NamedDate(props, kNamedStart, start) && !TaggedDate(props, kStartDate, start)) return false;
  if (!NamedDate(props, kNamedEnd, end) && !TaggedDate(props, kEndDate, end)) end = OleDateTime();
  return true;
}

// GetItemIconIndex of a message class in capitals.
int IconIndex(const QString& upper, std::uint8_t read) {
  // Substring tests, first match wins, so the order decides. For example, "IPM.NOTE.MEETING"
  // contains "IPM.NOTE" and gets 0 or 1, not 7. A class that matches nothing gets 1.
  auto has = [&](const char* text) { return upper.contains(QLatin1String(text)); };
  if (has("IPM.CONTACT")) return 17;
  if (has("IPM.TASK")) return 14;
  if (has("IPM.NOTE") || has("IPM.POST")) return read != 0 ? 1 : 0;
  if (has("IPM.APPO") || has("IPM.SCHEDULE") || has("MEETING")) return 7;
  if (has("IPM.ACTIVITY")) return 10;
  if (has("IPM.STICK")) return 11;
  if (has("IPM.DIST")) return 18;
  return 1;
}
}  // namespace

bool GetAppointmentTimes(const CQMPropertyBag& props, OleDateTime& start, OleDateTime& end) {
  return AppointmentTimes(props, props.GetString(PropId::MessageClass).toUpper(), start, end);
}

int GetItemIconIndex(const QString& messageClass, std::uint8_t read) {
  return IconIndex(messageClass.toUpper(), read);
}

// kNoDateText gives an empty cell. Otherwise the status is recovered as m_nDateText minus
// kDateShown, the offset that MakeItemRow stored.
QString ST_ITEM_ROW::DateText() const {
  if (m_nDateText == kUnknownDate) return QStringLiteral("Unknown Date");
  if (m_nDateText < kDateShown) return QString();
  OleDateTime date(m_dDate);
  date.SetStatus(static_cast<OleDateTime::DateTimeStatus>(m_nDateText - kDateShown));
  return date.Format(CQMPropertyBag::kDefaultDatePattern);
}

// If the text holds '/', quotes are removed and an SMTP address with '@' past its first character
// replaces it. If '/' remains, only the name is kept. For example, name "Ann" with address
// "/O=X/CN=ANN" and no SMTP address gives "Ann".
QString GetItemFromText(const CQMPropertyBag& header) {
  const QString name = header.GetString(PropId::SenderName);
  const QString address = header.GetString(PropId::SenderEmail);
  QString from = name;
  if (!address.isEmpty()) from = name + QLatin1Char('<') + address + QLatin1Char('>');
  if (from.contains(QLatin1Char('/'))) {
    from.remove(QLatin1Char('"'));
    const QString smtp = header.GetString(PropId::SmtpAddressNamed);
    if (!smtp.isEmpty() && smtp.indexOf(QLatin1Char('@')) > 0) from = smtp;
  }
  if (from.contains(QLatin1Char('/'))) from = name;
  return from;
}

ST_ITEM_ROW MakeItemRow(const CQMPropertyBag& header) {
  ST_ITEM_ROW row;
  const std::uint32_t flags = header.GetULong(PropId::MessageFlags);
  // A header without an importance has none to show.
  if (header.FindProperty(PropId::Importance)) {
    // Importance 0 gives image 3 and importance 2 gives image 2; any other value (such as 1)
    // leaves kNoImage.
    const std::uint32_t importance = header.GetULong(PropId::Importance);
    if (importance == 0) row.m_nImportanceImage = 3;
    else if (importance == 2) row.m_nImportanceImage = 2;
  }
  if (flags & kFlagHasAttachments) row.m_nAttachmentImage = 5;
  // The class in capitals serves both the icon and the appointment test. A folder's items share
  // a few classes: the last one's capitals are kept per thread.
  thread_local QString lastClass, lastUpper;
  const QString messageClass = header.GetString(PropId::MessageClass);
  // The capitals are recomputed only when the class differs from the previous header's class on
  // this thread.
  if (messageClass != lastClass) {
    lastUpper = messageClass.toUpper();
    lastClass = messageClass;
  }
  const QString& upperClass = lastUpper;
  row.m_nIconImage = static_cast<std::int8_t>(IconIndex(upperClass, (flags & kFlagRead) ? 1 : 0));
  row.m_strFrom = GetItemFromText(header);
  row.m_strSubject = header.GetString(PropId::Subject);
  // The date shown is the one kept as a value (an appointment's start, else the first of the
  // display series), formatted when the cell is drawn; without one the cell says so.
  OleDateTime date, end;
  // Short-circuit: the display date field is read only when the item is no appointment or has no
  // start. The date's status is kept as an offset above kDateShown so that DateText can restore
  // it.
  if (AppointmentTimes(header, upperClass, date, end) || header.GetDateField(-1, date)) {
    row.m_dDate = date.GetDays();
    row.m_nDateText = static_cast<std::uint8_t>(ST_ITEM_ROW::kDateShown + int(date.GetStatus()));
  } else {
    row.m_dDate = 0.0;
    row.m_nDateText = ST_ITEM_ROW::kUnknownDate;
  }
  // Locator2 is narrowed to 32 bits here.
  row.m_nLocator2 = static_cast<std::int32_t>(header.m_nLocator2);
  row.m_nLocator1 = header.m_nLocator1;
  row.m_nLocator3 = header.m_nLocator3;
  // The marker is 1 only when IsMarked returns exactly 1.
  row.m_nMarker = header.IsMarked() == 1 ? 1 : 0;
  row.m_strLost = DescribeLostValues(header.m_lstLost);
  return row;
}
