/*
 * Checks which ribbon commands the main frame enables for each state of the folder tree, item list
 * and preview pane, and that triggered commands reach their targets. Each test starts the app, and
 * the fixture keeps its frame, tree and list. Helpers fill the list's source model, select rows
 * and collect the enabled set by updating the command UI and asking the ribbon about each command.
 * Expected sets are unions of fixed groups: commands always enabled, looks with a menu text,
 * commands needing a tree selection and commands needing a list selection.
 */
#include "app/AppLooks.h"
#include "app/CommandIds.h"
#include "browse/preview/QMPreviewView.h"
#include "browse/ItemListModel.h"
#include "browse/QMFolderView.h"
#include "browse/QMItemView.h"
#include "browse/preview/QMPriviewAttach.h"
#include "engine/records/QMRecords.h"
#include "tests/app/AppFixture.h"

#include <QTabWidget>
#include <algorithm>
#include <set>

using namespace pelinor::test;

namespace {

using CommandSet = std::set<UINT>;

// Enabled in every state, even with no file open.
const CommandSet kAlways = {ID_STYLE_MENU, ID_ADD_PST_FILES, ID_APP_EXIT, ID_ABOUT, ID_HELP_FILE, ID_HOME_PAGE,
                            ID_LOAD_SNAPSHOT};
// Enabled once a file or folder is the tree's current item.
const CommandSet kTreeSelection = {ID_REFRESH_FOLDER,       ID_SAVE_ALL_ITEMS,          32897, 32898, 32899, 32900,
                                   32901, 32902, 32903,      ID_SAVE_ALL_ATTACHMENTS,    ID_EXPORT_ALL_TO_PST,
                                   ID_EXPORT_ALL_EXCHANGE,   ID_EXPORT_ALL_OFFICE365,    ID_EXPORT_EXCHANGE_MAILBOX,
                                   ID_EXPORT_EXCHANGE_PUBLIC, ID_EXPORT_EXCHANGE_ARCHIVE, ID_SEARCH,
                                   ID_EXPORT_O365_MAILBOX,   ID_EXPORT_O365_ARCHIVE};
// Enabled while at least one list row is selected, and kept as they were while the search dialog
// is open.
const CommandSet kListSelection = {ID_EXPORT_LIST_TO_PST, ID_LIST_OPEN, ID_LIST_SAVE_ATTACHMENTS, ID_LIST_SAVE_ITEMS,
                                   32913, 32914, 32915, 32916, 32917, 32918, 32919};

CommandSet Union(std::initializer_list<CommandSet> sets) {
  CommandSet all;
  for (const CommandSet& s : sets) all.insert(s.begin(), s.end());
  return all;
}

// Only looks with a menu text are expected among the enabled commands.
CommandSet LookCommands() {
  CommandSet looks;
  for (const AppLook& look : AppLooks())
    if (!look.menuText.isEmpty()) looks.insert(look.command);
  return looks;
}

// Adds rows to the model behind the list's proxy. The ASSERT returns only from this helper, so the
// calling test goes on with no rows added.
void AddRows(CQMItemList* list, int count) {
  auto* model = qobject_cast<CItemListModel*>(list->Proxy()->sourceModel());
  ASSERT_NE(model, nullptr);
  for (int i = 0; i < count; ++i) {
    ST_ITEM_ROW row;
    row.m_strFrom = QStringLiteral("sender %1").arg(i);
    model->AddRow(row);
  }
  model->Flush();
}

// Adds the row to the selection without clearing rows already selected.
void SelectRow(CQMItemList* list, int row) {
  list->selectionModel()->select(list->model()->index(row, 0),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

int SelectedRows(CQMItemList* list) {
  int selected = 0;
  // CountSelectedRows reports through its out parameter, which starts at 0.
  list->CountSelectedRows(selected);
  return selected;
}

CommandSet EnabledOnRibbon(CMainFrame* frame) {
  // Refreshes the command UI first, so enabled states match the current tree and list, then keeps
  // each ribbon command reported as enabled.
  frame->UpdateCommandUI();
  CommandSet enabled;
  for (UINT command : frame->Ribbon()->Commands())
    if (frame->Ribbon()->IsCommandEnabled(command)) enabled.insert(command);
  return enabled;
}

}  // namespace

class CommandRules : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearProgramSettings();
    run = std::make_unique<StartedApp>();
    ASSERT_TRUE(run->started);
    frame = run->frame;
    // The second test sets this flag again to check dialog-based disabling separately.
    frame->m_bDisableCommandsWithoutDialog = false;  // the rules themselves
    tree = frame->FoldersTree();
    list = frame->ItemList();
  }
  std::unique_ptr<StartedApp> run;
  CMainFrame* frame = nullptr;
  CQMFoldersTree* tree = nullptr;
  CQMItemList* list = nullptr;
};

