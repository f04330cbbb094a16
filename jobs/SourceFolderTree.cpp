#include "jobs/SourceFolderTree.h"

#include "jobs/FolderMappingFile.h"

#include "browse/BrowseImages.h"
#include "browse/ElidedTextToolTip.h"
#include "browse/FolderPathText.h"
#include "browse/QMFolderView.h"
#include "mailstore/StandardFolders.h"
#include "platform/Folders.h"
#include "platform/UiHooks.h"

#include <QFile>

#include <QHeaderView>
#include <algorithm>
#include <functional>
#include <tuple>
#include <vector>

namespace {
constexpr int kShownCheckRole = Qt::UserRole + 41;  // the check state last propagated
// Folder images the engine gives the store's special folders.
constexpr int kDraftsImage = 2, kInboxImage = 3, kSentItemsImage = 7, kDeletedItemsImage = 9;
// The junk mail folder keeps the mail folder's image; the engine gives it this selected image.
constexpr int kJunkSelectedImage = 16;
}  // namespace

CSourceFolderTree::CSourceFolderTree(QWidget* parent) : QTreeWidget(parent), m_control(this) {
  setHeaderHidden(true);
  setColumnCount(1);
  // A file's item shows its path: its file name stays in sight, the folders are cut in the middle.
  ShowTopItemsAsPaths(this);
  m_control.SetImageList(FolderImages());
  connect(this, &QTreeWidget::itemChanged, this, &CSourceFolderTree::OnItemChanged);
  connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
    if (m_bReady) LoadSubFolders(CQMFoldersTree::Handle(item));
  });
}

void CSourceFolderTree::OnItemChanged(QTreeWidgetItem* item) {
  const QVariant state = item->data(0, Qt::CheckStateRole);
  if (item->data(0, kShownCheckRole) == state) return;  // some other change of the item
  // Recorded for every change, the propagated ones too, so that the user's next click on the
  // item is told from its present state and not from the one it had before.
  item->setData(0, kShownCheckRole, state);
  if (m_bCopying || m_bMarking) return;
  if (!m_bPropagationOff) OnSourceTreeCheck(CQMFoldersTree::Handle(item));
  MarkAncestors(CQMFoldersTree::Handle(item));
}

void CSourceFolderTree::MarkAncestors(HTREEITEM item) {
  const bool wasMarking = m_bMarking;
  m_bMarking = true;
  for (QTreeWidgetItem* parent = item ? CQMFoldersTree::Item(item)->parent() : nullptr; parent;
       parent = parent->parent()) {
    const Qt::CheckState state = parent->checkState(0);
    if (state == Qt::Checked) continue;
    const Qt::CheckState wanted =
        HasCheckedDescendant(CQMFoldersTree::Handle(parent)) ? Qt::PartiallyChecked : Qt::Unchecked;
    if (state != wanted) parent->setCheckState(0, wanted);
  }
  m_bMarking = wasMarking;
}

void CSourceFolderTree::CheckAndReveal(HTREEITEM item) {
  m_control.SetCheck(item, true);
  OnSourceTreeCheck(item);
  MarkAncestors(item);
  for (HTREEITEM parent = m_control.GetParentItem(item); parent; parent = m_control.GetParentItem(parent))
    m_control.Expand(parent);
  scrollToItem(CQMFoldersTree::Item(item));
}

HTREEITEM CSourceFolderTree::MainItem(HTREEITEM item) const {
  return item ? reinterpret_cast<HTREEITEM>(m_control.GetItemData(item)) : nullptr;
}

quintptr CSourceFolderTree::MainItemData(HTREEITEM item) const {
  const HTREEITEM main = MainItem(item);
  if (!main || !m_pMainTree) return 0;
  return m_pMainTree->Control().GetItemData(main);
}

void CSourceFolderTree::ForgetMarkedStandardFolders() {
  RunOnGuiThread([this] { m_StandardFoldersMarked.clear(); });
}

