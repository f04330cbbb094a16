#include "output/SaveSheet.h"

#include "jobs/SourceFilterPage.h"
#include "jobs/SourceFolderPage.h"
#include "output/SaveStatusPage.h"
#include "output/SaveTargetPage.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
enum Page { kFolderPage = 0, kTargetPage = 1, kFilterPage = 2, kStatusPage = 3 };
}

CSaveWizardSheet::CSaveWizardSheet(CPSTEngineLibrary* engine, CQMFoldersTree* mainTree, CMailLibrary* mail,
                                   const QString& title, bool attachments)
    : m_pEngine(engine), m_pMail(mail) {
  setWindowTitle(title);
  m_pPages = new QStackedWidget(this);
  m_pFolderPage = new CSourceFolderPage(engine, mainTree, this);
  m_pFilterPage = new CSourceFilterPage(0);
  // The advanced options keep their defaults in the save wizards.
  m_pFilterPage->m_bOfferAdvancedOptions = false;
  m_pTargetPage = attachments ? new CSaveAttachTargetPage : new CSaveTargetPage;
  m_pStatusPage = attachments ? new CSaveAttachStatusPage(this) : new CSaveStatusPage(this);
  for (QWidget* page : std::initializer_list<QWidget*>{m_pFolderPage, m_pTargetPage, m_pFilterPage, m_pStatusPage})
    m_pPages->addWidget(page);

  m_btnBack = new QPushButton(QStringLiteral("< Back"), this);
  m_btnNext = new QPushButton(QStringLiteral("Next >"), this);
  m_btnFinish = new QPushButton(QStringLiteral("Finish"), this);
  m_btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  for (QPushButton* button : {m_btnBack, m_btnNext, m_btnFinish, m_btnCancel}) {
    button->setAutoDefault(false);
    buttons->addWidget(button);
  }
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pPages, 1);
  layout->addLayout(buttons);
  connect(m_btnBack, &QPushButton::clicked, this, [this] { OnWizardBack(); });
  connect(m_btnNext, &QPushButton::clicked, this, [this] { OnWizardNext(); });
  connect(m_btnFinish, &QPushButton::clicked, this, [this] { OnWizardFinish(); });
  connect(m_btnCancel, &QPushButton::clicked, this, [this] { OnCancel(); });
  resize(620, 460);

  ShowPage(kFolderPage);
}

CSaveWizardSheet::~CSaveWizardSheet() {
  // The status page stops and joins a job still running before the other pages go.
  delete m_pStatusPage;
  m_pStatusPage = nullptr;
}

int CSaveWizardSheet::ActivePage() const { return m_pPages->currentIndex(); }

void CSaveWizardSheet::ShowPage(int index) {
  m_pPages->setCurrentIndex(index);
  switch (index) {
    case kFolderPage: m_pFolderPage->OnSetActive(); break;
    case kTargetPage:
      // Initialised on its first activation, after the launcher's preset.
      if (!m_bTargetInitialised) m_pTargetPage->OnInitDialog();
      m_bTargetInitialised = true;
      SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
      break;
    case kFilterPage:
      SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
      m_pFilterPage->OnSetActive();
      break;
    case kStatusPage:
      m_pStatusPage->OnSetActive(m_pEngine, m_pFolderPage->Tree(), &m_pFilterPage->m_Filter, *m_pTargetPage, m_pMail);
      break;
    default: break;
  }
}

void CSaveWizardSheet::OnWizardNext() {
  if (!m_btnNext->isEnabled()) return;
  switch (ActivePage()) {
    case kFolderPage:
      if (m_pFolderPage->OnWizardNext()) ShowPage(kTargetPage);
      break;
    case kTargetPage:
      if (m_pTargetPage->OnWizardNext()) ShowPage(kFilterPage);
      break;
    case kFilterPage:
      if (m_pFilterPage->OnWizardNext()) ShowPage(kStatusPage);
      break;
    default: break;
  }
}

void CSaveWizardSheet::OnWizardBack() {
  if (!m_btnBack->isEnabled() || ActivePage() == kFolderPage || ActivePage() == kStatusPage) return;
  ShowPage(ActivePage() - 1);
}

void CSaveWizardSheet::OnWizardFinish() {
  if (!m_btnFinish->isEnabled()) return;
  accept();
}

void CSaveWizardSheet::OnCancel() {
  if (!m_btnCancel->isEnabled()) return;
  if (m_pStatusPage->ConfirmStop()) QDialog::reject();
}

void CSaveWizardSheet::reject() { OnCancel(); }

void CSaveWizardSheet::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (m_bCloseEnabled && m_pStatusPage->ConfirmStop()) QDialog::reject();
}

void CSaveWizardSheet::SetWizardButtons(int flags) {
  m_btnBack->setEnabled(flags & PSWIZB_BACK);
  m_btnNext->setEnabled(flags & PSWIZB_NEXT);
  const bool finish = flags & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH);
  m_btnNext->setVisible(!finish);
  m_btnFinish->setVisible(finish);
  m_btnFinish->setEnabled(flags & PSWIZB_FINISH);
}

void CSaveWizardSheet::SetCancelText(const QString& text) { m_btnCancel->setText(text); }

void CSaveWizardSheet::EnableCancel(bool enable) { m_btnCancel->setEnabled(enable); }

void CSaveWizardSheet::EnableCloseCommand(bool enable) { m_bCloseEnabled = enable; }

bool CSaveWizardSheet::IsStatusPageActive() const { return ActivePage() == kStatusPage; }

CSaveSheet::CSaveSheet(CPSTEngineLibrary* engine, CQMFoldersTree* mainTree, CMailLibrary* mail)
    : CSaveWizardSheet(engine, mainTree, mail, QStringLiteral("Save Items in MSG/EML etc. Format"), false) {}

CSaveAttachSheet::CSaveAttachSheet(CPSTEngineLibrary* engine, CQMFoldersTree* mainTree, CMailLibrary* mail)
    : CSaveWizardSheet(engine, mainTree, mail, QStringLiteral("Save Attachment in Disk"), true) {}
