#include "browse/ItemRow.h"

#include "engine/records/QMRecords.h"
#include "platform/OleDateTime.h"
#include "engine/records/PropertyTags.h"

namespace {
constexpr std::uint32_t kFlagRead = 0x01;
constexpr std::uint32_t kFlagHasAttachments = 0x10;
}  // namespace

int GetItemIconIndex(const QString& messageClass, std::uint8_t read) {
  const QString upper = messageClass.toUpper();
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
    const std::uint32_t importance = header.GetULong(PropId::Importance);
    if (importance == 0) row.m_nImportanceImage = 3;
    else if (importance == 2) row.m_nImportanceImage = 2;
  }
  if (flags & kFlagHasAttachments) row.m_nAttachmentImage = 5;
  row.m_nIconImage =
      GetItemIconIndex(header.GetString(PropId::MessageClass), (flags & kFlagRead) ? 1 : 0);
  row.m_strFrom = GetItemFromText(header);
  row.m_strSubject = header.GetString(PropId::Subject);
  row.m_strDate = header.GetDisplayDate(QString(), 1);
  OleDateTime date;
  row.m_dDate = header.GetDateField(-1, date) ? date.GetDays() : 0.0;
  row.m_nLocator2 = static_cast<std::int32_t>(header.m_nLocator2);
  row.m_nLocator1 = header.m_nLocator1;
  row.m_nLocator3 = header.m_nLocator3;
  row.m_nMarker = header.IsMarked() == 1 ? 1 : 0;
  row.m_strLost = DescribeLostValues(header.m_lstLost);
  return row;
}
