/*
 * Builds the six pages of the wizard that exports several PSTs into live mailboxes, then routes
 * each page's activation, Next and Back to it and decides what the window's stop does. The target
 * and profile pages run their work in a thread and always answer Next with -1. When that work ends
 * they call MoveOnFromTargetPage or MoveOnFromProfilePage, which pick the page after them. The
 * target page is made in each constructor because its arguments differ; AddPages makes the rest.
 */
#include "exchange/ExportMultipleMailboxInLiveSheet.h"

#include "engine/records/PstMessages.h"
#include "exchange/ExportMultipleMailboxInLiveMappingPage.h"
#include "exchange/ExportMultipleMailboxInLiveProfilePage.h"
#include "exchange/ExportMultipleMailboxInLiveStatusPage.h"
#include "exchange/ExportMultipleMailboxInLiveTargetPage.h"
#include "jobs/SourceFilterPage.h"
#include "jobs/SourceFolderPage.h"
#include "platform/UiHooks.h"


CExportMultipleMailboxInLiveSheet::CExportMultipleMailboxInLiveSheet(const QString& caption, CPSTEngineLibrary* engine,
                                                                     CQMFoldersTree* mainTree,
                                                                     CEmailMappingHost* emailMapping, QWidget* parent)
    : CJobWizardSheet(caption, parent) {
  m_pTargetPage = new CExportMultipleMailboxInLiveTargetPage(this, this);
  AddPages(engine, mainTree, emailMapping);
}

CExportMultipleMailboxInLiveSheet::CExportMultipleMailboxInLiveSheet(const QString& caption, CPSTEngineLibrary* engine,
                                                                     CQMFoldersTree* mainTree,
                                                                     const QString& directoryLibrary, QWidget* parent)
    : CJobWizardSheet(caption, parent) {
  m_pTargetPage = new CExportMultipleMailboxInLiveTargetPage(this, directoryLibrary, this);
  AddPages(engine, mainTree, nullptr);
}

CExportMultipleMailboxInLiveSheet::~CExportMultipleMailboxInLiveSheet() = default;

void CExportMultipleMailboxInLiveSheet::AddPages(CPSTEngineLibrary* engine, CQMFoldersTree* mainTree,
                                                 CEmailMappingHost* emailMapping) {
  // The AddPage order below must follow the Page enum (kFolderPage = 0 up to kStatusPage = 5),
  // because every switch here uses those values as page indexes.
  m_pFolderPage = new CSourceFolderPage(engine, mainTree, this, this);
  m_pProfilePage = new CExportMultipleMailboxInLiveProfilePage(this, this);
  m_pMappingPage = new CExportMultipleMailboxInLiveMappingPage(this, this);
  m_pFilterPage = new CSourceFilterPage(1, emailMapping, this);
  m_pStatusPage = new CExportMultipleMailboxInLiveStatusPage(this, this);
  AddPage(m_pFolderPage);
  AddPage(m_pTargetPage);
  AddPage(m_pProfilePage);
  AddPage(m_pMappingPage);
  AddPage(m_pFilterPage);
  AddPage(m_pStatusPage);
}

void CExportMultipleMailboxInLiveSheet::OnInitDialog() {
  // m_bOffice365 is a public field, so it must be set before this runs for the title to match the
  // target.
  setWindowTitle(m_bOffice365 ? QStringLiteral("Export PST Files in Office365")
                              : QStringLiteral("Export PST Files in On-Premises Exchange"));
  m_pTargetPage->OnInitDialog();
  CJobWizardSheet::OnInitDialog();
}

void CExportMultipleMailboxInLiveSheet::OnPageActivated(int page) {
  switch (page) {
    case kFolderPage: m_pFolderPage->OnSetActive(); break;
    case kTargetPage: m_pTargetPage->OnSetActive(); break;
    case kProfilePage: m_pProfilePage->OnSetActive(); break;
    case kMappingPage: m_pMappingPage->OnSetActive(); break;
    case kFilterPage:
      m_pFilterPage->OnSetActive();
      // The filter page gets Back and Next here; any page outside the enum falls to the default
      // case and gets the same buttons.
      SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
      break;
    case kStatusPage: m_pStatusPage->OnSetActive(); break;
    default: SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT); break;
  }
}

