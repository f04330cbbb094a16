/*
 * Shows and reports the progress of the single-target live export. On activation it gathers the
 * engine, the target session, its target mode and the profile name from the sheet's pages, then
 * starts the job with the folder tree and the filter. FillJobSetup passes the session on to the
 * job. Desktop-alert messages go to the callbacks set with SetDesktopAlert. At the end, the status
 * column is read to word the outcome, and the saved HTML report takes its title from the profile
 * or the target mode.
 */
#include "exchange/ExportInLiveExchangeStatusPage.h"

#include "engine/PSTEngineLibrary.h"
#include "engine/records/PstMessages.h"
#include "exchange/DlgPSTExportInExOffice.h"
#include "exchange/ExportInLiveExchangeSheet.h"
#include "exchange/ExportInLiveExchangeTargetPage.h"
#include "jobs/JobReport.h"
#include "jobs/SourceFilterPage.h"
#include "jobs/SourceFolderPage.h"
#include "mailstore/TargetMailboxSession.h"
#include "platform/OleDateTime.h"
#include "util/TemplateText.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableView>

namespace {

// Index of the last of the eight columns set in the constructor, Status. The report takes columns
// 1 up to it, so the first column, which is unnamed and zero wide, is left out.
constexpr int kStatusColumn = 7;
const QString kCompleted = QStringLiteral("Completed");

}  // namespace

CExportInLiveExchangeStatusPage::CExportInLiveExchangeStatusPage(CExportInLiveExchangeSheet* sheet, QWidget* parent)
    : CExportInLiveExchangeStatusPage(CThreadExportPSTItem::kExportInLiveTarget, sheet, parent) {
  // Set after delegating, because the delegated constructor leaves it null; a page built by that
  // constructor alone has no sheet, and its OnSetActive does nothing.
  m_pSheet = sheet;
}

CExportInLiveExchangeStatusPage::CExportInLiveExchangeStatusPage(int jobType, CJobSheetHost* sheet, QWidget* parent)
    : CJobStatusPage(jobType, sheet, parent), m_pSheet(nullptr) {
  SetColumns({QString(), QStringLiteral("Source Folder Name"), QStringLiteral("Target Folder"),
              QStringLiteral("Item Count"), QStringLiteral("Processed Items"), QStringLiteral("Filtered Items"),
              QStringLiteral("Failed Items"), QStringLiteral("Status")});
  SetColumnWidths({0, 120, 100, 62, 88, 74, 68, 65});
}

void CExportInLiveExchangeStatusPage::SetDesktopAlert(AlertShow show, AlertClose close) {
  m_showAlert = std::move(show);
  m_closeAlert = std::move(close);
}

void CExportInLiveExchangeStatusPage::OnSetActive() {
  if (!m_pSheet) return;
  CSourceFolderPage* folderPage = m_pSheet->FolderPage();
  CExportInLiveExchangeTargetPage* targetPage = m_pSheet->TargetPage();
  m_pEngine = folderPage->m_pEngine;
  m_pSession = targetPage->Session();
  // With no session the mode is 1, which ReportTitle words as on-premises Exchange through its
  // default branch.
  m_nTargetMode = m_pSession ? m_pSession->GetTargetMode() : 1;
  // Cleared before the target page fills it, so that a name left from an earlier activation is not
  // kept.
  m_strProfileName.clear();
  m_bProfileTarget = targetPage->GetProfileForReport(m_strProfileName);
  StartJob(m_pEngine, folderPage->Tree(), &m_pSheet->FilterPage()->m_Filter);
}

void CExportInLiveExchangeStatusPage::FillJobSetup(ST_JOB_SETUP& setup) { setup.m_pTargetSession = m_pSession; }

LRESULT CExportInLiveExchangeStatusPage::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_JOB_FINISHED:
      // The session is logged off before the outcome is shown.
      if (IsJobRunning() && m_pSession) m_pSession->Close();
      return CJobStatusPage::OnMessage(msg, wParam, lParam);
    case WM_DESKTOP_ALERT:
      if (wParam == DESKTOP_ALERT_SHOW) {
        // lParam carries a pointer to the alert's text. A null pointer or an unset callback shows
        // nothing, and the message returns 0 without reaching the base page.
        const auto* text = reinterpret_cast<const QString*>(lParam);
        if (text && m_showAlert) m_showAlert(*text);
      } else if (wParam == DESKTOP_ALERT_CLOSE) {
        if (m_closeAlert) m_closeAlert();
      }
      return 0;
    default: return CJobStatusPage::OnMessage(msg, wParam, lParam);
  }
}

