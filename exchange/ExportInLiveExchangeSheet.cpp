#include "exchange/ExportInLiveExchangeSheet.h"

#include "engine/records/PstMessages.h"
#include "exchange/ExportInLiveExchangeStatusPage.h"
#include "exchange/ExportInLiveExchangeTargetPage.h"
#include "jobs/SourceFilterPage.h"
#include "jobs/SourceFolderPage.h"
#include "platform/UiHooks.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

QString CExportInLiveExchangeSheet::CaptionForKind(int kind) {
  switch (kind) {
    case 1: return QStringLiteral("Export Item in On-Premises Exchange Mailbox");
    case 2: return QStringLiteral("Export Item in On-Premises Exchange Public Folder");
    case 3: return QStringLiteral("Export Item in On-Premises Exchange Archive Mailbox");
    case 4: return QStringLiteral("Export Item in Office 365 Mailbox");
    case 5: return QStringLiteral("Export Item in Office 365 Public Folder");
    case 6: return QStringLiteral("Export Item in Office 365 Archive Mailbox");
    default: return QString();
  }
}

CExportInLiveExchangeSheet::CExportInLiveExchangeSheet(const QString& caption, CPSTEngineLibrary* engine,
                                                       CQMFoldersTree* mainTree, CEmailMappingHost* emailMapping,
                                                       QWidget* parent)
    : QDialog(parent), m_pEngine(engine) {
  setWindowTitle(caption);
  m_pStack = new QStackedWidget(this);
  m_pFolderPage = new CSourceFolderPage(engine, mainTree, this, m_pStack);
  m_pTargetPage = new CExportInLiveExchangeTargetPage(this, m_pStack);
  m_pFilterPage = new CSourceFilterPage(1, emailMapping, m_pStack);
  m_pStatusPage = new CExportInLiveExchangeStatusPage(this, m_pStack);
  for (QWidget* page : std::initializer_list<QWidget*>{m_pFolderPage, m_pTargetPage, m_pFilterPage, m_pStatusPage})
    m_pStack->addWidget(page);

  m_btnBack = new QPushButton(QStringLiteral("< Back"), this);
  m_btnNext = new QPushButton(QStringLiteral("Next >"), this);
  m_btnFinish = new QPushButton(QStringLiteral("Finish"), this);
  m_btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  m_btnFinish->hide();
  for (QPushButton* b : {m_btnBack, m_btnNext, m_btnFinish, m_btnCancel}) b->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  for (QPushButton* b : {m_btnBack, m_btnNext, m_btnFinish, m_btnCancel}) buttons->addWidget(b);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pStack, 1);
  layout->addLayout(buttons);
  resize(640, 480);

  connect(m_btnNext, &QPushButton::clicked, this, [this] { OnNext(); });
  connect(m_btnBack, &QPushButton::clicked, this, [this] { OnBack(); });
  connect(m_btnFinish, &QPushButton::clicked, this, [this] { accept(); });
  connect(m_btnCancel, &QPushButton::clicked, this, [this] { reject(); });
}

CExportInLiveExchangeSheet::~CExportInLiveExchangeSheet() = default;

void CExportInLiveExchangeSheet::LimitSourceToSelectedPST() { m_pFolderPage->m_bSinglePSTMode = true; }

void CExportInLiveExchangeSheet::OnInitDialog() {
  if (m_bInitialised) return;
  m_bInitialised = true;
  const QString caption = CaptionForKind(m_nTargetKind);
  if (!caption.isEmpty()) setWindowTitle(caption);
  LimitSourceToSelectedPST();
  m_pTargetPage->OnInitDialog(m_nTargetKind);
  SetActivePage(kFolderPage);
}

void CExportInLiveExchangeSheet::showEvent(QShowEvent* event) {
  OnInitDialog();
  QDialog::showEvent(event);
}

int CExportInLiveExchangeSheet::ActivePage() const { return m_pStack->currentIndex(); }

void CExportInLiveExchangeSheet::SetActivePage(int page) {
  m_pStack->setCurrentIndex(page);
  switch (page) {
    case kFolderPage: m_pFolderPage->OnSetActive(); break;
    case kTargetPage: m_pTargetPage->OnSetActive(); break;
    case kFilterPage:
      m_pFilterPage->OnSetActive();
      SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
      break;
    case kStatusPage: m_pStatusPage->OnSetActive(); break;
    default: break;
  }
}

void CExportInLiveExchangeSheet::OnNext() {
  switch (ActivePage()) {
    case kFolderPage:
      if (m_pFolderPage->OnWizardNext()) SetActivePage(kTargetPage);
      break;
    case kTargetPage:
      m_pTargetPage->OnWizardNext();  // the logon's end moves on
      break;
    case kFilterPage:
      if (m_pFilterPage->OnWizardNext()) SetActivePage(kStatusPage);
      break;
    default: break;
  }
}

void CExportInLiveExchangeSheet::OnBack() {
  switch (ActivePage()) {
    case kTargetPage:
      m_pTargetPage->OnWizardBack();
      SetActivePage(kFolderPage);
      break;
    case kFilterPage: SetActivePage(kTargetPage); break;
    default: break;
  }
}

bool CExportInLiveExchangeSheet::ConfirmStop() {
  switch (ActivePage()) {
    case kTargetPage: {
      if (m_pTargetPage->IsLogonIdle()) return true;
      m_pTargetPage->m_nLogonState = RUN_STATE_PAUSED;
      const int answer = KitMessageBox(QStringLiteral("Would you like to stop the process?"),
                                       MB_YESNO | MB_ICONQUESTION, QStringLiteral("Confirmation"));
      if (answer == IDYES) {
        m_pTargetPage->m_nLogonState = RUN_STATE_STOP;
        SetCancelText(QStringLiteral("Cancel"));
        EnableCancel(false);
        EnableCloseCommand(false);
        m_pTargetPage->m_bLogonStopped = true;
      } else {
        m_pTargetPage->m_nLogonState = RUN_STATE_RUNNING;
      }
      return false;
    }
    case kStatusPage: return m_pStatusPage->ConfirmStop();
    default: return true;
  }
}

void CExportInLiveExchangeSheet::reject() {
  if (ConfirmStop()) QDialog::reject();
}

void CExportInLiveExchangeSheet::closeEvent(QCloseEvent* event) {
  if (!m_bCloseEnabled || !ConfirmStop()) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void CExportInLiveExchangeSheet::SetWizardButtons(int flags) {
  m_btnBack->setEnabled(flags & PSWIZB_BACK);
  const bool finish = flags & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH);
  m_btnNext->setVisible(!finish);
  m_btnNext->setEnabled(flags & PSWIZB_NEXT);
  m_btnFinish->setVisible(finish);
  m_btnFinish->setEnabled(flags & PSWIZB_FINISH);
}

void CExportInLiveExchangeSheet::SetCancelText(const QString& text) { m_btnCancel->setText(text); }

void CExportInLiveExchangeSheet::EnableCancel(bool enable) { m_btnCancel->setEnabled(enable); }

void CExportInLiveExchangeSheet::EnableCloseCommand(bool enable) { m_bCloseEnabled = enable; }

bool CExportInLiveExchangeSheet::IsStatusPageActive() const { return ActivePage() == kStatusPage; }
