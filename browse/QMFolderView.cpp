#include "browse/QMFolderView.h"

#include "browse/BrowseCommands.h"
#include "browse/BrowseFrame.h"
#include "browse/BrowseImages.h"
#include "browse/ElidedTextToolTip.h"
#include "browse/FolderPathText.h"
#include "browse/TreeWizardLauncher.h"

#include "util/FileIdentity.h"
#include "util/TextHelpers.h"

#include <QContextMenuEvent>
#include <QFileInfo>
#include <QMenu>

namespace {

struct MenuEntry {
  const char* text;
  UINT command;  // 0: separator
  // Commands whose wizards the program does not have yet stay disabled.
  bool available;
};

void AddEntries(QMenu* menu, std::initializer_list<MenuEntry> entries) {
  for (const MenuEntry& entry : entries) {
    if (entry.command == 0) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(QString::fromUtf8(entry.text));
    action->setData(entry.command);
    action->setProperty("available", entry.available);
  }
}

}  // namespace

CQMFoldersTree::CQMFoldersTree(QWidget* parent) : QTreeWidget(parent), m_control(this) {
  setObjectName(QStringLiteral("FoldersTree"));
  setHeaderHidden(true);
  setColumnCount(1);
  setUniformRowHeights(true);
  setRootIsDecorated(true);
  setFrameShape(QFrame::NoFrame);
  setSelectionMode(QAbstractItemView::SingleSelection);
  m_control.SetImageList(FolderImages());
  InstallElidedTextToolTips(this);
  // A file's item shows its path: its file name stays in sight, the folders are cut in the middle.
  ShowTopItemsAsPaths(this);

  connect(this, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current, QTreeWidgetItem* previous) {
            if (current != previous) RefreshSelectedFolder();
          });
  connect(this, &QTreeWidget::itemExpanded, this,
          [this](QTreeWidgetItem* item) { ExpandOnDemand(Handle(item)); });
  connect(this, &QTreeWidget::itemCollapsed, this,
          [this](QTreeWidgetItem* item) { ExpandOnDemand(Handle(item)); });
  connect(this, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem*, int) { ExpandOnDemand(GetSelectedFolder()); });
}

HTREEITEM CQMFoldersTree::GetSelectedFolder() const { return Handle(currentItem()); }

QString CQMFoldersTree::GetRootPath(HTREEITEM handle) const {
  QTreeWidgetItem* item = handle ? Item(handle) : currentItem();
  if (!item) return QString();
  while (item->parent()) item = item->parent();
  return item->text(0);
}

bool CQMFoldersTree::HoldsFile(const QString& path) const {
  for (int i = 0; i < topLevelItemCount(); ++i)
    if (IsSameFile(topLevelItem(i)->text(0), path)) return true;
  return false;
}

QString CQMFoldersTree::OpenTargetRefusal(const QString& path) const {
  if (!HoldsFile(path)) return QString();
  return QStringLiteral("The PST file \"%1\" is open in the program. Please close it first, or choose another PST file.").arg(path);
}

QString CQMFoldersTree::GetFolderPath(HTREEITEM handle, QString& classPath) const {
  QTreeWidgetItem* item = Item(handle);
  if (!item) return QString();
  auto kindOf = [this](QTreeWidgetItem* it) {
    int image = 0, selected = 0;
    m_control.GetItemImage(Handle(it), image, selected);
    return image;
  };
  QString path = FolderNameForPath(item->text(0));
  QString classes = GetFolderItemClass(kindOf(item));
  for (QTreeWidgetItem* parent = item->parent(); parent && parent->parent() && parent->parent()->parent();
       parent = parent->parent()) {
    path = FolderNameForPath(parent->text(0)) + kFolderTag + path;
    classes = GetFolderItemClass(kindOf(parent)) + kFolderTag + classes;
  }
  classPath = classes;
  return path;
}

QString CQMFoldersTree::GetFolderDiskPath(HTREEITEM handle) const {
  QTreeWidgetItem* item = Item(handle);
  if (!item) return QString();
  auto level = [](const QString& name) { return CleanFileNameLevel(name, {.fallback = QStringLiteral("_")}); };
  if (!item->parent()) return level(QFileInfo(item->text(0)).fileName());
  QStringList levels{level(item->text(0))};
  for (QTreeWidgetItem* parent = item->parent(); parent && parent->parent(); parent = parent->parent())
    if (!parent->text(0).isEmpty()) levels.prepend(level(parent->text(0)));
  return levels.join(QLatin1Char('/'));
}

