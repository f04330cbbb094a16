#include "output/ExportSheet.h"

#include "jobs/JobReport.h"
#include "jobs/SourceFolderPage.h"
#include "output/DlgExportInPST.h"
#include "output/ExportTargetPage.h"
#include "platform/OleDateTime.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

CExportStatusPage::CExportStatusPage(CJobSheetHost* sheet, QWidget* parent)
    : CJobStatusPage(CThreadExportPSTItem::kExportInPst, sheet, parent) {
  SetColumns({QString(), QStringLiteral("Source Folder"), QStringLiteral("Target Folder"), QStringLiteral("Item Count"),
              QStringLiteral("Processed Items"), QStringLiteral("Filtered Items"), QStringLiteral("Failed Items"),
              QStringLiteral("Status")});
  const int widths[] = {0, 120, 120, 62, 88, 74, 68, 65};
  for (int c = 1; c < 8; ++c) GridView()->setColumnWidth(c, widths[c] * 3 / 2);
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
    : QDialog(parent), m_pEngine(engine), m_pMail(mail) {
  RegisterExportInPstJob();
  setWindowTitle(QStringLiteral("Export Item in PST"));
  m_pStack = new QStackedWidget(this);
  m_pFolderPage = new CSourceFolderPage(engine, mainTree, this);
  m_pTargetPage = new CExportTargetPage;
  m_pFilterPage = new CSourceFilterPage(0, emailMapping);
  m_pStatusPage = new CExportStatusPage(this);
  m_pStack->addWidget(m_pFolderPage);
  m_pStack->addWidget(m_pTargetPage);
  m_pStack->addWidget(m_pFilterPage);
  m_pStack->addWidget(m_pStatusPage);

  m_btnBack = new QPushButton(QStringLiteral("< Back"), this);
  m_btnNext = new QPushButton(QStringLiteral("Next >"), this);
  m_btnFinish = new QPushButton(QStringLiteral("Finish"), this);
  m_btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  for (QPushButton* b : {m_btnBack, m_btnNext, m_btnFinish, m_btnCancel}) {
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pStack, 1);
  layout->addLayout(buttons);
  connect(m_btnBack, &QPushButton::clicked, this, &CExportSheet::OnBack);
  connect(m_btnNext, &QPushButton::clicked, this, &CExportSheet::OnNext);
  connect(m_btnFinish, &QPushButton::clicked, this, &CExportSheet::OnFinish);
  connect(m_btnCancel, &QPushButton::clicked, this, &CExportSheet::reject);
  resize(640, 520);
  ShowPage(kFolderPage);
  m_pFolderPage->OnSetActive();
}

CExportSheet::~CExportSheet() = default;  // the pages are children of the stack

int CExportSheet::CurrentPage() const { return m_pStack->currentIndex(); }

void CExportSheet::ShowPage(int page) {
  m_pStack->setCurrentIndex(page);
  if (page != kStatusPage) SetWizardButtons(page == kFolderPage ? PSWIZB_NEXT : PSWIZB_BACK | PSWIZB_NEXT);
}

void CExportSheet::OnNext() {
  switch (CurrentPage()) {
    case kFolderPage:
      if (!m_pFolderPage->OnWizardNext()) return;
      ShowPage(kTargetPage);
      m_pTargetPage->OnSetActive(m_pFolderPage->m_bSeveralPSTsChecked);
      return;
    case kTargetPage:
      if (!m_pTargetPage->OnWizardNext()) return;
      ShowPage(kFilterPage);
      m_pFilterPage->OnSetActive();
      return;
    case kFilterPage:
      if (!m_pFilterPage->OnWizardNext()) return;
      ShowPage(kStatusPage);
      m_pStatusPage->OnSetActive(m_pFolderPage, m_pTargetPage, m_pFilterPage, m_pMail);
      return;
    default: return;
  }
}

void CExportSheet::OnBack() {
  const int page = CurrentPage();
  if (page > kFolderPage && page < kStatusPage) ShowPage(page - 1);
}

void CExportSheet::OnFinish() {
  if (m_pStatusPage->IsJobRunning()) return;
  done(IDOK);
}

void CExportSheet::SetWizardButtons(int flags) {
  m_btnBack->setEnabled(flags & PSWIZB_BACK);
  m_btnNext->setEnabled(flags & PSWIZB_NEXT);
  m_btnNext->setVisible(CurrentPage() != kStatusPage);
  m_btnFinish->setVisible(CurrentPage() == kStatusPage);
  m_btnFinish->setEnabled((flags & PSWIZB_FINISH) && !(flags & PSWIZB_DISABLEDFINISH));
}

void CExportSheet::SetCancelText(const QString& text) { m_btnCancel->setText(text); }
void CExportSheet::EnableCancel(bool enable) { m_btnCancel->setEnabled(enable); }
void CExportSheet::EnableCloseCommand(bool enable) { m_bCloseEnabled = enable; }
bool CExportSheet::IsStatusPageActive() const { return CurrentPage() == kStatusPage; }

void CExportSheet::reject() {
  if (!m_bCloseEnabled && m_pStatusPage->IsJobRunning()) return;
  if (!m_pStatusPage->ConfirmStop()) return;
  done(IDCANCEL);
}

void CExportSheet::closeEvent(QCloseEvent* event) {
  event->ignore();
  reject();
}
