/*
 * Runs the many-mailbox export as the wizard's last page. On activation it takes the engine from
 * the folder page, the session from the target page and the group name from the mapping page, then
 * starts the job over the folder tree with the filter page's filter. FillJobSetup adds the mapping
 * page and that group name to the base page's setup, so OnSetActive has to store the group name
 * before the job asks for its setup. OnSaveReport writes the status grid as HTML, with the
 * progress line and the shown outcome as header lines.
 */
#include "exchange/ExportMultipleMailboxInLiveStatusPage.h"

#include "exchange/DlgPSTExportInExchangeMultiMB.h"
#include "exchange/ExportMultipleMailboxInLiveMappingPage.h"
#include "exchange/ExportMultipleMailboxInLiveSheet.h"
#include "exchange/ExportMultipleMailboxInLiveTargetPage.h"
#include "jobs/JobReport.h"
#include "jobs/SourceFilterPage.h"
#include "jobs/SourceFolderPage.h"
#include "mailstore/TargetMailboxSession.h"
#include "platform/OleDateTime.h"

#include <QLabel>
#include <QTableView>

CExportMultipleMailboxInLiveStatusPage::CExportMultipleMailboxInLiveStatusPage(CExportMultipleMailboxInLiveSheet* sheet,
                                                                               QWidget* parent)
    : CExportInLiveExchangeStatusPage(CThreadExportPSTItem::kExportInManyMailboxes, sheet, parent), m_pManySheet(sheet) {
  CDlgPSTExportInExchangeMultiMB::Register();
  // The first column has no heading and a width of 0; the seven named columns are the ones the
  // report copies as columns 1 to 7.
  SetColumns({QString(), QStringLiteral("Source Folder"), QStringLiteral("Target Folder"), QStringLiteral("Item Count"),
              QStringLiteral("Processed Items"), QStringLiteral("Filtered Items"), QStringLiteral("Failed Items"),
              QStringLiteral("Status")});
  SetColumnWidths({0, 120, 120, 62, 88, 74, 68, 65});
}

void CExportMultipleMailboxInLiveStatusPage::OnSetActive() {
  if (!m_pManySheet) return;
  CSourceFolderPage* folderPage = m_pManySheet->FolderPage();
  CExportMultipleMailboxInLiveTargetPage* targetPage = m_pManySheet->TargetPage();
  // The engine and session are only borrowed: the target page keeps owning the session through its
  // unique_ptr, and only the raw pointer is kept here.
  m_pEngine = folderPage->m_pEngine;
  m_pSession = targetPage->m_pSession.get();
  // Without a session the target mode falls back to 1.
  m_nTargetMode = m_pSession ? m_pSession->GetTargetMode() : 1;
  m_bProfileTarget = 0;
  m_strGroupName = m_pManySheet->MappingPage()->CurrentGroupName();
  StartJob(m_pEngine, folderPage->Tree(), &m_pManySheet->FilterPage()->m_Filter);
}

void CExportMultipleMailboxInLiveStatusPage::FillJobSetup(ST_JOB_SETUP& setup) {
  CExportInLiveExchangeStatusPage::FillJobSetup(setup);
  ST_MANY_MAILBOX_JOB job;
  // A missing sheet leaves the job with a null mapping page.
  job.m_pMappingPage = m_pManySheet ? m_pManySheet->MappingPage() : nullptr;
  job.m_strGroupName = m_strGroupName;
  setup.m_JobSettings = job;
}

void CExportMultipleMailboxInLiveStatusPage::OnSaveReport() {
  CJobReport report;
  // Starting at 1 leaves out the unheaded column 0 set in the constructor.
  for (int c = 1; c <= 7; ++c) report.AddColumn(c);
  // Each source's rows under the title that names its target mailbox.
  report.m_bGroupByTitle = true;
  const QString progress = ProgressLabel()->text();
  if (!progress.isEmpty()) report.AddHeaderLine(progress);
  // The outcome as the job's end told it: the rows' counts summed up, with what they leave open.
  if (!OutcomeShown().isEmpty()) report.AddHeaderLine(OutcomeShown());
  // The current time, as weekday, month/day/year and 12-hour clock, goes into the report title.
  const QString when = OleDateTime::CurrentTime().Format(QStringLiteral("%a %m/%d/%Y %I:%M %p"));
  report.SaveAsHtml(StatusGrid(), ReportTitle(when), 0);
}
