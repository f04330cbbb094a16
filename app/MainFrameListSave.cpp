// The main frame's launchers of the save and export wizards and of the list save and export dialogs.
#include "app/MainFrame.h"
#include "app/QuomiraApp.h"
#include "browse/QMFolderView.h"
#include "output/DlgExportInPST.h"
#include "output/DlgListAttachmentSave.h"
#include "output/DlgListItemExportInPST.h"
#include "output/DlgListItemSave.h"
#include "output/SaveSheet.h"
#include "output/SaveTargetPage.h"
#include "output/ExportSheet.h"
#include "platform/UiHooks.h"

void CMainFrame::RunListSave(ListSaveKind kind, std::vector<ST_SAVE_ROW> rows, int saveType) {
  CQMFoldersTree* tree = FoldersTree();
  const bool fromSearch = !rows.empty() && rows.front().m_bHasFolderPath;
  // List rows belong to the tree's current folder; its names are taken level by level so that
  // a name holding a separator stays one level.
  const QString currentPst = tree ? tree->GetRootPath(nullptr) : QString();
  QStringList currentFolder;
  if (tree)
    for (const QTreeWidgetItem* item = tree->currentItem(); item && item->parent(); item = item->parent())
      currentFolder.prepend(item->text(0));
  for (ST_SAVE_ROW& row : rows) {
    if (row.m_strPstPath.isEmpty()) row.m_strPstPath = currentPst;
    if (!row.m_bHasFolderPath) {
      row.m_lstFolderPath = currentFolder;
      row.m_bHasFolderPath = true;
    }
  }
  CQuomiraApp* app = GetQuomiraApp();
  CMailLibrary* mail = app ? &app->m_MailLibrary : nullptr;
  if (kind == ListSaveKind::ExportInPst) {
    CDlgListItemExportInPST dialog(fromSearch);
    dialog.m_pEngine = m_pEngine;
    dialog.m_pMail = mail;
    dialog.m_pFolderTree = tree;
    dialog.m_hTreeItem = tree ? tree->GetSelectedFolder() : nullptr;
    dialog.m_lstRows = std::move(rows);
    RunModal(dialog);
  } else if (kind == ListSaveKind::Items) {
    CDlgListItemSave dialog;
    dialog.m_pEngine = m_pEngine;
    dialog.m_pMail = mail;
    dialog.m_lstRows = std::move(rows);
    dialog.m_nDefaultSaveType = saveType;
    RunModal(dialog);
  } else {
    CDlgListAttachmentSave dialog;
    dialog.m_pEngine = m_pEngine;
    dialog.m_pMail = mail;
    dialog.m_lstRows = std::move(rows);
    RunModal(dialog);
  }
}

void CMainFrame::RunSaveWizard(bool attachments, int saveType) {
  CQuomiraApp* app = GetQuomiraApp();
  CMailLibrary* mail = app ? &app->m_MailLibrary : nullptr;
  FinishPreviewWork();
  if (attachments) {
    CSaveAttachSheet sheet(m_pEngine, FoldersTree(), mail);
    RunModal(sheet);
  } else {
    CSaveSheet sheet(m_pEngine, FoldersTree(), mail);
    sheet.m_pTargetPage->m_nDefaultSaveType = saveType;
    RunModal(sheet);
  }
}

void CMainFrame::RunExportToPstWizard() {
  static CGlobalEmailMapping emailMapping;
  FinishPreviewWork();  // the wizard's job uses the engine
  CQuomiraApp* app = GetQuomiraApp();
  CExportSheet sheet(m_pEngine, FoldersTree(), app ? &app->m_MailLibrary : nullptr, &emailMapping);
  RunModal(sheet);
}
