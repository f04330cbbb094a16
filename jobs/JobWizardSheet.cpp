/*
 * Hosts a wizard as a dialog: pages sit in a stack, and Back and Next ask the virtual OnPageNext
 * or OnPageBack for a target index, which SetActivePage shows only when it is in range. Pages
 * steer the buttons through the CJobSheetHost calls, where SetWizardButtons swaps Next for Finish.
 * The first show runs OnInitDialog once, and by default that opens page 0. Cancel, Escape and the
 * close box all pass through ConfirmStop, while Finish accepts at once.
 */
#include "jobs/JobWizardSheet.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

CJobWizardSheet::CJobWizardSheet(const QString& caption, QWidget* parent) : QDialog(parent) {
  setWindowTitle(caption);
  m_pStack = new QStackedWidget(this);
  m_btnBack = new QPushButton(QStringLiteral("< Back"), this);
  m_btnNext = new QPushButton(QStringLiteral("Next >"), this);
  m_btnFinish = new QPushButton(QStringLiteral("Finish"), this);
  m_btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  // Finish starts hidden in Next's place; SetWizardButtons shows one or the other.
  m_btnFinish->hide();
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  for (QPushButton* button : {m_btnBack, m_btnNext, m_btnFinish, m_btnCancel}) {
    // With auto-default off, Enter in a page's field does not press Back or Next.
    button->setAutoDefault(false);
    buttons->addWidget(button);
  }
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pStack, 1);
  layout->addLayout(buttons);
  resize(640, 480);

  connect(m_btnNext, &QPushButton::clicked, this, [this] { OnNext(); });
  connect(m_btnBack, &QPushButton::clicked, this, [this] { OnBack(); });
  connect(m_btnFinish, &QPushButton::clicked, this, [this] { accept(); });
  connect(m_btnCancel, &QPushButton::clicked, this, [this] { reject(); });
}

CJobWizardSheet::~CJobWizardSheet() = default;

int CJobWizardSheet::AddPage(QWidget* page) { return m_pStack->addWidget(page); }

QWidget* CJobWizardSheet::Page(int index) const { return m_pStack->widget(index); }

int CJobWizardSheet::PageCount() const { return m_pStack->count(); }

int CJobWizardSheet::ActivePage() const { return m_pStack->currentIndex(); }

void CJobWizardSheet::SetActivePage(int page) {
  // Rejects -1, the "stay" answer of OnPageNext and OnPageBack, and any other out-of-range index,
  // without calling OnPageActivated.
  if (page < 0 || page >= PageCount()) return;
  m_pStack->setCurrentIndex(page);
  OnPageActivated(page);
}

void CJobWizardSheet::OnNext() { SetActivePage(OnPageNext(ActivePage())); }

void CJobWizardSheet::OnBack() { SetActivePage(OnPageBack(ActivePage())); }

void CJobWizardSheet::OnInitDialog() { SetActivePage(0); }

void CJobWizardSheet::showEvent(QShowEvent* event) {
  // showEvent comes on every show; the flag keeps a later show from going back to page 0.
  if (!m_bInitialised) {
    m_bInitialised = true;
    OnInitDialog();
  }
  QDialog::showEvent(event);
}

void CJobWizardSheet::reject() {
  if (ConfirmStop()) QDialog::reject();
}

void CJobWizardSheet::closeEvent(QCloseEvent* event) {
  if (!m_bCloseEnabled || !ConfirmStop()) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void CJobWizardSheet::SetWizardButtons(int flags) {
  m_btnBack->setEnabled(flags & PSWIZB_BACK);
  // Either finish flag puts Finish in place of Next; only PSWIZB_FINISH enables it, so
  // PSWIZB_DISABLEDFINISH shows it greyed.
  const bool finish = flags & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH);
  m_btnNext->setVisible(!finish);
  m_btnNext->setEnabled(flags & PSWIZB_NEXT);
  m_btnFinish->setVisible(finish);
  m_btnFinish->setEnabled(flags & PSWIZB_FINISH);
}

void CJobWizardSheet::SetCancelText(const QString& text) { m_btnCancel->setText(text); }

void CJobWizardSheet::EnableCancel(bool enable) { m_btnCancel->setEnabled(enable); }

void CJobWizardSheet::EnableCloseCommand(bool enable) { m_bCloseEnabled = enable; }

bool CJobWizardSheet::IsStatusPageActive() const {
  const int status = StatusPageIndex();
  // With no pages the default index is -1, so this is false.
  return status >= 0 && ActivePage() == status;
}
