// The main frame's PST sources: adding files and snapshots, closing them, saving snapshots, and
// the services the folder tree and the item list ask of the frame.
#include "app/MainFrame.h"
#include "browse/preview/QMPreviewView.h"
#include "app/QuomiraApp.h"
#include "browse/ItemOpener.h"
#include "browse/QMFolderView.h"
#include "browse/QMItemView.h"
#include "platform/UiHooks.h"
#include "sources/AddMultipleFiles.h"
#include "sources/DlgAddFilesProgress.h"
#include "sources/DlgClosePst.h"
#include "sources/DlgEngineWait.h"
#include "sources/DlgGetFolderProgress.h"
#include "sources/DlgGetItemProgress.h"
#include "sources/DlgSaveSnapShot.h"
#include "sources/PSTFileList.h"
#include "sources/PstSourceTree.h"
#include "sources/SnapshotFiles.h"

#include <QTreeWidget>
#include <memory>

namespace {

// The placeholder is replaced by the path and the engine's text follows a blank line: path "a.pst"
// with error "Bad header" gives "Can not open \"a.pst\".\n\nBad header".
QString CanNotOpenText(const QString& path, const QString& engineError) {
  QString text = QStringLiteral("Can not open \"<<File_NAME>>\".\n\n");
  text.replace(QStringLiteral("<<File_NAME>>"), path);
  return text + engineError;
}

// Clears the entries the list owns, then the list itself.
struct FileListDeleter {
  // Used by the unique_ptr in AddPSTFiles, so every return there clears the list's entries before
  // the list is freed.
  void operator()(CPSTFileList* list) const {
    list->Clear();
    delete list;
  }
};

}  // namespace

// Without a preview pane nothing is reset, not even the request counter.
void CMainFrame::ResetPreview() {
  if (!m_pPreviewPane) return;
  // The list must not take its selected row for the one on show: selecting it again previews it.
  if (CQMItemList* list = ItemList()) list->ResetPreviewedRow();
  m_bItemPreviewed = false;
  // A preview still being built, or waiting, is no longer wanted.
  ++m_nPreviewRequest;
  m_pPendingPreview.reset();
  m_pPreviewPane->ShowDefaultPage();
  m_pPreviewPane->ShowItem(nullptr);
}

// Leaves the preview pane alone; callers that need both also call ResetPreview.
void CMainFrame::ClearItemList() {
  if (CQMItemList* list = ItemList()) {
    list->RemoveAllRows();
    list->ResetPreviewedRow();
  }
}

// The modal dialog fills the subtree under item from the engine; a missing tree or a null item
// shows nothing.
void CMainFrame::FillFolders(HTREEITEM item) {
  CQMFoldersTree* tree = FoldersTree();
  if (!tree || !item) return;
  CDlgGetFolderProgress dialog;
  dialog.m_pEngine = m_pEngine;
  dialog.m_pTree = &tree->Control();
  dialog.m_hRootItem = item;
  RunModal(dialog);
}

void CMainFrame::OnAddPSTFiles() {
  // When a hook is set in Sources() it replaces the whole built-in flow; the other handlers below
  // follow the same pattern.
  if (Sources().addPSTFiles) {
    Sources().addPSTFiles(*this);
    return;
  }
  AddPSTFiles();
}