QString CQMFoldersTree::GetFolderItemClass(int folderKind) {
  QString itemClass;
  switch (folderKind) {
    case 1: itemClass = QStringLiteral("IPF.Appointment"); break;
    case 4: itemClass = QStringLiteral("IPF.Journal"); break;
    case 5: itemClass = QStringLiteral("IPF.StickyNote"); break;
    case 8: itemClass = QStringLiteral("IPF.TASK"); break;
    case 11: itemClass = QStringLiteral("IPF.CONTACT"); break;
    default: itemClass = QStringLiteral("IPF.NOTE"); break;
  }
  return itemClass.replace(QLatin1String("IPF."), QLatin1String("IPM."));
}

void CQMFoldersTree::DeleteRootItem(HTREEITEM handle) {
  QTreeWidgetItem* item = Item(handle);
  if (!item) return;  // never every PST at once
  while (item->parent()) item = item->parent();
  delete takeTopLevelItem(indexOfTopLevelItem(item));
}

void CQMFoldersTree::RefreshSelectedFolder() {
  QTreeWidgetItem* item = currentItem();
  if (!item) return;
  if (CBrowseFrame* frame = BrowseFrame()) frame->LoadFolderItems(Handle(item), item->text(0));
}

bool CQMFoldersTree::IsPlaceholder(const QTreeWidgetItem* item) const {
  return item && item->text(0).isEmpty();
}

void CQMFoldersTree::ExpandOnDemand(HTREEITEM handle) {
  QTreeWidgetItem* item = Item(handle);
  if (!item || item->childCount() == 0) return;
  if (!IsPlaceholder(item->child(0))) return;
  delete item->takeChild(0);
  // The engine is told the PST by its path, which is the top-level item's text whatever the
  // depth of the expanded item.
  if (CBrowseFrame* frame = BrowseFrame()) frame->ExpandFolder(handle, GetRootPath(handle));
}

void CQMFoldersTree::RunSaveItemsWizard(UINT command) {
  if (!GetSelectedFolder()) return;
  if (CBrowseFrame* frame = BrowseFrame()) frame->RunSaveWizard(false, SaveTypeOfCommand(command, ID_TREE_SAVE_MSG));
}

void CQMFoldersTree::RunSaveAttachmentsWizard() {
  if (!GetSelectedFolder()) return;
  if (CBrowseFrame* frame = BrowseFrame()) frame->RunSaveWizard(true, 0);
}

void CQMFoldersTree::RunTreeWizard(UINT command) {
  if (GetSelectedFolder()) LaunchTreeWizard(command);
}
void CQMFoldersTree::RunExportToPSTWizard() { RunTreeWizard(ID_TREE_EXPORT_PST); }
void CQMFoldersTree::RunExportAllToExchangeWizard() { RunTreeWizard(ID_TREE_EXPORT_ALL_EXCHANGE); }
void CQMFoldersTree::RunExportAllToOffice365Wizard() { RunTreeWizard(ID_TREE_EXPORT_ALL_OFFICE365); }
void CQMFoldersTree::RunExportToExchangeMailboxWizard() { RunTreeWizard(ID_TREE_EXCHANGE_MAILBOX); }
void CQMFoldersTree::RunExportToExchangePublicFolderWizard() { RunTreeWizard(ID_TREE_EXCHANGE_PUBLIC); }
void CQMFoldersTree::RunExportToExchangeArchiveWizard() { RunTreeWizard(ID_TREE_EXCHANGE_ARCHIVE); }
void CQMFoldersTree::RunExportToOffice365Wizard(int targetKind) {
  switch (targetKind) {
    case 4: RunTreeWizard(ID_TREE_OFFICE365_MAILBOX); break;
    case 5: RunTreeWizard(ID_TREE_OFFICE365_PUBLIC); break;
    case 6: RunTreeWizard(ID_TREE_OFFICE365_ARCHIVE); break;
    default: break;
  }
}
void CQMFoldersTree::RunSearchDialog() {
  // The frame opens the search dialog for the PST of the current item. The flag also ends a
  // frame that routes the command back here.
  if (m_bSearchDialogOpen || !GetSelectedFolder()) return;
  CBrowseFrame* frame = BrowseFrame();
  if (!frame) return;
  m_bSearchDialogOpen = 1;
  frame->OnFrameCommand(ID_TREE_SEARCH);
  m_bSearchDialogOpen = 0;
}