HTREEITEM CSourceFolderTree::InsertSorted(const QString& text, int image, int selectedImage, HTREEITEM parent) {
  ForgetMarkedStandardFolders();
  // Siblings are kept in order (every one came in here): the new one goes after the last that
  // does not sort after it, found by halves rather than by a walk over every earlier sibling.
  int row = 0;
  RunOnGuiThread([&] {
    const QTreeWidgetItem* above = parent == TVI_ROOT || !parent ? invisibleRootItem() : CQMFoldersTree::Item(parent);
    int low = 0, high = above->childCount();
    while (low < high) {
      const int middle = low + (high - low) / 2;
      if (above->child(middle)->text(0).compare(text, Qt::CaseInsensitive) <= 0) low = middle + 1;
      else high = middle;
    }
    row = low;
  });
  const HTREEITEM after = row > 0 ? m_control.GetChildAt(parent, row - 1) : TVI_FIRST;
  return m_control.InsertItem(text, image, selectedImage, parent, after);
}

void CSourceFolderTree::FillFromCurrentPst() {
  if (!m_pMainTree) return;
  TreeControl& main = m_pMainTree->Control();
  if (!main.GetRootItem()) return;
  m_hRememberedItem = main.GetSelectedItem();
  HTREEITEM mainRoot = m_hRememberedItem;
  while (mainRoot && main.GetParentItem(mainRoot)) mainRoot = main.GetParentItem(mainRoot);
  if (!mainRoot) return;

  m_bCopying = true;
  int image = 0, selected = 0;
  main.GetItemImage(mainRoot, image, selected);
  const HTREEITEM root = InsertSorted(main.GetItemText(mainRoot), image, selected, TVI_ROOT);
  m_control.SetItemData(root, reinterpret_cast<quintptr>(mainRoot));
  m_control.SetCheck(root, false);
  if (m_hRememberedItem == mainRoot) m_hRememberedItem = root;
  CopyChildren(mainRoot, root);
  m_control.Expand(root);
  m_bCopying = false;

  m_bPropagationOff = false;
  if (m_hRememberedItem && MainItem(m_hRememberedItem)) CheckAndReveal(m_hRememberedItem);  // only a copied item
  m_bReady = true;
  LoadSubFolders(root);
}

void CSourceFolderTree::CopyRoot(HTREEITEM mainRoot) {
  TreeControl& main = m_pMainTree->Control();
  int image = 0, selected = 0;
  main.GetItemImage(mainRoot, image, selected);
  const HTREEITEM root = InsertSorted(main.GetItemText(mainRoot), image, selected, TVI_ROOT);
  m_control.SetItemData(root, reinterpret_cast<quintptr>(mainRoot));
  m_control.SetCheck(root, false);
  if (m_hRememberedItem == mainRoot) m_hRememberedItem = root;
  CopyChildren(mainRoot, root);
}

void CSourceFolderTree::FillFromAllPsts() {
  if (!m_pMainTree) return;
  TreeControl& main = m_pMainTree->Control();
  m_hRememberedItem = main.GetSelectedItem();
  m_bNoExpandWhileCopying = true;
  m_bCopying = true;
  for (HTREEITEM root = main.GetRootItem(); root; root = main.GetNextSiblingItem(root)) CopyRoot(root);
  m_bCopying = false;
  if (m_hRememberedItem && MainItem(m_hRememberedItem)) CheckAndReveal(m_hRememberedItem);
  m_bNoExpandWhileCopying = false;
}

QString CSourceFolderTree::FolderMappingFilePath() {
  return UserDataFolder() + QStringLiteral("/TarvoxFolderMapp.dat");
}

void CSourceFolderTree::LoadFolderMapping() {
  ClearFolderMapping();
  FolderMappingPairs pairs;
  QString error;
  if (!ReadFolderMappingFile(FolderMappingFilePath(), pairs, &error)) return;
  for (const auto& [source, target] : pairs) {
    m_lstMapSource << source;
    m_lstMapTarget << target;
  }
}

QString CSourceFolderTree::LookupMappedName(const QString& name) const {
  const QString wanted = FolderMappingName(name).trimmed().toLower();
  for (int i = 0; i < m_lstMapSource.size(); ++i) {
    if (FolderMappingName(m_lstMapSource.at(i)).trimmed().toLower() == wanted) return m_lstMapTarget.value(i);
  }
  return QString();
}

