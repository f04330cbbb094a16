// The search dialog's test of one item that the engine delivers.

#include "browse/searchui/DlgSearch.h"

#include "browse/ItemRow.h"
#include "browse/search/ItemFilter.h"
#include "browse/search/ItemProperties.h"
#include "browse/search/SearchCriteria.h"
#include "engine/PSTEngineLibrary.h"
#include "engine/records/PropertyTags.h"
#include "engine/records/PstMessages.h"
#include "engine/records/QMRecords.h"
#include "platform/Thread.h"
#include "platform/Window.h"

namespace {
constexpr std::uint32_t kTransportHeaders = 0x007D;
constexpr std::uint32_t kDisplayBcc = 0x0E02;
constexpr std::uint32_t kDisplayCc = 0x0E03;
constexpr std::uint32_t kDisplayTo = 0x0E04;
constexpr std::uint32_t kFlagRead = 0x01;
constexpr std::uint32_t kFlagHasAttachments = 0x10;

// The item list's From text, except that double quotes go only when the item has transport
// message headers.
QString SearchFromText(const CQMPropertyBag& header) {
  const QString name = header.GetString(PropId::SenderName);
  const QString address = header.GetString(PropId::SenderEmail);
  QString from = address.isEmpty() ? name : name + QLatin1Char('<') + address + QLatin1Char('>');
  if (from.contains(QLatin1Char('/'))) {
    if (!header.GetString(kTransportHeaders).isEmpty()) from.remove(QLatin1Char('"'));
    const QString smtp = header.GetString(PropId::SmtpAddressNamed);
    if (!smtp.isEmpty() && smtp.indexOf(QLatin1Char('@')) > 0) from = smtp;
  }
  if (from.contains(QLatin1Char('/'))) from = name;
  return from;
}
}  // namespace

bool CDlgSearch::HasFromCriterion() const {
  return m_pSearchCriteria->m_bFromOn || !m_pSearchCriteria->m_lstFrom.isEmpty();
}

bool CDlgSearch::HasRecipientCriteria() const {
  const ST_SEARCH_CRITERIA& c = *m_pSearchCriteria;
  return (c.m_bToOn || c.m_bCcOn || c.m_bBccOn) &&
         (!c.m_lstTo.isEmpty() || !c.m_lstCc.isEmpty() || !c.m_lstBcc.isEmpty());
}

bool CDlgSearch::NeedsAttachmentTest(bool hasAttachments) const {
  const ST_SEARCH_CRITERIA& c = *m_pSearchCriteria;
  return hasAttachments && c.m_nAttachmentMode == ST_SEARCH_CRITERIA::kWithAttachment &&
         (c.m_bAttachmentNameOn || c.m_bAttachmentTypeOn) &&
         (!c.m_lstAttachmentName.isEmpty() || !c.m_lstAttachmentType.isEmpty());
}

ST_SEARCH_ROW CDlgSearch::MakeResultRow(const CQMPropertyBag& header) const {
  ST_SEARCH_ROW row;
  row.m_item = MakeItemRow(header);
  row.m_item.m_strFrom = SearchFromText(header);
  row.m_item.m_nDateText = ST_ITEM_ROW::kNoDateText;
  OleDateTime date, end;
  if (!GetAppointmentTimes(header, date, end)) {  // an appointment keeps its start, as the list shows it
    const bool dated = !header.GetDisplayDate(QString(), 0).isEmpty() && header.GetDateField(-1, date);
    row.m_item.m_dDate = dated ? date.GetDays() : 0.0;
  }
  QMutexLocker lock(&m_folderLock);
  row.m_strFolderPath = m_strCurrentFolderPath;
  row.m_hFolder = reinterpret_cast<quintptr>(m_hCurrentFolder);
  return row;
}