TEST_F(CommandRules, RibbonFollowsTheStateOfTreeAndList) {
  const CommandSet base = Union({kAlways, LookCommands()});
  EXPECT_EQ(EnabledOnRibbon(frame), base) << "no PST open";

  // A PST whose folders were never expanded: only its placeholder child.
  auto* root = new QTreeWidgetItem(tree, {QStringLiteral("/data/a.pst")});
  new QTreeWidgetItem(root, {QString()});
  // With no current item, the tree-selection commands stay off.
  tree->setCurrentItem(nullptr);
  EXPECT_EQ(EnabledOnRibbon(frame), Union({base, {ID_CLOSE_PST_FILES, ID_SAVE_SNAPSHOTS}})) << "PST, no selection";

  tree->setCurrentItem(root);
  const CommandSet withTree = Union({base, {ID_CLOSE_PST_FILES, ID_SAVE_SNAPSHOTS}, kTreeSelection});
  EXPECT_EQ(EnabledOnRibbon(frame), withTree) << "folder selected, empty list";

  AddRows(list, 3);
  // Select All needs rows that are not all selected.
  EXPECT_EQ(EnabledOnRibbon(frame), Union({withTree, {ID_LIST_SELECT_ALL}})) << "rows, none selected";

  SelectRow(list, 1);
  EXPECT_EQ(EnabledOnRibbon(frame), Union({withTree, kListSelection, {ID_LIST_SELECT_ALL}})) << "one row selected";

  list->selectAll();
  // With every row selected, Select All turns off.
  EXPECT_EQ(EnabledOnRibbon(frame), Union({withTree, kListSelection})) << "every row selected";

  // While the search dialog runs, the list elements stay as they were.
  tree->m_bSearchDialogOpen = 1;
  list->clearSelection();
  EXPECT_EQ(EnabledOnRibbon(frame), Union({withTree, kListSelection})) << "search dialog open";
  tree->m_bSearchDialogOpen = 0;
  EXPECT_EQ(EnabledOnRibbon(frame), Union({withTree, {ID_LIST_SELECT_ALL}})) << "search dialog closed";
}

TEST_F(CommandRules, CommandsWithoutTheirDialogStayDisabledWhateverTheState) {
  frame->m_bDisableCommandsWithoutDialog = true;
  auto* root = new QTreeWidgetItem(tree, {QStringLiteral("/data/a.pst")});
  tree->setCurrentItem(root);
  AddRows(list, 2);
  SelectRow(list, 0);
  const CommandSet enabled = EnabledOnRibbon(frame);
  for (UINT command : Union({kTreeSelection, kListSelection})) {
    SCOPED_TRACE(command);
    // With the flag on, a tree or list command is enabled exactly when CommandHasDialog reports a
    // dialog for it.
    EXPECT_EQ(enabled.count(command) != 0, CMainFrame::CommandHasDialog(command));
  }
  // These five must still be enabled, so the loop above cannot pass with everything disabled.
  EXPECT_TRUE(enabled.count(ID_REFRESH_FOLDER));
  EXPECT_TRUE(enabled.count(ID_LIST_OPEN));
  EXPECT_TRUE(enabled.count(ID_SEARCH));
  EXPECT_TRUE(enabled.count(ID_EXPORT_ALL_TO_PST));
  EXPECT_TRUE(enabled.count(ID_EXPORT_LIST_TO_PST));
}

