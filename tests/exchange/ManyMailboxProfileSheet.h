#pragma once
// The many-mailbox wizard opened on its migration profile page, after a credentials fetch that
// listed one server group.

#include "exchange/ExportMultipleMailboxInLiveProfilePage.h"
#include "exchange/ExportMultipleMailboxInLiveSheet.h"
#include "exchange/ExportMultipleMailboxInLiveTargetPage.h"

#include <initializer_list>

namespace pelinor::test {

// The group's mailboxes go to the target page's directory list, which the page frees as the
// program's own; the page shows the new-profile choice.
inline CExportMultipleMailboxInLiveProfilePage* OpenProfilePage(CExportMultipleMailboxInLiveSheet& sheet, const QString& groupName,
                                                                std::initializer_list<ST_MAILBOX_DETAIL*> mailboxes) {
  sheet.show();
  CExportMultipleMailboxInLiveTargetPage* target = sheet.TargetPage();
  target->m_nFetchMode = CExportMultipleMailboxInLiveTargetPage::kCredentialsMode;
  auto* group = new ST_EXCHANGE;
  group->m_strName = groupName;
  group->m_pMailboxes = new ST_MAILBOX_LIST;
  for (ST_MAILBOX_DETAIL* mailbox : mailboxes) group->m_pMailboxes->append(mailbox);
  target->m_pDirectoryList = new ST_EXCHANGE_LIST{group};
  target->m_bDirectoryListFromCache = 1;
  sheet.SetActivePage(CExportMultipleMailboxInLiveSheet::kProfilePage);
  CExportMultipleMailboxInLiveProfilePage* page = sheet.ProfilePage();
  page->ShowProfileChoice(CExportMultipleMailboxInLiveProfilePage::kNewProfile);
  return page;
}

}  // namespace pelinor::test