QString CSourceFolderTree::MapFolderPath(const QString& path) const {
  if (m_lstMapSource.isEmpty() || m_lstMapTarget.isEmpty()) return path;
  const int tag = path.indexOf(kFolderTag);
  const QString top = tag > 0 ? path.left(tag) : path;
  const QString rest = tag > 0 ? path.mid(tag) : QString();
  const QString mapped = LookupMappedName(top);
  return (mapped.isEmpty() ? top : mapped) + rest;
}

void CSourceFolderTree::ClearFolderMapping() {
  m_lstMapSource.clear();
  m_lstMapTarget.clear();
}

void CSourceFolderTree::CopyChildren(HTREEITEM mainItem, HTREEITEM copyParent) {
  TreeControl& main = m_pMainTree->Control();
  const bool wasCopying = m_bCopying;
  m_bCopying = true;
  for (HTREEITEM child = main.GetChildItem(mainItem); child; child = main.GetNextSiblingItem(child)) {
    int image = 0, selected = 0;
    main.GetItemImage(child, image, selected);
    const HTREEITEM copy = InsertSorted(main.GetItemText(child), image, selected, copyParent);
    m_control.SetCheck(copy, false);
    if (child == m_hRememberedItem) m_hRememberedItem = copy;
    m_control.SetItemData(copy, reinterpret_cast<quintptr>(child));
    if (!m_bNoExpandWhileCopying && !main.GetItemText(child).isEmpty()) m_control.Expand(copyParent);
    CopyChildren(child, copy);
  }
  m_bCopying = wasCopying;
}

bool CSourceFolderTree::IsPlaceholder(HTREEITEM item) const {
  return item && m_control.GetItemText(item).isEmpty();
}

void CSourceFolderTree::LoadSubFolders(HTREEITEM item) {
  if (!item || !m_bReady || !m_pMainTree) return;
  if (!IsGuiThread()) {
    // The main tree and the folder-fill dialog live on the GUI thread.
    RunOnGuiThread([this, item] { LoadSubFolders(item); });
    return;
  }
  const HTREEITEM placeholder = m_control.GetChildItem(item);
  if (!IsPlaceholder(placeholder)) return;
  m_bReady = false;
  const bool checked = m_control.GetCheck(placeholder);
  m_control.DeleteItem(placeholder);
  ForgetMarkedStandardFolders();
  const HTREEITEM mainItem = MainItem(item);
  m_pMainTree->ExpandOnDemand(mainItem);
  const bool wasCopying = m_bCopying;
  m_bCopying = true;
  CopyChildren(mainItem, item);
  SetCheckBelow(item, checked);
  m_bCopying = wasCopying;
  m_bReady = true;
}

void CSourceFolderTree::SetCheckBelow(HTREEITEM item, bool checked) {
  for (HTREEITEM child = m_control.GetChildItem(item); child; child = m_control.GetNextSiblingItem(child)) {
    m_control.SetCheck(child, checked);
    SetCheckBelow(child, checked);
  }
}

void CSourceFolderTree::OnSourceTreeCheck(HTREEITEM item) {
  if (!item || m_bPropagationOff) return;
  m_bPropagationOff = true;
  const bool checked = m_control.GetCheck(item);
  const bool wasCopying = m_bCopying;
  m_bCopying = true;
  SetCheckBelow(item, checked);
  m_bCopying = wasCopying;
  m_bPropagationOff = false;
}

// The engine gives every folder a token of its own, the store's top item too; that item and
// the entries that are no folders are told by their images, which share the numbers.
bool CSourceFolderTree::IsStoreTop(HTREEITEM item) const {
  int image = 0, selected = 0;
  m_control.GetItemImage(item, image, selected);
  return MainItemData(item) == kStoreTopData || image == static_cast<int>(kStoreTopData);
}

bool CSourceFolderTree::IsFolderItem(HTREEITEM item) const {
  if (!item) return false;
  const quintptr data = MainItemData(item);
  int image = 0, selected = 0;
  m_control.GetItemImage(item, image, selected);
  return data != 0 && data != kStoreTopData && data != kNonFolderData &&
         image != static_cast<int>(kStoreTopData) && image != static_cast<int>(kNonFolderData);
}