std::unique_ptr<QMenu> CQMFoldersTree::CreateContextMenu() {
  auto menu = std::make_unique<QMenu>(QStringLiteral("Tree Menu"), this);
  AddEntries(menu.get(), {{"Add PST Files", ID_ADD_PST_FILES, true},
                          {"Close PST Files", ID_CLOSE_PST_FILES, true},
                          {"Refresh", ID_TREE_REFRESH, true},
                          {nullptr, 0, false},
                          {"Search", ID_TREE_SEARCH, true},
                          {nullptr, 0, false},
                          {"Save all Files in Outlook PST", ID_TREE_EXPORT_PST, true}});
  QMenu* save = menu->addMenu(QStringLiteral("Save Items in MSG/EML etc."));
  AddEntries(save, {{"MSG", ID_TREE_SAVE_MSG, true},
                    {"EML", ID_TREE_SAVE_EML, true},
                    {"HTML", ID_TREE_SAVE_HTML, true},
                    {"RTF", ID_TREE_SAVE_RTF, true},
                    {"Cal", ID_TREE_SAVE_CAL, true},
                    {"VCal", ID_TREE_SAVE_VCAL, true},
                    {"VCard", ID_TREE_SAVE_VCARD, true}});
  AddEntries(menu.get(), {{"Save Attachment", ID_TREE_SAVE_ATTACHMENT, true},
                          {nullptr, 0, false},
                          {"Export all Files in On-Premises Exchange", ID_TREE_EXPORT_ALL_EXCHANGE, true},
                          {"Export all Files in Office365", ID_TREE_EXPORT_ALL_OFFICE365, true},
                          {nullptr, 0, false}});
  QMenu* exchange = menu->addMenu(QStringLiteral("Export Selected File in On-Premises Exchange"));
  AddEntries(exchange, {{"Mailbox", ID_TREE_EXCHANGE_MAILBOX, true},
                        {"Public Folder", ID_TREE_EXCHANGE_PUBLIC, true},
                        {"Archive Mailbox", ID_TREE_EXCHANGE_ARCHIVE, true}});
  QMenu* office = menu->addMenu(QStringLiteral("Export Selected File in Office365"));
  AddEntries(office, {{"Mailbox", ID_TREE_OFFICE365_MAILBOX, true},
                      {"Public Folder", ID_TREE_OFFICE365_PUBLIC, true},
                      {"Archive Mailbox", ID_TREE_OFFICE365_ARCHIVE, true}});

  const bool selected = currentItem() != nullptr;
  for (QMenu* m : {menu.get(), save, exchange, office}) {
    for (QAction* action : m->actions()) {
      if (action->isSeparator() || action->menu()) continue;
      const UINT command = action->data().toUInt();
      action->setEnabled(action->property("available").toBool() &&
                         (selected || command == ID_ADD_PST_FILES));
    }
  }
  return menu;
}

void CQMFoldersTree::ShowContextMenu(const QPoint& globalPos) {
  setFocus();
  std::unique_ptr<QMenu> menu = CreateContextMenu();
  QAction* chosen = menu->exec(globalPos);
  const UINT command = chosen ? chosen->data().toUInt() : 0;
  menu.reset();
  if (command) OnTreeCommand(command);
}

void CQMFoldersTree::OnTreeCommand(UINT command) {
  switch (command) {
    case ID_ADD_PST_FILES:
    case ID_CLOSE_PST_FILES:
      if (CBrowseFrame* frame = BrowseFrame()) frame->OnFrameCommand(command);
      break;
    case ID_TREE_REFRESH: RefreshSelectedFolder(); break;
    case ID_TREE_SEARCH: RunSearchDialog(); break;
    case ID_TREE_EXPORT_PST: RunExportToPSTWizard(); break;
    case ID_TREE_SAVE_MSG:
    case ID_TREE_SAVE_EML:
    case ID_TREE_SAVE_HTML:
    case ID_TREE_SAVE_RTF:
    case ID_TREE_SAVE_CAL:
    case ID_TREE_SAVE_VCAL:
    case ID_TREE_SAVE_VCARD: RunSaveItemsWizard(command); break;
    case ID_TREE_SAVE_ATTACHMENT: RunSaveAttachmentsWizard(); break;
    case ID_TREE_EXPORT_ALL_EXCHANGE: RunExportAllToExchangeWizard(); break;
    case ID_TREE_EXPORT_ALL_OFFICE365: RunExportAllToOffice365Wizard(); break;
    case ID_TREE_EXCHANGE_MAILBOX: RunExportToExchangeMailboxWizard(); break;
    case ID_TREE_EXCHANGE_PUBLIC: RunExportToExchangePublicFolderWizard(); break;
    case ID_TREE_EXCHANGE_ARCHIVE: RunExportToExchangeArchiveWizard(); break;
    case ID_TREE_OFFICE365_MAILBOX: RunExportToOffice365Wizard(4); break;
    case ID_TREE_OFFICE365_PUBLIC: RunExportToOffice365Wizard(5); break;
    case ID_TREE_OFFICE365_ARCHIVE: RunExportToOffice365Wizard(6); break;
    default: break;
  }
}

void CQMFoldersTree::contextMenuEvent(QContextMenuEvent* event) {
  ShowContextMenu(event->globalPos());
  event->accept();
}

CQMFolderView::CQMFolderView(const QString& caption, QWidget* parent)
    : QDockWidget(caption, parent) {
  setObjectName(QStringLiteral("FolderPane"));
  m_wndTree = new CQMFoldersTree(this);
  setWidget(m_wndTree);
}
