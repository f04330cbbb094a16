// The main frame's launchers of the live export wizards.
#include "app/MainFrame.h"
#include "app/QuomiraApp.h"
#include "browse/QMFolderView.h"
#include "exchange/DlgPSTExportInExOffice.h"
#include "exchange/ExportInLiveExchangeSheet.h"
#include "exchange/ExportInLiveExchangeStatusPage.h"
#include "exchange/ExportMultipleMailboxInLiveSheet.h"
#include "exchange/ExportMultipleMailboxInLiveStatusPage.h"
#include "jobs/EmailMapping.h"
#include "platform/UiHooks.h"

void CMainFrame::RunLiveExport(int targetKind) {
  CQMFoldersTree* tree = FoldersTree();
  if (!tree || !tree->GetSelectedFolder()) return;
  CQuomiraApp* app = GetQuomiraApp();
  CDlgPSTExportInExOffice::Register();
  CDlgPSTExportInExOffice::SetMailLibrary(app ? &app->m_MailLibrary : nullptr);
  FinishPreviewWork();
  CGlobalEmailMapping mapping;
  CExportInLiveExchangeSheet sheet(QStringLiteral("Export Item"), m_pEngine, tree, &mapping);
  sheet.LimitSourceToSelectedPST();
  sheet.SetTargetKind(targetKind);
  if (app)
    sheet.StatusPage()->SetDesktopAlert([app](const QString& text) { app->ShowDesktopAlert(text); },
                                        [app] { app->CloseDesktopAlert(); });
  RunModal(sheet);
}

void CMainFrame::RunManyMailboxExport(bool office365) {
  CQMFoldersTree* tree = FoldersTree();
  if (!tree || !tree->GetSelectedFolder()) return;
  CQuomiraApp* app = GetQuomiraApp();
  CDlgPSTExportInExOffice::SetMailLibrary(app ? &app->m_MailLibrary : nullptr);
  FinishPreviewWork();
  CGlobalEmailMapping mapping;
  CExportMultipleMailboxInLiveSheet sheet(QStringLiteral("Export Item"), m_pEngine, tree, &mapping);
  sheet.m_bOffice365 = office365 ? 1 : 0;
  if (app)
    sheet.StatusPage()->SetDesktopAlert([app](const QString& text) { app->ShowDesktopAlert(text); },
                                        [app] { app->CloseDesktopAlert(); });
  RunModal(sheet);
}
