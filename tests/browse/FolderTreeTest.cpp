// The folder tree: path queries, lazy levels, root deletion, selection and its context menu.

#include "browse/BrowseCommands.h"
#include "browse/BrowseFrame.h"
#include "browse/FolderPathText.h"
#include "browse/QMFolderView.h"
#include "browse/TreeWizardLauncher.h"
#include "tests/support/ShownText.h"

#include <QMenu>
#include <map>
#include <set>
#include <QCoreApplication>
#include <QToolTip>
#include <gtest/gtest.h>

using pelinor::test::ToolTipAt;

namespace {

// Records what the tree asks of the frame; an expansion inserts two sub-folders.
class RecordingFrame : public CBrowseFrame {
 public:
  // The frame is registered for its lifetime, and the destructor restores the frame that was
  // registered before.
  RecordingFrame(CQMFoldersTree& tree) : m_tree(tree) { m_previous = SetBrowseFrame(this); }
  ~RecordingFrame() override { SetBrowseFrame(m_previous); }

  // Stands in for a real load by inserting two children with image 10, so the tree sees a filled
  // level.
  void ExpandFolder(HTREEITEM item, const QString& pstPath) override {
    expandPaths << pstPath;
    m_tree.Control().InsertItem("Loaded A", 10, 10, item);
    m_tree.Control().InsertItem("Loaded B", 10, 10, item);
  }
  void LoadFolderItems(HTREEITEM item, const QString& text) override {
    listed.push_back(item);
    listedTexts << text;
  }
  void OpenListItem(const ST_ITEM_ROW*) override {}
  void OnFrameCommand(UINT command) override { commands.push_back(command); }
  void RunSaveWizard(bool attachments, int saveType) override { wizards.push_back({attachments, saveType}); }

  QStringList expandPaths;
  std::vector<HTREEITEM> listed;
  QStringList listedTexts;
  std::vector<UINT> commands;
  std::vector<std::pair<bool, int>> wizards;