// Mode 1 of the chooser loads a snapshot instead of files. Otherwise the chosen paths go into a
// file list; two or more are opened by the progress dialog, while a single path is checked for
// duplicates and opened here while a wait dialog runs.
void CMainFrame::AddPSTFiles() {
  CQMFoldersTree* tree = FoldersTree();
  if (!m_pEngine || !tree) return;
  CAddMultipleFiles chooser(nullptr);
  if (RunModal(chooser) != IDOK) return;
  FinishPreviewWork();
  if (chooser.m_nMode == 1) {
    LoadSnapshot(chooser.m_strSnapshotPath);
    return;
  }

  // Read before anything changes, so the choice of selection at the end depends on the state
  // before the add.
  const bool hadCurrent = tree->currentItem() != nullptr;
  std::unique_ptr<CPSTFileList, FileListDeleter> files(new CPSTFileList);
  files->m_nAdvancedScan = chooser.m_bAdvancedScan;
  files->m_strTempFolder = chooser.m_strPrivateTempFolder;
  for (const QString& path : chooser.m_lstFiles)
    if (!path.isEmpty()) files->AddPath(path);
  // Also reached when every chosen path was empty; the deleter still frees the list.
  if (files->isEmpty()) return;

  if (files->size() > 1) {
    CDlgAddFilesProgress progress(nullptr);
    // The dialog does all the opening and tree work for the list; the list is freed when this
    // function returns.
    progress.m_pFileList = files.get();
    progress.m_pEngine = m_pEngine;
    progress.m_pFolderTree = &tree->Control();
    RunModal(progress);
    return;
  }

  const QString path = files->first()->m_strPath;
  ResetPreview();
  if (m_pItemView) m_pItemView->ResetListCaption();
  // Where the selection stays as it was, its row comes back into the preview at the end.
  QTreeWidgetItem* currentBefore = tree->currentItem();
  // Its destructor runs on every return below, including the duplicate and failure returns, and
  // previews the list's selection only if the tree's current item is still the one from before.
  struct PreviewRestorer {
    CMainFrame* frame;
    QTreeWidgetItem* before;
    ~PreviewRestorer() {
      CQMFoldersTree* t = frame->FoldersTree();
      CQMItemList* list = frame->ItemList();
      if (before && t && list && t->currentItem() == before) list->PreviewSelection();
    }
  } restorer{this, currentBefore};
  // A second root for the same file would have both names close the engine's one file.
  if (FindPstRoot(tree->Control(), path)) {
    KitMessageBox(QStringLiteral("\"%1\"\n\nFile Already Added").arg(path), MB_OK | MB_ICONINFORMATION);
    return;
  }
  // The engine builds the file's index while it opens it: seconds on a large or damaged file.
  // The engine keeps its error text per thread: the worker reads it.
  BYTE opened = 0;
  QString error;
  CPSTEngineLibrary* engine = m_pEngine;
  const QString tempFolder = files->m_strTempFolder;
  const BYTE advanced = files->m_nAdvancedScan ? 1 : 0;
  // opened and error are read right after this call, so the code relies on RunEngineWait returning
  // only after the lambda has run; the other values are copied into it.
  RunEngineWait(path, [&opened, &error, engine, path, tempFolder, advanced] {
    opened = engine->OpenPSTFile(path, tempFolder, advanced);
    if (!opened) error = engine->GetPSTErrorMessage();
  });
  if (!opened) {
    // The list is freed before the message box rather than when the function returns.
    files.reset();
    KitMessageBox(CanNotOpenText(path, error));
    ClosePSTFile(path);
    return;
  }
  // The root's text is the PST path, the key that FindPstRoot, ClosePSTFile and SaveSnapshots
  // match on.
  HTREEITEM root = tree->Control().InsertItem(path, 0, 0, TVI_ROOT, TVI_LAST);
  FillFolders(root);
  // The new PST's first folder stays selected and listed when nothing was selected before.
  if (!hadCurrent) {
    HTREEITEM first = tree->Control().GetChildItem(root);
    tree->Control().SelectItem(first ? first : root);
  }
}

void CMainFrame::OnLoadSnapshot() {
  if (Sources().loadSnapshot) {
    Sources().loadSnapshot(*this);
    return;
  }
  if (!m_pEngine) return;
  const QStringList chosen = AskOpenFiles(QStringLiteral("Open"), QStringLiteral("*.svspt (*.svspt)"), false);
  if (!chosen.isEmpty() && !chosen.first().isEmpty()) LoadSnapshot(chosen.first());
}

