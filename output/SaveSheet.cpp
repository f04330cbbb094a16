/*
 * Builds the save wizards' four pages in the order folder, target, filter, status; the attachments
 * flag chooses the target and status page types. Page activation, Next and Back are routed by page
 * index, and each Next first asks its page to accept its input. Activating the status page hands
 * it the engine, the folder tree, the filter and the target page. CSaveSheet and CSaveAttachSheet
 * fix the title and the flag.
 */
#include "output/SaveSheet.h"

#include "jobs/SourceFilterPage.h"
#include "jobs/SourceFolderPage.h"
#include "output/SaveStatusPage.h"
#include "output/SaveTargetPage.h"

#include <QPushButton>

namespace {
// These indices match the order the pages are added below.
enum Page { kFolderPage = 0, kTargetPage = 1, kFilterPage = 2, kStatusPage = 3 };
}

CSaveWizardSheet::CSaveWizardSheet(CPSTEngineLibrary* engine, CQMFoldersTree* mainTree, CMailLibrary* mail,
                                   const QString& title, bool attachments)
    : CJobWizardSheet(title), m_pEngine(engine), m_pMail(mail) {
  m_pFolderPage = new CSourceFolderPage(engine, mainTree, this);
  m_pFilterPage = new CSourceFilterPage(0);
  // The advanced options keep their defaults in the save wizards.
  m_pFilterPage->m_bOfferAdvancedOptions = false;
  m_pTargetPage = attachments ? new CSaveAttachTargetPage : new CSaveTargetPage;
  m_pStatusPage = attachments ? new CSaveAttachStatusPage(this) : new CSaveStatusPage(this);
  for (QWidget* page : std::initializer_list<QWidget*>{m_pFolderPage, m_pTargetPage, m_pFilterPage, m_pStatusPage})
    AddPage(page);
  resize(620, 460);
  SetActivePage(kFolderPage);
}

CSaveWizardSheet::~CSaveWizardSheet() {
  // The status page stops and joins a job still running before the other pages go.
  delete m_pStatusPage;
  // With the pointer cleared, ConfirmStop answers true without using the deleted page.
  m_pStatusPage = nullptr;
}

void CSaveWizardSheet::OnPageActivated(int page) {
  switch (page) {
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
      // The status page receives everything the earlier pages gathered and starts the job.
      m_pStatusPage->OnSetActive(m_pEngine, m_pFolderPage->Tree(), &m_pFilterPage->m_Filter, *m_pTargetPage, m_pMail);
      break;
    default: break;
  }
}

int CSaveWizardSheet::OnPageNext(int page) {
  switch (page) {
    // -1 keeps the wizard on the page when it refuses its input; the status page has no next page.
    case kFolderPage: return m_pFolderPage->OnWizardNext() ? kTargetPage : -1;
    case kTargetPage: return m_pTargetPage->OnWizardNext() ? kFilterPage : -1;
    case kFilterPage: return m_pFilterPage->OnWizardNext() ? kStatusPage : -1;
    default: return -1;
  }
}

// Back is refused on the first page and on the status page, whose job has started; otherwise it
// goes one page back, so 2 goes to 1.
int CSaveWizardSheet::OnPageBack(int page) { return page == kFolderPage || page == kStatusPage ? -1 : page - 1; }

bool CSaveWizardSheet::ConfirmStop() { return !m_pStatusPage || m_pStatusPage->ConfirmStop(); }

void CSaveWizardSheet::OnWizardNext() {
  // Each action runs only while its button is enabled, so calls made other than by a click behave
  // as the buttons do.
  if (NextButton()->isEnabled()) OnNext();
}

void CSaveWizardSheet::OnWizardBack() {
  if (BackButton()->isEnabled()) OnBack();
}

void CSaveWizardSheet::OnWizardFinish() {
  if (FinishButton()->isEnabled()) accept();
}

void CSaveWizardSheet::OnCancel() {
  if (CancelButton()->isEnabled()) reject();
}

CSaveSheet::CSaveSheet(CPSTEngineLibrary* engine, CQMFoldersTree* mainTree, CMailLibrary* mail)
    : CSaveWizardSheet(engine, mainTree, mail, QStringLiteral("Save Items in MSG/EML etc. Format"), false) {}

CSaveAttachSheet::CSaveAttachSheet(CPSTEngineLibrary* engine, CQMFoldersTree* mainTree, CMailLibrary* mail)
    : CSaveWizardSheet(engine, mainTree, mail, QStringLiteral("Save Attachment in Disk"), true) {}