int CExportMultipleMailboxInLiveSheet::OnPageNext(int page) {
  switch (page) {
    case kFolderPage: return m_pFolderPage->OnWizardNext() ? kTargetPage : -1;
    case kTargetPage:
      // Returning -1 keeps the page open; MoveOnFromTargetPage picks the next page once the fetch
      // ends.
      m_pTargetPage->OnWizardNext();  // the fetch's end moves on
      return -1;
    case kProfilePage:
      m_pProfilePage->OnWizardNext();  // the logon's end moves on
      return -1;
    case kMappingPage: return m_pMappingPage->OnWizardNext() ? kFilterPage : -1;
    case kFilterPage: return m_pFilterPage->OnWizardNext() ? kStatusPage : -1;
    default: return -1;
  }
}

int CExportMultipleMailboxInLiveSheet::OnPageBack(int page) {
  switch (page) {
    case kTargetPage:
      m_pTargetPage->OnWizardBack();
      return kFolderPage;
    case kProfilePage:
      m_pProfilePage->OnWizardBack();
      return kTargetPage;
    // The back page comes from the mapping page. The MoveOn methods set it to kTargetPage after a
    // fetch that logged on, or to -1 after a logon on the profile page.
    case kMappingPage: return m_pMappingPage->OnWizardBack();
    case kFilterPage: return kMappingPage;
    default: return -1;
  }
}

void CExportMultipleMailboxInLiveSheet::MoveOnFromProfilePage() {
  m_pMappingPage->SetBackPage(-1);
  SetActivePage(kMappingPage);
}

void CExportMultipleMailboxInLiveSheet::MoveOnFromTargetPage(bool loggedOn) {
  // The grid is marked for rebuild after every successful fetch, even when the profile page comes
  // next, so the mapping page reflects the new target list.
  m_pMappingPage->SetRebuildGrid();
  if (loggedOn) {
    m_pMappingPage->SetBackPage(kTargetPage);
    SetActivePage(kMappingPage);
  } else {
    SetActivePage(kProfilePage);
  }
}

// Returns true only when nothing is running on the active page. Otherwise it offers to stop the
// work and returns false whatever the answer, so the window stays open while the work winds down.
bool CExportMultipleMailboxInLiveSheet::ConfirmStop() {
  switch (ActivePage()) {
    case kStatusPage: return m_pStatusPage->ConfirmStop();
    case kMappingPage:
      // RUN_STATE_STOP means no validation is running, so closing can go ahead without a question.
      if (m_pMappingPage->GetValidationState() == RUN_STATE_STOP) return true;
      if (AskStopQuestion(m_pMappingPage->ValidationState(),
                          QStringLiteral("Would you like to stop the validating process?")))
        m_pMappingPage->StopValidation();
      return false;
    case kProfilePage:
      if (m_pProfilePage->IsLogonIdle()) return true;
      if (AskStopQuestion(m_pProfilePage->m_nLogonState)) m_pProfilePage->OnStopConfirmed();
      return false;
    case kTargetPage:
      if (m_pTargetPage->IsIdle()) return true;
      // The fetch is paused while the question is shown. It is then either stopped or set back to
      // running, by the answer.
      m_pTargetPage->SetRunState(RUN_STATE_PAUSED);
      if (KitMessageBox(QStringLiteral("Would you like to stop the process?"), MB_YESNO | MB_ICONQUESTION,
                        QStringLiteral("Confirmation")) == IDYES) {
        m_pTargetPage->SetRunState(RUN_STATE_STOP);
        m_pTargetPage->OnStopConfirmed();
      } else {
        m_pTargetPage->SetRunState(RUN_STATE_RUNNING);
      }
      return false;
    default: return true;
  }
}
