#pragma once
// A main frame for the end-to-end tests: the real engine and mail bridge, the real progress
// dialogs, the folder tree and the item view, wired the way the program's frame drives them.

#include "browse/BrowseFrame.h"
#include "browse/QMFolderView.h"
#include "browse/QMItemView.h"

#include <QStringList>
#include <memory>

class CMailLibrary;
class CPSTEngineLibrary;

class BrowseTestFrame : public CBrowseFrame {
 public:
  BrowseTestFrame();
  ~BrowseTestFrame() override;

  // Opens a PST in the engine and adds its top-level item with the placeholder below it.
  HTREEITEM AddPst(const QString& path, bool advancedScan = false);
  // The first item below parent (any depth) with this text, or null.
  HTREEITEM FindFolder(HTREEITEM parent, const QString& text) const;

  void ExpandFolder(HTREEITEM item, const QString& pstPath) override;
  void LoadFolderItems(HTREEITEM item, const QString& text) override;
  void OpenListItem(const ST_ITEM_ROW* row) override;
  void SetCaptionText(const QString& text) override { caption = text; }

  std::unique_ptr<CPSTEngineLibrary> engine;
  std::unique_ptr<CMailLibrary> mail;
  CQMFolderView pane;
  CQMItemView view;
  CQMFoldersTree* tree;
  CQMItemList* list;

  QStringList expanded;  // PST paths of the loads the tree asked for
  QString caption;
  QString lastOpened;

 private:
  CBrowseFrame* m_previous;
};
