#pragma once
// A check-box copy of the main folder tree in which the user chooses the folders a search or
// a job works on. Each copied item's data is the main-tree item it stands for. Levels the main
// tree has not loaded keep their empty placeholder child and load on demand.
//
// Every operation may be called from a worker thread: the tree is read through the control
// facades, and loading runs on the GUI thread while the caller waits.

#include "platform/Controls.h"
#include "platform/WinTypes.h"

#include <QStringList>
#include <QTreeWidget>
#include <atomic>
#include <map>
#include <utility>
#include <vector>

class CQMFoldersTree;

class CSourceFolderTree : public QTreeWidget {
  Q_OBJECT

 public:
  // Main-tree item data (or image) of the entries that are not folders; 12 is the store's top item.
  static constexpr quintptr kStoreTopData = 12;
  static constexpr quintptr kNonFolderData = 13;

  explicit CSourceFolderTree(QWidget* parent = nullptr);

  TreeControl& Control() { return m_control; }
  void SetMainTree(CQMFoldersTree* mainTree) { m_pMainTree = mainTree; }

  void SetCheckSubFolders(bool on) { m_bPropagationOff = !on; }
  // Copies the PST of the main tree's current item, checks the copy of that item and loads
  // the PST's first level when it is not loaded yet.
  void FillFromCurrentPst();
  // Copies every PST of the main tree, collapsed, and checks the copy of the main tree's
  // current item, its branch opened.
  void FillFromAllPsts();
  void CopyRoot(HTREEITEM mainRoot);
  void CopyChildren(HTREEITEM mainItem, HTREEITEM copyParent);
  void LoadSubFolders(HTREEITEM item);
  void SetCheckBelow(HTREEITEM item, bool checked);
  // Passes the item's check state down to every item below it.
  void OnSourceTreeCheck(HTREEITEM item);

  HTREEITEM MainItem(HTREEITEM item) const;
  bool IsFolderItem(HTREEITEM item) const;
  bool IsStoreTop(HTREEITEM item) const;
  bool IsPlaceholder(HTREEITEM item) const;
  bool HasCheckedDescendant(HTREEITEM item) const;
  // The checked folders below item, in the order a walk of the tree meets them (each folder
  // before the folders below it), read in one pass on the tree's thread: a job asks once, not
  // once per item. With loadLevels the levels not loaded yet are loaded on the way.
  std::vector<HTREEITEM> CheckedFoldersBelow(HTREEITEM item, bool loadLevels = false);
  bool AnyCheckedBelowRoots() const;
  bool HasCheckedFolderBelow(HTREEITEM item) const;
  bool RootHasFolderSelection(HTREEITEM root) const;
  bool HasFolderSelection() const;
  // What the user is told when no folder is checked: with only a store's entry checked, its name.
  QString NoFolderSelectedText() const;

  QString GetFolderPath(HTREEITEM item) const;
  QString GetFolderClass(HTREEITEM item) const;
  QString GetFolderPathAndClasses(HTREEITEM item, QString& classes) const;
  // The standard folder (a StandardFolder) that the first level of the item's folder path is in
  // its store (Inbox, Sent Items, Deleted Items, Drafts, Junk E-mail), as long as targetPath, the
  // path after the folder mapping, keeps that level; else kNoStandardFolder.
  int StandardFolderOf(HTREEITEM item, const QString& targetPath) const;

  // Folder mapping: "TarvoxFolderMapp.dat" in the per-user data folder, UTF-16 lines of
  // source "<<Maping_To>>" target. Only the top element of a folder path is mapped.
  static QString FolderMappingFilePath();
  void LoadFolderMapping();
  QString MapFolderPath(const QString& path) const;
  QString LookupMappedName(const QString& name) const;
  void ClearFolderMapping();

  QStringList m_lstMapSource;
  QStringList m_lstMapTarget;
  std::atomic<bool> m_bReady{false};
  std::atomic<bool> m_bPropagationOff{true};
  bool m_bNoExpandWhileCopying = false;
  CQMFoldersTree* m_pMainTree = nullptr;
  HTREEITEM m_hRememberedItem = nullptr;

 private:
  void OnItemChanged(QTreeWidgetItem* item);
  // The items above item that are not checked themselves show a partial check while an item
  // below them is checked, so that no checked folder hides in a collapsed branch.
  void MarkAncestors(HTREEITEM item);
  // Checks the item (with the items below it) and opens the branches above it, so that the
  // preset the wizard starts with is seen.
  void CheckAndReveal(HTREEITEM item);
  HTREEITEM InsertSorted(const QString& text, int image, int selectedImage, HTREEITEM parent);
  quintptr MainItemData(HTREEITEM item) const;
  void ForgetMarkedStandardFolders();

  TreeControl m_control;
  bool m_bCopying = false;
  bool m_bMarking = false;
  // Per store top item: whether its tree marks an Inbox and a junk mail folder by their images.
  // GUI thread only; forgotten whenever an item is added or removed.
  mutable std::map<HTREEITEM, std::pair<bool, bool>> m_StandardFoldersMarked;
};
