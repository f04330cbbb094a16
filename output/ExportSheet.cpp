#include "output/ExportSheet.h"

#include "jobs/JobReport.h"
#include "jobs/SourceFolderPage.h"
#include "output/DlgExportInPST.h"
#include "output/ExportTargetPage.h"
#include "platform/OleDateTime.h"

#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QTableView>

CExportStatusPage::CExportStatusPage(CJobSheetHost* sheet, QWidget* parent)
    : CJobStatusPage(CThreadExportPSTItem::kExportInPst, sheet, parent) {
  SetColumns({QString(), QStringLiteral("Source Folder"), QStringLiteral("Target Folder"), QStringLiteral("Item Count"),
              QStringLiteral("Processed Items"), QStringLiteral("Filtered Items"), QStringLiteral("Failed Items"),
              QStringLiteral("Status")});
  QList<int> widths{0, 120, 120, 62, 88, 74, 68, 65};
  for (int& width : widths) width = width * 3 / 2;
  SetColumnWidths(widths);
}

void CExportStatusPage::OnSetActive(CSourceFolderPage* folders, CExportTargetPage* target, CSourceFilterPage* filter,
                                    CMailLibrary* mail) {
  const bool newPst = target->m_bNewPstMode;
  m_strTargetFolder = newPst ? target->m_strTargetFolder : QString();
  m_strExistingPst = newPst ? QString() : target->m_strExistingPst;
  m_bUnicode = target->m_bUnicode;
  // A password goes along only when it was asked for, and never into an existing PST.
  m_strPassword = newPst && target->m_bPassword ? target->m_strPassword : QString();
  m_bSplit = target->m_bSplit;
  m_nSplitSize = target->m_bSplit ? target->m_nSplitSize : 0;
  m_strProfile = target->m_bAddToProfile ? target->m_strProfile : QString();
  m_pMail = mail;
  StartJob(folders->m_pEngine, folders->Tree(), &filter->m_Filter);
}

void CExportStatusPage::FillJobSetup(ST_JOB_SETUP& setup) {
  ST_EXPORT_PST_SETTINGS settings;
  settings.m_strTargetFolder = m_strTargetFolder;
  settings.m_strExistingPst = m_strExistingPst;
  settings.m_bUnicode = m_bUnicode != 0;
  settings.m_strPassword = m_strPassword;
  settings.m_bSplit = m_bSplit != 0;
  settings.m_nSplitSize = m_nSplitSize;
  settings.m_strProfile = m_strProfile;
  settings.m_pMail = m_pMail;
  setup.m_JobSettings = settings;
}

void CExportStatusPage::OnSaveReport() {
  m_lstReportHeaderLines.clear();
  m_lstReportHeaderLines << QStringLiteral("Target Folder: %1").arg(m_strTargetFolder);
  const QString label = ProgressLabel()->text();
  if (!label.isEmpty()) m_lstReportHeaderLines << label;
  m_strReportHeading = QStringLiteral("Export PST at \"%1\"")
                           .arg(OleDateTime(QDateTime::currentDateTime()).Format(QStringLiteral("%a %m/%d/%Y %I:%M %p")));
  CJobStatusPage::OnSaveReport();
}

CExportSheet::CExportSheet(CPSTEngineLibrary* engine, CQMFoldersTree* mainTree, CMailLibrary* mail,
                           CEmailMappingHost* emailMapping, QWidget* parent)
    : CJobWizardSheet(QStringLiteral("Export Item in PST"), parent), m_pEngine(engine), m_pMail(mail) {
  RegisterExportInPstJob();
  m_pFolderPage = new CSourceFolderPage(engine, mainTree, this);
  m_pTargetPage = new CExportTargetPage;
  m_pTargetPage->m_pOpenFiles = mainTree;
  m_pFilterPage = new CSourceFilterPage(0, emailMapping);
  m_pStatusPage = new CExportStatusPage(this);
  for (QWidget* page : std::initializer_list<QWidget*>{m_pFolderPage, m_pTargetPage, m_pFilterPage, m_pStatusPage})
    AddPage(page);
  resize(640, 520);
  SetActivePage(kFolderPage);
}

CExportSheet::~CExportSheet() = default;  // the pages are children of the stack

void CExportSheet::OnPageActivated(int page) {
  switch (page) {
    case kFolderPage:
      SetWizardButtons(PSWIZB_NEXT);
      m_pFolderPage->OnSetActive();
      break;
    case kTargetPage:
      SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
      m_pTargetPage->OnSetActive(m_pFolderPage->m_bSeveralPSTsChecked);
      break;
    case kFilterPage:
      SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
      m_pFilterPage->OnSetActive();
      break;
    case kStatusPage: m_pStatusPage->OnSetActive(m_pFolderPage, m_pTargetPage, m_pFilterPage, m_pMail); break;
    default: break;
  }
}

int CExportSheet::OnPageNext(int page) {
  switch (page) {
    case kFolderPage: return m_pFolderPage->OnWizardNext() ? kTargetPage : -1;
    case kTargetPage: return m_pTargetPage->OnWizardNext() ? kFilterPage : -1;
    case kFilterPage: return m_pFilterPage->OnWizardNext() ? kStatusPage : -1;
    default: return -1;
  }
}

int CExportSheet::OnPageBack(int page) { return page > kFolderPage && page < kStatusPage ? page - 1 : -1; }

void CExportSheet::accept() {
  if (!m_pStatusPage->IsJobRunning()) done(IDOK);
}

bool CExportSheet::ConfirmStop() { return m_pStatusPage->ConfirmStop(); }