QString CExportInLiveExchangeStatusPage::MakeOutcomeText(bool stopped, int failed, int total) const {
  // A folder whose target folder could not be had fails without any failed item: its row counts.
  GridControl* grid = const_cast<CExportInLiveExchangeStatusPage*>(this)->StatusGrid();
  int failedRows = 0;
  const int rows = grid->GetRowCount();
  int noteRows = 0;
  for (int row = 0; row < rows; ++row) {
    const QString status = grid->GetCellText(row, kStatusColumn);
    // Rows holding the duplicate-check note or a stopped status are notes: they are counted
    // neither as failed nor among the folders.
    if (status.startsWith(CDlgPSTExportInExOffice::kDuplicateCheckNote) || CJobDialog::IsStoppedStatus(status))
      ++noteRows;
    // A completed row may carry the notes of items exported incomplete after its outcome.
    else if (status != kCompleted && !status.startsWith(kCompleted + QStringLiteral(". ")))
      ++failedRows;
  }
  // If any item failed, or no folder row failed, the base wording is used. Otherwise, for example,
  // 10 rows with 2 note rows and 3 failed rows give "3 of 8 folders could not be exported."
  if (failed > 0 || failedRows == 0) return OutcomeText(stopped, failed, total);
  const QString folders =
      QStringLiteral("%1 of %2 folders could not be exported.").arg(failedRows).arg(rows - noteRows);
  return stopped ? QStringLiteral("Process stopped by the user. ") + folders
                 : QStringLiteral("Process completed with errors: ") + folders;
}

QString CExportInLiveExchangeStatusPage::ReportTitle(const QString& when) const {
  QString title;
  // The profile wording takes precedence over the target mode. Only that wording uses <<OP>>, and
  // every title's <<DT>> takes the time passed in.
  if (m_bProfileTarget == 1) {
    title = QStringLiteral("Export Items to Outlook Profile \"<<OP>>\" at \"<<DT>>\"");
  } else {
    switch (m_nTargetMode) {
      case 2: title = QStringLiteral("Export PST to On-Premises Exchange Public Folder at \"<<DT>>\""); break;
      case 3: title = QStringLiteral("Export PST to On-Premises Exchange Archive Mailbox at \"<<DT>>\""); break;
      case 4: title = QStringLiteral("Export PST to Office 365 at \"<<DT>>\""); break;
      case 5: title = QStringLiteral("Export PST to Office 365 Public Folder at \"<<DT>>\""); break;
      case 6: title = QStringLiteral("Export PST to Office 365 Archive Mailbox at \"<<DT>>\""); break;
      default: title = QStringLiteral("Export PST to On-Premises Exchange at \"<<DT>>\""); break;
    }
  }
  return FillTemplate(title, {{QStringLiteral("<<OP>>"), m_strProfileName}, {QStringLiteral("<<DT>>"), when}});
}

void CExportInLiveExchangeStatusPage::OnSaveReport() {
  CJobReport report;
  for (int c = 1; c <= kStatusColumn; ++c) report.AddColumn(c);
  report.AddHeaderLine(QStringLiteral("PST File: <<PST>>")
                           .replace(QLatin1String("<<PST>>"), m_pEngine ? m_pEngine->m_strSelectedPST : QString()));
  const QString progress = ProgressLabel()->text();
  if (!progress.isEmpty()) report.AddHeaderLine(progress);
  // The outcome as the job's end told it: the rows' counts summed up, with what they leave open.
  if (!OutcomeShown().isEmpty()) report.AddHeaderLine(OutcomeShown());
  // Weekday abbreviation, month/day/year and 12-hour time with AM or PM, which fill the title's
  // <<DT>>.
  const QString when = OleDateTime::CurrentTime().Format(QStringLiteral("%a %m/%d/%Y %I:%M %p"));
  report.SaveAsHtml(StatusGrid(), ReportTitle(when), -1);
}