// Reads the PST path stored in the snapshot, refuses a PST already in the tree, loads the snapshot
// while a wait dialog runs, and adds a root named by the PST path, not the snapshot's path.
void CMainFrame::LoadSnapshot(const QString& snapshotPath) {
  CQMFoldersTree* tree = FoldersTree();
  if (!m_pEngine || !tree || snapshotPath.isEmpty()) return;
  FinishPreviewWork();
  QString pstPath;
  QString reason;
  if (!ReadSnapshotPstPath(snapshotPath, &pstPath, &reason)) {
    KitMessageBox(SnapshotReadFailedText(snapshotPath, reason), MB_OK | MB_ICONERROR);
    return;
  }
  if (FindPstRoot(tree->Control(), pstPath)) {
    KitMessageBox(QStringLiteral("\"%1\"\n\nFile Already Added").arg(pstPath), MB_OK | MB_ICONINFORMATION);
    return;
  }
  BYTE loaded = 0;
  QString error;
  CPSTEngineLibrary* engine = m_pEngine;
  RunEngineWait(snapshotPath, [&loaded, &error, engine, snapshotPath] {
    loaded = engine->LoadPSTSnapIn(snapshotPath);
    if (!loaded) error = engine->GetPSTErrorMessage();
  });
  if (!loaded) {
    KitMessageBox(SnapshotLoadFailedText(snapshotPath, error));
    ClosePSTFile(pstPath);
    return;
  }
  FillFolders(tree->Control().InsertItem(pstPath, 0, 0, TVI_ROOT, TVI_LAST));
}

// An empty-text first child is the placeholder that ExpandFolder removes before filling. A root
// "a.pst" with one empty child gives false; with a first child "Inbox", or with no children, it
// gives true. A root with empty text is never counted.
bool CMainFrame::IsExpandedRoot(const QTreeWidgetItem* root) const {
  if (!root || root->text(0).isEmpty()) return false;
  return root->childCount() == 0 || !root->child(0)->text(0).isEmpty();
}

bool CMainFrame::HasExpandedPST() const {
  CQMFoldersTree* tree = FoldersTree();
  if (!m_pEngine || !tree || !FirstRootHasChild()) return false;
  for (int i = 0; i < tree->topLevelItemCount(); ++i)
    if (IsExpandedRoot(tree->topLevelItem(i))) return true;
  return false;
}

void CMainFrame::OnSaveSnapshots() { SaveSnapshots(); }

// Paths of the expanded roots are gathered first, then each is offered in turn. An accepted dialog
// writes the snapshot while a wait dialog runs and moves on to the next root; a cancelled one asks
// whether to go on, unless it was the last root.
void CMainFrame::SaveSnapshots() {
  if (Sources().saveSnapshots) {
    Sources().saveSnapshots(*this);
    return;
  }
  CQMFoldersTree* tree = FoldersTree();
  if (!m_pEngine || !tree || !FirstRootHasChild()) return;
  QStringList roots;
  for (int i = 0; i < tree->topLevelItemCount(); ++i)
    if (IsExpandedRoot(tree->topLevelItem(i))) roots << tree->topLevelItem(i)->text(0);

  FinishPreviewWork();
  bool offered = false;
  bool saved = false;
  bool incomplete = false;
  for (int i = 0; i < roots.size(); ++i) {
    const QString& pstPath = roots.at(i);
    offered = true;
    CDlgSaveSnapShot dialog(nullptr);
    dialog.m_strPSTPath = pstPath;
    if (RunModal(dialog) == IDOK) {
      QString reason;
      QString lacking;
      bool written = false;
      CPSTEngineLibrary* engine = m_pEngine;
      const QString target = dialog.GetSnapshotFilePath();
      RunEngineWait(target, [&written, &reason, &lacking, engine, pstPath, target] {
        written = SaveRecoverySnapshot(engine, pstPath, target, &reason, &lacking);
      });
      if (written) {
        saved = true;
        if (!lacking.isEmpty()) {
          incomplete = true;
          KitMessageBox(SnapshotIncompleteText(pstPath, lacking), MB_OK | MB_ICONWARNING);
        }
      } else {
        KitMessageBox(SnapshotSaveFailedText(pstPath, reason), MB_OK | MB_ICONERROR);
      }
      // After a save attempt, whether it worked or not, the next root is offered without asking.
      continue;
    }
    // After the last file there is no next one to ask about.
    if (i + 1 == roots.size()) break;
    if (KitMessageBox(QStringLiteral("Would you like to save the next file recovery snapshot?"),
                      MB_YESNO | MB_ICONQUESTION, QStringLiteral("Confirmation")) != IDYES)
      break;
  }
  // offered stays false only when no root was expanded. The success message needs at least one
  // save and no incomplete one: two saves with one lacking part show only that one's warning.
  if (!offered) {
    KitMessageBox(QStringLiteral("Save recovery snapshot has been failed due to folders was not expended. \n\n"
                                 "Please expand the folders."));
  } else if (saved && !incomplete) {
    KitMessageBox(QStringLiteral("Save recovery snapshot process completed successfully"));
  }
}

