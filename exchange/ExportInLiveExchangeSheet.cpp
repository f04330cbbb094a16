/*
 * Builds and drives the wizard that exports one PST's checked folders into a live Exchange or
 * Office 365 target. The constructor adds the four pages in the order of the Page values, and each
 * page handler sends a page index to that page's own OnSetActive, OnWizardNext or OnWizardBack.
 * The target kind must be set before OnInitDialog, which uses it for the caption and hands it to
 * the target page. A stop asked for on the target page pauses its logon while the user is asked.
 */
#include "exchange/ExportInLiveExchangeSheet.h"

#include "engine/records/PstMessages.h"
#include "exchange/ExportInLiveExchangeStatusPage.h"
#include "exchange/ExportInLiveExchangeTargetPage.h"
#include "jobs/SourceFilterPage.h"
#include "jobs/SourceFolderPage.h"
#include "platform/UiHooks.h"


// Any kind outside 1 to 6 gives an empty caption, which OnInitDialog does not apply, so the
// caption given to the constructor stays.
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
    : CJobWizardSheet(caption, parent), m_pEngine(engine) {
  m_pFolderPage = new CSourceFolderPage(engine, mainTree, this, this);
  m_pTargetPage = new CExportInLiveExchangeTargetPage(this, this);
  m_pFilterPage = new CSourceFilterPage(1, emailMapping, this);
  m_pStatusPage = new CExportInLiveExchangeStatusPage(this, this);
  // The pages are added in this order because the Page values 0 to 3 are their indices; any other
  // order would send each handler to the wrong page.
  for (QWidget* page : std::initializer_list<QWidget*>{m_pFolderPage, m_pTargetPage, m_pFilterPage, m_pStatusPage})
    AddPage(page);
}

CExportInLiveExchangeSheet::~CExportInLiveExchangeSheet() = default;

void CExportInLiveExchangeSheet::LimitSourceToSelectedPST() { m_pFolderPage->m_bSinglePSTMode = true; }

void CExportInLiveExchangeSheet::OnInitDialog() {
  // Runs once: a second call would hand the target page its kind again and send the wizard back to
  // the first page.
  if (m_bInitialised) return;
  m_bInitialised = true;
  const QString caption = CaptionForKind(m_nTargetKind);
  if (!caption.isEmpty()) setWindowTitle(caption);
  LimitSourceToSelectedPST();
  m_pTargetPage->OnInitDialog(m_nTargetKind);
  SetActivePage(kFolderPage);
}

void CExportInLiveExchangeSheet::OnPageActivated(int page) {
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

int CExportInLiveExchangeSheet::OnPageNext(int page) {
  switch (page) {
    // The folder page must accept its checks before the target page is shown; -1 keeps the wizard
    // on the current page.
    case kFolderPage: return m_pFolderPage->OnWizardNext() ? kTargetPage : -1;
    case kTargetPage:
      m_pTargetPage->OnWizardNext();  // the logon's end moves on
      return -1;
    case kFilterPage: return m_pFilterPage->OnWizardNext() ? kStatusPage : -1;
    default: return -1;
  }
}

int CExportInLiveExchangeSheet::OnPageBack(int page) {
  switch (page) {
    case kTargetPage:
      m_pTargetPage->OnWizardBack();
      return kFolderPage;
    case kFilterPage: return kTargetPage;
    default: return -1;
  }
}

bool CExportInLiveExchangeSheet::ConfirmStop() {
  switch (ActivePage()) {
    case kTargetPage: {
      if (m_pTargetPage->IsLogonIdle()) return true;
      // The logon is paused while the question is open, then stopped or resumed by the answer.
      // Either way, false keeps the wizard open, and after a stop the target page's
      // OnStopConfirmed takes over.
      m_pTargetPage->m_nLogonState = RUN_STATE_PAUSED;
      const int answer = KitMessageBox(QStringLiteral("Would you like to stop the process?"),
                                       MB_YESNO | MB_ICONQUESTION, QStringLiteral("Confirmation"));
      if (answer == IDYES) {
        m_pTargetPage->m_nLogonState = RUN_STATE_STOP;
        SetCancelText(QStringLiteral("Cancel"));
        EnableCancel(false);
        EnableCloseCommand(false);
        m_pTargetPage->OnStopConfirmed();
      } else {
        m_pTargetPage->m_nLogonState = RUN_STATE_RUNNING;
      }
      return false;
    }
    case kStatusPage: return m_pStatusPage->ConfirmStop();
    default: return true;
  }
}