 private:
  CQMFoldersTree& m_tree;
  CBrowseFrame* m_previous;
};

// The tree is built as pst, then store root, then Inbox, then Projects, with Calendar and a tagged
// folder below the store. Each image index is the folder kind that GetFolderItemClass maps: 3
// gives IPM.NOTE, 1 gives IPM.Appointment and 8 gives IPM.TASK.
struct SampleTree {
  CQMFoldersTree tree;
  HTREEITEM pst, store, inbox, sub, calendar, tagged;
  SampleTree() {
    TreeControl& c = tree.Control();
    pst = c.InsertItem("/data/mail.pst", 0, 0);
    store = c.InsertItem("Top of Personal Folders", 12, 12, pst);
    inbox = c.InsertItem("Inbox", 3, 3, store);
    sub = c.InsertItem("Projects", 3, 3, inbox);
    calendar = c.InsertItem("Calendar", 1, 1, store);
    // The folder name holds the literal separator text, to check that it is escaped instead of
    // splitting the path.
    tagged = c.InsertItem("A<<QvFolderTag>>B", 8, 8, calendar);
  }
};

// Paths join the folder names below the store root with kFolderTag, and classes join each level's
// item class the same way. For example, sub gives "Inbox"+tag+"Projects" and
// "IPM.NOTE"+tag+"IPM.NOTE". The pst and store items give their own text. Every item's root path
// is its PST's text.
TEST(FolderTreeTest, PathQueriesJoinNamesBelowTheStoreRoot) {
  SampleTree t;
  const QString tag = kFolderTag;
  struct Case {
    HTREEITEM item;
    QString path, classes;
  } cases[] = {
      {t.pst, "/data/mail.pst", "IPM.NOTE"},
      {t.store, "Top of Personal Folders", "IPM.NOTE"},
      {t.inbox, "Inbox", "IPM.NOTE"},
      {t.sub, "Inbox" + tag + "Projects", "IPM.NOTE" + tag + "IPM.NOTE"},
      {t.calendar, "Calendar", "IPM.Appointment"},
      // A tag inside a folder name cannot make an extra level.
      {t.tagged, "Calendar" + tag + "A(QvFolderTag)B", "IPM.Appointment" + tag + "IPM.TASK"},
  };
  for (const Case& c : cases) {
    QString classes = "untouched";
    EXPECT_EQ(t.tree.GetFolderPath(c.item, classes), c.path);
    EXPECT_EQ(classes, c.classes) << c.path.toStdString();
    EXPECT_EQ(t.tree.GetRootPath(c.item), "/data/mail.pst");
  }
  // A null item gives an empty path and leaves the classes argument untouched.
  QString classes = "untouched";
  EXPECT_EQ(t.tree.GetFolderPath(nullptr, classes), "");
  EXPECT_EQ(classes, "untouched");

  // Null asks about the selection; nothing selected gives an empty path.
  EXPECT_EQ(t.tree.GetRootPath(nullptr), "");
  EXPECT_EQ(t.tree.GetSelectedFolder(), nullptr);
  t.tree.Control().SelectItem(t.sub);
  EXPECT_EQ(t.tree.GetSelectedFolder(), t.sub);
  EXPECT_EQ(t.tree.GetRootPath(nullptr), "/data/mail.pst");
}

// Each level is cleaned on its own. "../a/b:c" loses its dots, slashes and colon to become "abc",
// and ".." becomes "_". The store root stays in the disk path, while the PST item gives only its
// file name.
TEST(FolderTreeTest, DiskPathsAreCleanedPerLevel) {
  SampleTree t;
  const HTREEITEM odd = t.tree.Control().InsertItem("../a/b:c", 10, 10, t.sub);
  const HTREEITEM dots = t.tree.Control().InsertItem("..", 10, 10, odd);
  EXPECT_EQ(t.tree.GetFolderDiskPath(dots), "Top of Personal Folders/Inbox/Projects/abc/_");
  EXPECT_EQ(t.tree.GetFolderDiskPath(t.store), "Top of Personal Folders");
  EXPECT_EQ(t.tree.GetFolderDiskPath(t.pst), "mail.pst");
  EXPECT_EQ(t.tree.GetFolderDiskPath(nullptr), "");

  const QString tag = kFolderTag;
  EXPECT_EQ(FolderPathToDiskPath("Inbox" + tag + "a/b:c" + tag + ".."), "Inbox/abc/_");
  EXPECT_EQ(FolderPathToDiskPath(""), "");
}

// Kinds missing from the table, such as 0, 3, 15, 16 and -1, fall back to IPM.NOTE.
TEST(FolderTreeTest, DefaultItemClassByFolderKind) {
  const std::pair<int, const char*> cases[] = {
      {0, "IPM.NOTE"},       {1, "IPM.Appointment"}, {3, "IPM.NOTE"},   {4, "IPM.Journal"},
      {5, "IPM.StickyNote"}, {8, "IPM.TASK"},        {11, "IPM.CONTACT"}, {15, "IPM.NOTE"},
      {16, "IPM.NOTE"},      {-1, "IPM.NOTE"}};
  for (const auto& [kind, expected] : cases)
    EXPECT_EQ(CQMFoldersTree::GetFolderItemClass(kind), expected) << kind;
}

// Deleting by a nested item removes only the top-level PST that holds it; a null item removes
// nothing.
TEST(FolderTreeTest, DeleteRootItemRemovesOnlyTheHoldingPst) {
  SampleTree t;
  const HTREEITEM other = t.tree.Control().InsertItem("/data/other.pst", 0, 0);
  t.tree.Control().InsertItem("Top", 12, 12, other);

  t.tree.DeleteRootItem(nullptr);  // never every PST
  EXPECT_EQ(t.tree.topLevelItemCount(), 2);

  t.tree.DeleteRootItem(t.sub);
  ASSERT_EQ(t.tree.topLevelItemCount(), 1);
  EXPECT_EQ(t.tree.topLevelItem(0)->text(0), "/data/other.pst");
}

// The second file's placeholder sits below its store folder, to show that the path passed on is
// the PST's path and not the folder's.
TEST(FolderTreeTest, PlaceholderLoadsOnceWithTheRootPath) {
  CQMFoldersTree tree;
  RecordingFrame frame(tree);
  TreeControl& c = tree.Control();
  const HTREEITEM pst = c.InsertItem("/data/mail.pst", 0, 0);
  c.InsertItem("", CQMFoldersTree::kPlaceholderImage, CQMFoldersTree::kPlaceholderImage, pst);
  const HTREEITEM store = c.InsertItem("Top", 12, 12, c.InsertItem("/data/second.pst", 0, 0));
  c.InsertItem("", CQMFoldersTree::kPlaceholderImage, CQMFoldersTree::kPlaceholderImage, store);

  tree.expandItem(CQMFoldersTree::Item(pst));
  ASSERT_EQ(frame.expandPaths, QStringList{"/data/mail.pst"});
  EXPECT_EQ(c.GetItemText(c.GetChildItem(pst)), "Loaded A");
  // The placeholder plus the two loaded children would make three; two means the placeholder was
  // removed.
  EXPECT_EQ(tree.Item(pst)->childCount(), 2);

  // Collapsing, expanding again and double-clicking a loaded level ask nothing more.
  tree.collapseItem(CQMFoldersTree::Item(pst));
  tree.expandItem(CQMFoldersTree::Item(pst));
  c.SelectItem(pst);
  emit tree.itemDoubleClicked(CQMFoldersTree::Item(pst), 0);
  EXPECT_EQ(frame.expandPaths.size(), 1);

  // A placeholder below a folder names the folder's PST, not the folder.
  tree.ExpandOnDemand(store);
  EXPECT_EQ(frame.expandPaths.last(), "/data/second.pst");
  // A null item asks the frame for nothing.
  tree.ExpandOnDemand(nullptr);
  EXPECT_EQ(frame.expandPaths.size(), 2);
}

// Selecting a folder calls LoadFolderItems with the item and its text; refresh repeats that call
// for the current selection.
TEST(FolderTreeTest, SelectionListsTheFolderAndRefreshRepeatsIt) {
  SampleTree t;
  RecordingFrame frame(t.tree);
  t.tree.RefreshSelectedFolder();  // nothing selected
  EXPECT_TRUE(frame.listed.empty());
  t.tree.Control().SelectItem(t.inbox);
  ASSERT_EQ(frame.listed.size(), 1u);
  EXPECT_EQ(frame.listed[0], t.inbox);
  EXPECT_EQ(frame.listedTexts[0], "Inbox");
  t.tree.OnTreeCommand(ID_TREE_REFRESH);
  EXPECT_EQ(frame.listed.size(), 2u);
}

// Flattens submenus into one map keyed by the command id stored in each action's data. Separators
// are skipped, and an id that appears twice keeps the state of the last one seen.
std::map<UINT, bool> MenuStates(QMenu* menu) {
  std::map<UINT, bool> states;
  for (QAction* action : menu->actions()) {
    if (action->menu()) {
      for (auto [id, enabled] : MenuStates(action->menu())) states[id] = enabled;
    } else if (!action->isSeparator()) {
      states[action->data().toUInt()] = action->isEnabled();
    }
  }
  return states;
}

TEST(FolderTreeTest, ContextMenuEnablesFromTheSelection) {
  SampleTree t;
  RecordingFrame frame(t.tree);
  auto states = MenuStates(t.tree.CreateContextMenu().get());
  // With nothing selected the menu holds 21 commands, and only Add PST Files is enabled.
  EXPECT_EQ(states.size(), 21u);
  for (auto [id, enabled] : states) EXPECT_EQ(enabled, id == ID_ADD_PST_FILES) << id;

  t.tree.Control().SelectItem(t.inbox);
  states = MenuStates(t.tree.CreateContextMenu().get());
  // Every wizard of the menu is part of the program, and the search.
  const std::set<UINT> enabled = {ID_ADD_PST_FILES,          ID_CLOSE_PST_FILES,        ID_TREE_REFRESH,
                                  ID_TREE_SEARCH,            ID_TREE_EXPORT_PST,        ID_TREE_SAVE_MSG,
                                  ID_TREE_SAVE_EML,          ID_TREE_SAVE_HTML,         ID_TREE_SAVE_RTF,
                                  ID_TREE_SAVE_CAL,          ID_TREE_SAVE_VCAL,         ID_TREE_SAVE_VCARD,
                                  ID_TREE_SAVE_ATTACHMENT,   ID_TREE_EXCHANGE_MAILBOX,  ID_TREE_EXCHANGE_PUBLIC,
                                  ID_TREE_EXCHANGE_ARCHIVE,  ID_TREE_OFFICE365_MAILBOX, ID_TREE_OFFICE365_PUBLIC,
                                  ID_TREE_OFFICE365_ARCHIVE, ID_TREE_EXPORT_ALL_EXCHANGE, ID_TREE_EXPORT_ALL_OFFICE365};
  // The enabled set lists 21 ids, the same count the menu had with nothing selected.
  for (auto [id, on] : states) EXPECT_EQ(on, enabled.count(id) == 1) << id;

  // Each export command runs the wizard the frame installed for it.
  const std::vector<UINT> exports = {ID_TREE_EXCHANGE_MAILBOX,    ID_TREE_EXCHANGE_PUBLIC,    ID_TREE_EXCHANGE_ARCHIVE,
                                     ID_TREE_OFFICE365_MAILBOX,   ID_TREE_OFFICE365_PUBLIC,   ID_TREE_OFFICE365_ARCHIVE,
                                     ID_TREE_EXPORT_ALL_EXCHANGE, ID_TREE_EXPORT_ALL_OFFICE365};
  std::vector<UINT> launched;
  for (UINT command : exports) SetTreeWizardLauncher(command, [&launched, command] { launched.push_back(command); });
  for (UINT command : exports) t.tree.OnTreeCommand(command);
  // Installing an empty function removes each launcher again, so later tests start without them.
  for (UINT command : exports) SetTreeWizardLauncher(command, {});
  EXPECT_EQ(launched, exports);

  t.tree.OnTreeCommand(ID_ADD_PST_FILES);
  t.tree.OnTreeCommand(ID_CLOSE_PST_FILES);
  t.tree.OnTreeCommand(ID_TREE_SEARCH);
  // Add, close and search are not handled by the tree; they go to the frame's OnFrameCommand in
  // order.
  EXPECT_EQ(frame.commands, (std::vector<UINT>{ID_ADD_PST_FILES, ID_CLOSE_PST_FILES, ID_TREE_SEARCH}));
  t.tree.OnTreeCommand(ID_TREE_SAVE_HTML);
  t.tree.OnTreeCommand(ID_TREE_SAVE_ATTACHMENT);
  t.tree.RunSaveItemsWizard(32868);  // the ribbon's "MSG/EML etc." button
  // HTML saving presets type 7 without attachments, and attachment saving passes true with type 0.
  // The ribbon's button also passes type 0, without attachments.
  EXPECT_EQ(frame.wizards, (std::vector<std::pair<bool, int>>{{false, 7}, {true, 0}, {false, 0}}));
  // The export runs the wizard the frame installed, with a folder selected only.
  int wizards = 0;
  SetTreeWizardLauncher(ID_TREE_EXPORT_PST, [&] { ++wizards; });
  t.tree.OnTreeCommand(ID_TREE_EXPORT_PST);
  t.tree.setCurrentItem(nullptr);
  t.tree.RunExportToPSTWizard();
  SetTreeWizardLauncher(ID_TREE_EXPORT_PST, {});
  // After the selection is cleared, RunExportToPSTWizard launches nothing, so only the command run
  // with a folder selected is counted.
  EXPECT_EQ(wizards, 1);
}

TEST(FolderTreeTest, SaveCommandsPresetTheirSaveType) {
  const std::pair<UINT, int> cases[] = {
      {ID_TREE_SAVE_MSG, 1}, {ID_TREE_SAVE_EML, 2}, {ID_TREE_SAVE_HTML, 7}, {ID_TREE_SAVE_RTF, 3},
      {ID_TREE_SAVE_CAL, 4}, {ID_TREE_SAVE_VCAL, 5}, {ID_TREE_SAVE_VCARD, 6}, {0, 0}, {32904, 0}};
  // The save type is found relative to the base command given as the second argument, so list
  // commands map the same way with the list's base. Commands outside the range, such as 0 and
  // 32904, give type 0.
  for (auto [command, type] : cases) EXPECT_EQ(SaveTypeOfCommand(command, ID_TREE_SAVE_MSG), type) << command;
  EXPECT_EQ(SaveTypeOfCommand(ID_LIST_SAVE_HTML, ID_LIST_SAVE_MSG), 7);
}

TEST(FolderTreeTest, NamesCutShortShowInFullAsPlainTooltips) {
  CQMFoldersTree tree;
  // The narrow 140-pixel width makes the long name get cut off while "Inbox" still fits.
  tree.resize(140, 200);
  tree.show();
  const QString longName = QStringLiteral("Quarterly <b>reports</b> and correspondence with suppliers 2019");
  const HTREEITEM pst = tree.Control().InsertItem("/data/mail.pst", 0, 0);
  const HTREEITEM shortItem = tree.Control().InsertItem("Inbox", 3, 3, pst);
  const HTREEITEM longItem = tree.Control().InsertItem(longName, 10, 10, pst);
  tree.expandAll();
  // Processing events lets the shown tree lay out its items before the tooltip is asked for.
  QCoreApplication::processEvents();

  EXPECT_TRUE(ToolTipAt(tree, tree.indexFromItem(CQMFoldersTree::Item(shortItem))).isEmpty());
  const QString tip = ToolTipAt(tree, tree.indexFromItem(CQMFoldersTree::Item(longItem)));
  // The tip holds the HTML-escaped name, so the <b> tags show up as text and not as bold.
  EXPECT_TRUE(tip.contains(longName.toHtmlEscaped())) << tip.toStdString();
  QToolTip::hideText();
}

}  // namespace
