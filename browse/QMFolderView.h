#pragma once
// The "Folder List" pane and its folder tree. Each open PST is one top-level item whose text is
// the file's path; the engine inserts the recovered folders below it. A first child with an
// empty text is the placeholder of a level not loaded yet.

#include "platform/Controls.h"
#include "platform/WinTypes.h"

#include <QDockWidget>
#include <QTreeWidget>
#include <memory>

class QMenu;

class CQMFoldersTree : public QTreeWidget {
  Q_OBJECT

 public:
  static constexpr UINT kCommandId = 32803;  // the pane's command
  static constexpr int kPlaceholderImage = 13;

  explicit CQMFoldersTree(QWidget* parent = nullptr);

  TreeControl& Control() { return m_control; }
  static HTREEITEM Handle(QTreeWidgetItem* item) { return reinterpret_cast<HTREEITEM>(item); }
  static QTreeWidgetItem* Item(HTREEITEM item) { return reinterpret_cast<QTreeWidgetItem*>(item); }

  // 1 while the search dialog started from the tree is open.
  int m_bSearchDialogOpen = 0;

  // Queries.
  HTREEITEM GetSelectedFolder() const;
  // The PST path of the top-level item holding item (null: the selected item).
  QString GetRootPath(HTREEITEM item) const;
  // Whether path is (by device and inode) one of the files open in the tree.
  bool HoldsFile(const QString& path) const;
  // Why an existing PST cannot be an export's target: it is open in the tree (the program's reads
  // of it would go stale under the export's writes); empty when it may be.
  QString OpenTargetRefusal(const QString& path) const;
  // Names below the store's root folder joined by the folder tag; classPath receives the
  // parallel default item classes. A null item gives "" and leaves classPath alone.
  QString GetFolderPath(HTREEITEM item, QString& classPath) const;
  static QString GetFolderItemClass(int folderKind);
  // The item's folders below its PST as a relative disk path, each name cleaned to a valid
  // file name (a top-level item gives its PST's file name); null gives "".
  QString GetFolderDiskPath(HTREEITEM item) const;
  // Deletes the top-level item holding item, with everything below it; null deletes nothing.
  void DeleteRootItem(HTREEITEM item);

  // Actions.
  void RefreshSelectedFolder();
  void ExpandOnDemand(HTREEITEM item);

  // Wizard launchers: each needs a selected folder; those whose wizards are not part of the
  // program yet run nothing.
  void RunSaveItemsWizard(UINT command);
  void RunSaveAttachmentsWizard();
  void RunExportToPSTWizard();
  void RunExportAllToExchangeWizard();
  void RunExportAllToOffice365Wizard();
  void RunExportToExchangeMailboxWizard();
  void RunExportToExchangePublicFolderWizard();
  void RunExportToExchangeArchiveWizard();
  void RunExportToOffice365Wizard(int targetKind);
  // The single-target live export of the selected folder's PST (kinds 1 to 6).
  // Runs the wizard the frame installed for the command, when a folder is selected.
  void RunTreeWizard(UINT command);
  void RunSearchDialog();

  // The context menu ("Tree Menu") with its entries enabled from the selection; each action
  // carries its command id as data.
  std::unique_ptr<QMenu> CreateContextMenu();
  void ShowContextMenu(const QPoint& globalPos);
  void OnTreeCommand(UINT command);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  bool IsPlaceholder(const QTreeWidgetItem* item) const;

  TreeControl m_control;
};

class CQMFolderView : public QDockWidget {
  Q_OBJECT

 public:
  CQMFolderView(const QString& caption = QStringLiteral("Folder List"), QWidget* parent = nullptr);
  CQMFoldersTree* Tree() const { return m_wndTree; }

 private:
  CQMFoldersTree* m_wndTree;
};