LRESULT CDlgSearch::OnSearchItem(WPARAM code, LPARAM lParam) {
  PumpPendingMessages();
  if (!IsPstItem(code, lParam)) return 0;
  const CQMPropertyBag& header = *reinterpret_cast<const CQMPropertyBag*>(lParam);
  const HWND self = GetSafeHwnd();
  const ST_SEARCH_CRITERIA* criteria = m_pSearchCriteria.get();

  // Items without sender, subject and date are kept: they are typically the damaged items a
  // recovery search is for, and the item list shows them too.
  const std::uint32_t flags = header.GetULong(PropId::MessageFlags);
  const BYTE read = (flags & kFlagRead) ? 1 : 0;
  const BYTE attached = (flags & kFlagHasAttachments) ? 1 : 0;

  SendMessage(self, WM_JOB_COUNT, JOB_COUNT_COUNTED, 1);
  PumpPendingMessages();

  CItemFilter filter;
  if (!filter.TestPresence(criteria, attached, read)) {
    SendMessage(self, WM_JOB_COUNT, JOB_COUNT_SKIPPED, 0);
    return 0;
  }
  // What the row lacks comes from the message, read once for the item. Reading a whole message
  // can take long: the window stays responsive meanwhile. The engine keeps its current file per
  // thread, so the reader names the PST; its error text belongs to the thread that made the call.
  CPSTEngineLibrary* engine = m_pEngine;
  const QString pstPath = m_strPstPath;
  CItemProperties item(
      header,
      [this, engine, pstPath, &header](CQMMessageInfo& info) {
        if (!engine) return;
        PumpPendingMessages();
        bool unreadable = false;
        RunOnWorkerPumping([engine, pstPath, &header, &info, &unreadable] {
          if (!pstPath.isEmpty()) engine->SelectPSTFileForThisThread(pstPath);
          engine->GetPSTMessageInformation(header.m_nLocator3, header.m_nLocator1, header.m_nLocator2, &info,
                                           header.IsMarked() == 1 ? 1 : 0);
          unreadable = !engine->GetPSTErrorMessage().isEmpty();
          engine->MapPSTNamedProperty(&info);
        });
        ++m_nMessagesFetched;
        if (unreadable) ++m_nUnreadableItems;
      },
      [engine](CQMMessageInfo& info) {
        if (engine) engine->RelesePSTData(&info);
      });
  // The date is read only when it decides: the message may have to be read for it.
  OleDateTime itemDate(0.0);
  if (criteria->m_bDateOn && criteria->m_nDateOperator != ST_SEARCH_CRITERIA::kDateAll &&
      !item.GetDisplayDate(itemDate))
    itemDate = OleDateTime(0.0);
  BYTE result = filter.TestClassSubjectDate(criteria, header.GetString(PropId::MessageClass),
                                            header.GetString(PropId::Subject), itemDate);
  if (result == 1 && HasFromCriterion()) {
    PumpPendingMessages();
    result = filter.TestFrom(criteria, item);
    PumpPendingMessages();
  }
  BYTE decided = 0;
  if (result == 1 && HasRecipientCriteria()) {
    QStringList to, cc, bcc;
    const ST_SEARCH_CRITERIA& c = *criteria;
    // A list is read only for a criterion on it: the row holds no Bcc list.
    if (c.m_bToOn) SplitDisplayRecipients(item.GetString(kDisplayTo), to);
    if (c.m_bCcOn) SplitDisplayRecipients(item.GetString(kDisplayCc), cc);
    if (c.m_bBccOn) SplitDisplayRecipients(item.GetString(kDisplayBcc), bcc);
    PumpPendingMessages();
    result = filter.DecideOnDisplayRecipients(criteria, to, cc, bcc, decided);
    PumpPendingMessages();
  }
  if (result == 1 && !decided && HasRecipientCriteria()) {
    PumpPendingMessages();
    result = filter.TestRecipientTable(criteria, item.Recipients());
  }
  if (result == 1 && NeedsAttachmentTest(attached)) {
    PumpPendingMessages();
    result = filter.TestAttachments(criteria, item.Attachments(), header.GetString(PropId::MessageClass));
  }
  if (result == 0) {
    SendMessage(self, WM_JOB_COUNT, JOB_COUNT_SKIPPED, 0);
    return 0;
  }
  SendMessage(self, WM_JOB_COUNT, JOB_COUNT_WRITTEN, 1);
  m_wndResultList->AddRow(MakeResultRow(header));
  PumpPendingMessages();
  return 0;
}