TEST_F(CommandRules, AttachmentCommandsNeedTheAttachmentTab) {
  CQMPreviewView* preview = frame->PreviewPane();
  CQMPriviewAttach* attachments = preview->AttachmentList();
  // A hand-built record: one attachment list holding two attachments, each with a name property.
  CQMMessageInfo record;
  record.m_pAttachments = new CQMAttachmentList;
  record.m_pAttachments->m_pList = new CQMAttachmentPtrList;
  for (int i = 0; i < 2; ++i) {
    auto* attachment = new CQMAttachmentInfo;
    attachment->m_pProps = new CQMPropertyBag;
    const QString name = QStringLiteral("file%1.pdf").arg(i);
    // The size argument is the byte length of the UTF-16 text, two bytes per character.
    attachment->m_pProps->AddTagged(0x3707, 0x001F, name.utf16(), std::uint32_t(name.size() * 2));
    record.m_pAttachments->m_pList->append(attachment);
  }
  preview->ShowItem(&record);
  ASSERT_EQ(attachments->GetRowCount(), 2);
  attachments->selectRow(0);

  struct Case {
    const char* name;
    bool tabs;
    // Index 3 is used as the attachment tab. With the default page shown instead of the tabs, all
    // three commands stay off.
    int tab;
    bool selectAll;
    bool open, selectAllEnabled;
  } cases[] = {
      {"default page", false, 3, false, false, false},
      {"body tab", true, 0, false, false, false},
      {"attachment tab, one of two selected", true, 3, false, true, true},
      {"attachment tab, all selected", true, 3, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.tabs) preview->ShowTabs(); else preview->ShowDefaultPage();
    preview->Tabs()->setCurrentIndex(c.tab);
    // The all-selected case follows the one-selected case, and Select All is then off because no
    // row is left to add.
    if (c.selectAll) attachments->SelectAllRows();
    // OnUpdateCommand returns a value only for commands the frame handles; for unknown ones it
    // returns nullopt.
    EXPECT_EQ(frame->OnUpdateCommand(ID_ATTACH_OPEN), std::optional<bool>(c.open));
    EXPECT_EQ(frame->OnUpdateCommand(ID_ATTACH_SAVE), std::optional<bool>(c.open));
    EXPECT_EQ(frame->OnUpdateCommand(ID_ATTACH_SELECT_ALL), std::optional<bool>(c.selectAllEnabled));
  }
  for (UINT command : {ID_ATTACH_OPEN, ID_ATTACH_SAVE, ID_ATTACH_SELECT_ALL})
    EXPECT_TRUE(CMainFrame::CommandHasDialog(command)) << command;

  // The context menu's Select All reaches the attachment grid through the frame.
  attachments->clearSelection();
  EXPECT_TRUE(frame->OnCommand(ID_ATTACH_SELECT_ALL));
  EXPECT_EQ(attachments->GetSelectedCount(), 2);
  // Emptying the preview empties the grid.
  preview->ShowItem(nullptr);
  EXPECT_TRUE(preview->IsDefaultPageShown());
  EXPECT_EQ(attachments->GetRowCount(), 0);
}

TEST_F(CommandRules, CommandsRouteToTheirTargets) {
  AddRows(list, 3);
  SelectRow(list, 0);
  // Updates the command UI first, so the Select All element is enabled when triggered.
  frame->UpdateCommandUI();
  ASSERT_TRUE(frame->Ribbon()->Trigger(ID_LIST_SELECT_ALL));
  EXPECT_EQ(SelectedRows(list), 3);
  EXPECT_FALSE(frame->Ribbon()->IsCommandEnabled(ID_LIST_SELECT_ALL));

  // Disabled elements issue nothing; unknown numbers are nobody's.
  EXPECT_FALSE(frame->Ribbon()->Trigger(ID_REFRESH_FOLDER));
  // A number no one handles is refused by OnCommand and gets no state from OnUpdateCommand.
  EXPECT_FALSE(frame->OnCommand(12345));
  EXPECT_EQ(frame->OnUpdateCommand(12345), std::nullopt);
}
