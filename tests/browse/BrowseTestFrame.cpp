/*
 * Stands in for the program's main frame in the tests. While it lives it is the registered browse
 * frame, so the tree and list call back into it. It opens PSTs in a real engine and answers each
 * callback by running the real folder or item progress dialog modally. AddPst puts a root item
 * with an empty placeholder child, ExpandFolder replaces that placeholder with loaded folders
 * once, LoadFolderItems refills the list and caption, and OpenListItem writes the chosen row out
 * through OpenItemOfRow. Each callback calls SelectedPSTFile with the item's PST path before the
 * engine does any work.
 */
#include "BrowseTestFrame.h"

#include "browse/ItemOpener.h"
#include "engine/MailLibrary.h"
#include "engine/PSTEngineLibrary.h"
#include "platform/Folders.h"
#include "platform/UiHooks.h"
#include "sources/DlgGetFolderProgress.h"
#include "sources/DlgGetItemProgress.h"

#include <QDir>

// tree and list are taken from pane and view, which are declared before them and so are already
// built when these initializers run.
BrowseTestFrame::BrowseTestFrame()
    : engine(std::make_unique<CPSTEngineLibrary>()),
      mail(std::make_unique<CMailLibrary>()),
      tree(pane.Tree()),
      list(view.List()) {
  // The frame registers itself and keeps the previous frame, which the destructor puts back.
  m_previous = SetBrowseFrame(this);
  view.OnInitialUpdate();
  QString error;
  mail->OpenPSTSession(error);
}

BrowseTestFrame::~BrowseTestFrame() {
  SetBrowseFrame(m_previous);
  // Every PST is closed while the engine still exists, before the members are destroyed.
  if (engine) engine->CloseAllPSTFile();
}

HTREEITEM BrowseTestFrame::AddPst(const QString& path, bool advancedScan) {
  // The engine's working copies go under the private temp folder in "engine", which mkpath creates
  // when needed.
  const QString temp = PrivateTempFolder() + "/engine";
  QDir().mkpath(temp);
  if (!engine->OpenPSTFile(path, temp, advancedScan ? 1 : 0)) return nullptr;
  TreeControl& c = tree->Control();
  const HTREEITEM root = c.InsertItem(path, 0, 0);
  // The empty text marks this child as the placeholder; ExpandFolder reads an empty first child as
  // "not loaded yet".
  c.InsertItem(QString(), CQMFoldersTree::kPlaceholderImage, CQMFoldersTree::kPlaceholderImage, root);
  return root;
}

HTREEITEM BrowseTestFrame::FindFolder(HTREEITEM parent, const QString& text) const {
  TreeControl& c = tree->Control();
  // Depth-first and pre-order: a child's whole subtree is searched before its next sibling, so the
  // first match in that order is returned.
  for (HTREEITEM child = c.GetChildItem(parent); child; child = c.GetNextSiblingItem(child)) {
    if (c.GetItemText(child) == text) return child;
    if (HTREEITEM found = FindFolder(child, text)) return found;
  }
  return nullptr;
}

void BrowseTestFrame::ExpandFolder(HTREEITEM item, const QString& pstPath) {
  // The request is recorded even when the path is empty or the item is null, so tests can count
  // every request the tree makes.
  expanded << pstPath;
  if (pstPath.isEmpty() || !item) return;
  engine->SelectedPSTFile(pstPath);
  TreeControl& c = tree->Control();
  const HTREEITEM first = c.GetChildItem(item);
  // A first child with text means the level is already loaded, and returning here keeps it from
  // loading twice.
  if (first && !c.GetItemText(first).isEmpty()) return;
  if (first) c.DeleteItem(first);
  CDlgGetFolderProgress dialog;
  dialog.m_pEngine = engine.get();
  dialog.m_pTree = &c;
  dialog.m_hRootItem = item;
  RunModal(dialog);
}

void BrowseTestFrame::LoadFolderItems(HTREEITEM item, const QString&) {
  view.ResetListCaption();
  list->RemoveAllRows();
  list->ResetPreviewedRow();
  // GetRootPath climbs from the folder to its PST, so the engine works on the file that holds the
  // folder.
  engine->SelectedPSTFile(tree->GetRootPath(item));
  CDlgGetItemProgress dialog;
  dialog.m_pEngine = engine.get();
  dialog.m_hItemListWnd = list->GetSafeHwnd();
  dialog.m_hFolderItem = item;
  RunModal(dialog);
  // The first row is selected only after the modal dialog has filled the list.
  list->SelectFirstRow();
  const QString text = tree->Control().GetItemText(item);
  if (!text.isEmpty()) view.ShowFolderCaption(text);
}

void BrowseTestFrame::OpenListItem(const ST_ITEM_ROW* row) {
  // A null item asks about the tree's selection; with nothing selected the path is empty and
  // nothing is opened.
  const QString pst = tree->GetRootPath(nullptr);
  if (pst.isEmpty()) return;
  engine->SelectedPSTFile(pst);
  lastOpened = OpenItemOfRow(engine.get(), mail.get(), row, kOpenItemFolder);
}