void CMainFrame::OnClosePSTFiles() {
  if (Sources().closePSTFiles) {
    Sources().closePSTFiles(*this);
    return;
  }
  CQMFoldersTree* tree = FoldersTree();
  if (!tree) return;
  // With no roots nothing is asked and nothing closes.
  const int roots = tree->topLevelItemCount();
  if (roots == 1) {
    const QString path = tree->topLevelItem(0)->text(0);
    QString question = QStringLiteral("Are you sure you want to close \"<<PST_FILE>>\" File?");
    question.replace(QStringLiteral("<<PST_FILE>>"), path);
    if (KitMessageBox(question, MB_YESNO | MB_ICONQUESTION, QStringLiteral("Confirmation")) != IDYES) return;
    ClosePSTFile(path);
    if (CQMItemList* list = ItemList()) list->SelectFirstRow();
    return;
  }
  if (roots > 1) {
    CDlgClosePst dialog(nullptr);
    for (int i = 0; i < roots; ++i) dialog.m_lstOpenFiles << tree->topLevelItem(i)->text(0);
    if (RunModal(dialog) != IDOK) return;
    // A selected path with no matching root is skipped by ClosePSTFile.
    for (const QString& path : dialog.m_lstSelected) ClosePSTFile(path);
    if (CQMItemList* list = ItemList()) list->SelectFirstRow();
  }
}

// Only the first root whose text equals the path exactly is closed.
void CMainFrame::ClosePSTFile(const QString& pstPath) {
  CQMFoldersTree* tree = FoldersTree();
  if (pstPath.isEmpty() || !tree) return;
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    QTreeWidgetItem* root = tree->topLevelItem(i);
    if (root->text(0) == pstPath) {
      CloseRootItem(CQMFoldersTree::Handle(root));
      return;
    }
  }
}

// Pending preview work is finished, then the preview, list and caption are cleared before the
// engine closes the file, so nothing on screen still refers to it. The root path is read while the
// item still exists.
void CMainFrame::CloseRootItem(HTREEITEM item) {
  CQMFoldersTree* tree = FoldersTree();
  if (!item || !tree) return;
  FinishPreviewWork();
  ResetPreview();
  ClearItemList();
  // The emptied list no longer shows the folder its caption named.
  if (m_pItemView) {
    m_pItemView->ResetListCaption();
    m_pItemView->SetListCaption(QString());
  }
  if (m_pEngine) m_pEngine->ClosePSTFile(tree->GetRootPath(item));
  // Clear a selection inside the closing PST first: otherwise the deletion moves it to a
  // neighbour, which would be listed while its tree is being taken apart.
  auto topOf = [](QTreeWidgetItem* node) {
    while (node && node->parent()) node = node->parent();
    return node;
  };
  if (tree->currentItem() && topOf(tree->currentItem()) == topOf(CQMFoldersTree::Item(item)))
    tree->setCurrentItem(nullptr);
  tree->DeleteRootItem(item);
}