bool CSourceFolderTree::HasCheckedDescendant(HTREEITEM item) const {
  for (HTREEITEM child = m_control.GetChildItem(item); child; child = m_control.GetNextSiblingItem(child)) {
    if (m_control.GetCheck(child) || HasCheckedDescendant(child)) return true;
  }
  return false;
}

std::vector<HTREEITEM> CSourceFolderTree::CheckedFoldersBelow(HTREEITEM item, bool loadLevels) {
  std::vector<HTREEITEM> folders;
  if (!item || item == TVI_ROOT) return folders;
  RunOnGuiThread([&] {
    const std::function<void(HTREEITEM)> below = [&](HTREEITEM parent) {
      if (loadLevels && IsPlaceholder(m_control.GetChildItem(parent))) LoadSubFolders(parent);
      const QTreeWidgetItem* parentItem = CQMFoldersTree::Item(parent);
      for (int i = 0; i < parentItem->childCount(); ++i) {
        const HTREEITEM child = CQMFoldersTree::Handle(parentItem->child(i));
        if (m_control.GetCheck(child) && IsFolderItem(child)) folders.push_back(child);
        below(child);
      }
    };
    below(item);
  });
  return folders;
}

bool CSourceFolderTree::AnyCheckedBelowRoots() const {
  for (HTREEITEM root = m_control.GetRootItem(); root; root = m_control.GetNextSiblingItem(root)) {
    if (HasCheckedDescendant(root)) return true;
  }
  return false;
}

bool CSourceFolderTree::HasCheckedFolderBelow(HTREEITEM item) const {
  for (HTREEITEM child = m_control.GetChildItem(item); child; child = m_control.GetNextSiblingItem(child)) {
    if ((IsFolderItem(child) && m_control.GetCheck(child)) || HasCheckedDescendant(child)) return true;
  }
  return false;
}

bool CSourceFolderTree::RootHasFolderSelection(HTREEITEM root) const {
  const HTREEITEM first = m_control.GetChildItem(root);
  if (IsPlaceholder(first) && m_control.GetCheck(first)) return true;
  return HasCheckedFolderBelow(root);
}

QString CSourceFolderTree::NoFolderSelectedText() const {
  const QString text = QStringLiteral("Please select at least one folder from folder list.");
  // The first checked entry below a file: with no folder checked, a store's top or an entry that
  // holds no items of its own.
  const std::function<HTREEITEM(HTREEITEM)> checkedBelow = [&](HTREEITEM item) -> HTREEITEM {
    for (HTREEITEM child = m_control.GetChildItem(item); child; child = m_control.GetNextSiblingItem(child)) {
      if (m_control.GetCheck(child)) return child;
      if (const HTREEITEM found = checkedBelow(child)) return found;
    }
    return nullptr;
  };
  for (HTREEITEM root = m_control.GetRootItem(); root; root = m_control.GetNextSiblingItem(root)) {
    const HTREEITEM checked = checkedBelow(root);
    if (!checked) continue;
    const QString name = m_control.GetItemText(checked);
    if (!name.isEmpty())
      return text + QStringLiteral(" \"%1\" is the store itself, not a folder: check the folders in it.").arg(name);
  }
  return text;
}

bool CSourceFolderTree::HasFolderSelection() const {
  for (HTREEITEM root = m_control.GetRootItem(); root; root = m_control.GetNextSiblingItem(root)) {
    if (RootHasFolderSelection(root)) return true;
  }
  return false;
}

QString CSourceFolderTree::GetFolderPath(HTREEITEM item) const {
  QStringList levels;
  // One call on the tree's thread for the whole walk up: a job asks this of folders hundreds of
  // levels deep.
  RunOnGuiThread([&] {
    int image = 0, selected = 0;
    if (!item || !m_control.GetItemImage(item, image, selected) || image == 0) return;
    // A tag inside a folder's name must not split it into two levels.
    levels << FolderNameForPath(m_control.GetItemText(item));
    for (HTREEITEM parent = m_control.GetParentItem(item); parent; parent = m_control.GetParentItem(parent)) {
      m_control.GetItemImage(parent, image, selected);
      if (image == 0) break;
      levels << FolderNameForPath(m_control.GetItemText(parent));
    }
  });
  std::reverse(levels.begin(), levels.end());
  return levels.join(kFolderTag);
}