// An empty path falls back to the tree's root path for a null item. The engine is returned only
// after SelectedPSTFile, so the caller's engine calls act on that file; null when no path can be
// found or there is no engine.
CPSTEngineLibrary* CMainFrame::SelectPSTFile(QString pstPath) {
  CQMFoldersTree* tree = FoldersTree();
  if (pstPath.isEmpty() && tree) pstPath = tree->GetRootPath(nullptr);
  if (pstPath.isEmpty() || !m_pEngine) return nullptr;
  m_pEngine->SelectedPSTFile(pstPath);
  return m_pEngine;
}

// Null for a missing tree, a null item or an empty root path, without changing the engine's
// selected file.
CPSTEngineLibrary* CMainFrame::SelectPSTFileOfItem(HTREEITEM item) {
  CQMFoldersTree* tree = FoldersTree();
  const QString path = tree && item ? tree->GetRootPath(item) : QString();
  return path.isEmpty() ? nullptr : SelectPSTFile(path);
}

void CMainFrame::ExpandFolder(HTREEITEM item, const QString& pstPath) {
  if (Sources().expandFolder) {
    Sources().expandFolder(*this, item, pstPath);
    return;
  }
  if (!SelectPSTFile(pstPath) || !item) return;
  QTreeWidgetItem* folder = CQMFoldersTree::Item(item);
  // A non-empty first child means the folder was filled before, so it is left as it is; an empty
  // one is the placeholder and is deleted before filling. A folder with no children is filled
  // straight away.
  if (folder->childCount() > 0) {
    if (!folder->child(0)->text(0).isEmpty()) return;
    delete folder->takeChild(0);
  }
  FillFolders(item);
}

// Joins folder names with backslashes from the current item up to, but not including, the
// top-level root; empty names are skipped. Root "a.pst" > "Top" > "Inbox" gives "Top\Inbox";
// selecting the root itself gives its own text.
QString CMainFrame::GetSelectedFolderPath() {
  CQMFoldersTree* tree = FoldersTree();
  if (!SelectPSTFile(QString()) || !tree) return QString();
  const QTreeWidgetItem* item = tree->currentItem();
  if (!item) return QString();
  QString path = item->text(0);
  for (const QTreeWidgetItem* up = item->parent(); up && up->parent(); up = up->parent())
    if (!up->text(0).isEmpty()) path = up->text(0) + QStringLiteral("\\") + path;
  return path;
}

void CMainFrame::LoadFolderItems(HTREEITEM item, const QString& text) {
  if (Sources().loadFolderItems) {
    Sources().loadFolderItems(*this, item, text);
    return;
  }
  // The preview and list are cleared before the item's PST is selected, so even an item with no
  // PST leaves an empty list.
  ResetPreview();
  if (m_pItemView) m_pItemView->ResetListCaption();
  ClearItemList();
  CQMItemList* list = ItemList();
  CPSTEngineLibrary* engine = SelectPSTFileOfItem(item);
  // Without a PST for the item there is nothing to list: the list stays empty.
  if (!engine || !item) return;
  CDlgGetItemProgress progress(nullptr);
  progress.m_pEngine = engine;
  // Without a list the dialog gets a null window handle.
  progress.m_hItemListWnd = list ? list->GetSafeHwnd() : HWND();
  progress.m_hFolderItem = item;
  RunModal(progress);
  // The caption is shown only after filling, and only for a folder with text.
  if (list) list->SelectFirstRow();
  const QString folderText = CQMFoldersTree::Item(item)->text(0);
  if (!folderText.isEmpty() && m_pItemView) m_pItemView->ShowFolderCaption(folderText);
}

void CMainFrame::OpenListItem(const ST_ITEM_ROW* row) {
  if (Sources().openListItem) {
    Sources().openListItem(*this, row);
    return;
  }
  CQuomiraApp* app = GetQuomiraApp();
  if (!row || !app) return;
  // The current PST is selected first; its engine, null when none is found, goes to the opener
  // together with the application's mail library.
  OpenItemOfRow(SelectPSTFile(QString()), &app->m_MailLibrary, row, kOpenItemFolder);
}