QString CSourceFolderTree::GetFolderClass(HTREEITEM item) const {
  int image = 0, selected = 0;
  m_control.GetItemImage(item, image, selected);
  QString folderClass = CQMFoldersTree::GetFolderItemClass(image);
  folderClass.replace(QStringLiteral("IPF."), QStringLiteral("IPM."));
  return folderClass;
}

int CSourceFolderTree::StandardFolderOf(HTREEITEM item, const QString& targetPath) const {
  if (!item || IsStoreTop(item)) return kNoStandardFolder;
  HTREEITEM top = item;
  RunOnGuiThread([&] {  // one call on the tree's thread for the whole walk up
    for (HTREEITEM parent = m_control.GetParentItem(top); parent && !IsStoreTop(parent); parent = m_control.GetParentItem(parent))
      top = parent;
  });
  const QString name = m_control.GetItemText(top);
  if (targetPath.section(kFolderTag, 0, 0) != FolderNameForPath(name)) return kNoStandardFolder;  // mapped elsewhere
  // The engine marks the store's special folders by their images.
  int image = 0, selected = 0;
  m_control.GetItemImage(top, image, selected);
  switch (image) {
    case kInboxImage: return kStandardInbox;
    case kDraftsImage: return kStandardDrafts;
    case kSentItemsImage: return kStandardSentItems;
    case kDeletedItemsImage: return kStandardDeletedItems;
    default: break;
  }
  if (selected == kJunkSelectedImage) return kStandardJunk;
  // A store that names no Inbox or junk mail folder of its own anywhere in its tree (a source
  // whose engine cannot tell) has them found by their English names; one whose marked folder
  // sits deeper keeps it, and a first-level folder of that name is a folder like any other.
  bool inboxNamed = false, junkNamed = false;
  const HTREEITEM parent = m_control.GetParentItem(top);
  RunOnGuiThread([&] {  // one pass on the tree's thread, not one call per item
    // Once per store while its tree stays as it is: a job asks this for every folder it writes.
    const auto known = m_StandardFoldersMarked.find(parent);
    if (known != m_StandardFoldersMarked.end()) {
      std::tie(inboxNamed, junkNamed) = known->second;
      return;
    }
    std::vector<HTREEITEM> pending{parent ? m_control.GetChildItem(parent) : top};
    while (!pending.empty() && !(inboxNamed && junkNamed)) {
      const HTREEITEM first = pending.back();
      pending.pop_back();
      for (HTREEITEM folder = first; folder; folder = m_control.GetNextSiblingItem(folder)) {
        int folderImage = 0, folderSelected = 0;
        m_control.GetItemImage(folder, folderImage, folderSelected);
        inboxNamed = inboxNamed || folderImage == kInboxImage;
        junkNamed = junkNamed || folderSelected == kJunkSelectedImage;
        if (const HTREEITEM child = m_control.GetChildItem(folder)) pending.push_back(child);
      }
    }
    // Without a parent the answer is of this one top folder alone.
    if (parent) m_StandardFoldersMarked[parent] = {inboxNamed, junkNamed};
  });
  if (!inboxNamed && name.compare(QLatin1String("Inbox"), Qt::CaseInsensitive) == 0) return kStandardInbox;
  for (const char* junk : {"Junk E-mail", "Junk Email"})
    if (!junkNamed && name.compare(QLatin1String(junk), Qt::CaseInsensitive) == 0) return kStandardJunk;
  return kNoStandardFolder;
}

QString CSourceFolderTree::GetFolderPathAndClasses(HTREEITEM item, QString& classes) const {
  QStringList levels, levelClasses;
  RunOnGuiThread([&] {  // one call on the tree's thread for the whole walk up, as GetFolderPath
    for (HTREEITEM level = item; level && !IsStoreTop(level); level = m_control.GetParentItem(level)) {
      levels << FolderNameForPath(m_control.GetItemText(level));
      levelClasses << GetFolderClass(level);
    }
  });
  std::reverse(levels.begin(), levels.end());
  std::reverse(levelClasses.begin(), levelClasses.end());
  classes = levelClasses.join(kFolderTag);
  return levels.join(kFolderTag);
}

