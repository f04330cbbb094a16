/*
 * Tests the main window of a started program: the questions asked on close, where the ribbon,
 * caption bar and dock panes sit, what survives a restart, the ribbon's contents, the help command
 * and how quickly the window answers with a huge selection. Each fixture or test starts its own
 * StartedApp and uses TestUiHooks to queue answers to message boxes and shell opens, and to record
 * what was shown. Answers are consumed in the order they are queued, so each test queues them in
 * the order the frame asks. A TearDown that queues answers before the app is destroyed lets any
 * question raised then be answered.
 */
#include "app/CommandIds.h"
#include "browse/preview/QMPreviewView.h"
#include "browse/QMFolderView.h"
#include "browse/ItemListModel.h"
#include "browse/ItemRow.h"
#include "browse/ListSaveLauncher.h"
#include "browse/QMItemView.h"
#include "platform/Folders.h"
#include "platform/ribbon/CaptionBar.h"
#include "tests/app/AppFixture.h"
#include "tests/support/WaitFor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QDockWidget>
#include <QFile>
#include <QMenu>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

using namespace pelinor::test;

namespace {

const QString kCloseQuestion = QStringLiteral("Are you sure, you want to close the application?");
const QString kSnapshotQuestion = QStringLiteral("Would you like to save recovery snapshot?");

// Keeps, in the order shown, only the close and snapshot questions among the recorded message
// boxes, so other boxes never change the comparisons.
QStringList Questions() {
  QStringList texts;
  for (const auto& box : TestUiHooks().MessageBoxes())
    if (box.text == kCloseQuestion || box.text == kSnapshotQuestion) texts << box.text;
  return texts;
}

// The tree owns the new items. The cases below use one child with empty text for a file never
// expanded, and a named child for one that was.
QTreeWidgetItem* AddRoot(CQMFoldersTree* tree, const QString& path, const QStringList& children) {
  auto* root = new QTreeWidgetItem(tree, {path});
  for (const QString& child : children) new QTreeWidgetItem(root, {child});
  return root;
}

}  // namespace

// SetUp installs a saveSnapshots handler that only counts calls in saves, so the tests see
// snapshot saves without anything being written.
class MainFrameClose : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearProgramSettings();
    CMainFrame::SourceHandlers handlers;
    handlers.saveSnapshots = [this](CMainFrame&) { ++saves; };
    CMainFrame::SetSourceHandlers(handlers);
    run = std::make_unique<StartedApp>();
    ASSERT_TRUE(run->started);
    // Lets startup events run first; Reset then drops what startup recorded, so Questions sees
    // only the test's own boxes.
    QCoreApplication::processEvents();
    TestUiHooks().Reset();
  }
  void TearDown() override {
    // Yes to the close question, then no to a snapshot question should one come, so destroying the
    // app is not held up.
    TestUiHooks().QueueMessageBoxAnswer(IDYES);
    TestUiHooks().QueueMessageBoxAnswer(IDNO);
    run.reset();
    // The handler captures this, so it is cleared before the fixture goes away.
    CMainFrame::SetSourceHandlers({});
  }
  std::unique_ptr<StartedApp> run;
  int saves = 0;
};

TEST_F(MainFrameClose, AsksOnceWithNoPSTOpenAndNoKeepsTheWindow) {
  QPointer<CMainFrame> frame = run->frame;
  TestUiHooks().QueueMessageBoxAnswer(IDNO);
  EXPECT_FALSE(frame->close());
  EXPECT_TRUE(frame->isVisible());
  // No PST roots are in the tree, so only the close question comes, never the snapshot one.
  ASSERT_EQ(Questions(), QStringList{kCloseQuestion});
  EXPECT_EQ(TestUiHooks().MessageBoxes().back().caption, QStringLiteral("Confirmation"));
  EXPECT_EQ(TestUiHooks().MessageBoxes().back().type & MB_TYPEMASK, MB_YESNO);

  // Exit takes the same path as the close box.
  TestUiHooks().Reset();
  TestUiHooks().QueueMessageBoxAnswer(IDYES);
  ASSERT_TRUE(frame->Ribbon()->Trigger(ID_APP_EXIT));
  EXPECT_EQ(Questions(), QStringList{kCloseQuestion});
  EXPECT_EQ(saves, 0);
  // frame is a QPointer and becomes null if the window is deleted; either a null pointer or a
  // hidden window passes, within 5000 ms.
  ASSERT_EVENTUALLY(!frame || !frame->isVisible(), 5000);
}

TEST_F(MainFrameClose, SnapshotOfferDependsOnExpandedPSTs) {
  // Case 3 traced: roots {""} and {"Inbox"}; the second has a named child, so the snapshot
  // question comes, IDYES answers it and saves reaches 1.
  struct Case {
    const char* name;
    QList<QStringList> roots;  // children of each top-level item
    int snapshotAnswer;        // 0: the question must not come
    int expectedSaves;
  } cases[] = {
      {"never expanded", {{QString()}, {QString()}}, 0, 0},
      {"expanded, answer no", {{QStringLiteral("Top of Personal Folders")}}, IDNO, 0},
      {"second expanded, answer yes", {{QString()}, {QStringLiteral("Inbox")}}, IDYES, 1},
  };
  ASSERT_NE(run->frame->Engine(), nullptr) << "the frame has no engine loader";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestUiHooks().Reset();
    saves = 0;
    CQMFoldersTree* tree = run->frame->FoldersTree();
    tree->clear();
    int n = 0;
    // n is incremented before use, so the roots are /data/file1.pst, /data/file2.pst and so on.
    for (const QStringList& children : c.roots) AddRoot(tree, QStringLiteral("/data/file%1.pst").arg(++n), children);
    // The close question's yes goes first, because the snapshot question can only follow it.
    TestUiHooks().QueueMessageBoxAnswer(IDYES);
    if (c.snapshotAnswer) TestUiHooks().QueueMessageBoxAnswer(c.snapshotAnswer);
    // OnClose is called directly rather than close(), and the loop goes on with the same frame
    // after each case.
    EXPECT_TRUE(run->frame->OnClose());
    QStringList expected{kCloseQuestion};
    if (c.snapshotAnswer) expected << kSnapshotQuestion;
    EXPECT_EQ(Questions(), expected);
    EXPECT_EQ(saves, c.expectedSaves);
  }
  // Leaves no roots, so the close in TearDown finds nothing to offer a snapshot for.
  run->frame->FoldersTree()->clear();
}

class MainFrameLayout : public ::testing::Test {
 protected:
  void SetUp() override { ClearProgramSettings(); }
  void TearDown() override { TestUiHooks().QueueMessageBoxAnswer(IDYES); }
};

TEST_F(MainFrameLayout, RibbonPanesAndCaptionBarAreWhereTheyBelongAndAScreenshotIsSaved) {
  StartedApp run;
  ASSERT_TRUE(run.started);
  CMainFrame* frame = run.frame;
  frame->resize(1366, 820);
  // Waits until startup has shown the default preview page and set the title, so the geometry
  // below is the final one.
  ASSERT_EVENTUALLY(frame->PreviewPane()->IsDefaultPageShown() &&
                               frame->windowTitle() == QStringLiteral("Tarvox Pelinor"),
                           5000);
  QCoreApplication::processEvents();

  // The caption bar shows the item list's caption, left-aligned, above the list.
  EXPECT_EQ(frame->Caption()->Text(), QStringLiteral("Item List"));
  EXPECT_EQ(frame->Caption()->TextAlignment(), Qt::AlignLeft);
  // Caption and list are mapped into frame coordinates so they compare with the dock and ribbon
  // geometries.
  const QRect caption(frame->Caption()->mapTo(frame, QPoint(0, 0)), frame->Caption()->size());
  const QRect list(frame->ItemView()->mapTo(frame, QPoint(0, 0)), frame->ItemView()->size());
  const QRect folders = frame->FolderPane()->geometry();
  const QRect preview = frame->PreviewPane()->geometry();
  const QRect ribbon = frame->Ribbon()->geometry();
  EXPECT_EQ(frame->FolderPane()->windowTitle(), QStringLiteral("Folder List"));
  EXPECT_EQ(frame->PreviewPane()->windowTitle(), QStringLiteral("Item Preview"));
  EXPECT_EQ(frame->dockWidgetArea(frame->FolderPane()), Qt::LeftDockWidgetArea);
  EXPECT_EQ(frame->dockWidgetArea(frame->PreviewPane()), Qt::BottomDockWidgetArea);
  EXPECT_EQ(frame->PreviewPane()->allowedAreas(), Qt::AllDockWidgetAreas);
  EXPECT_FALSE(frame->FolderPane()->features() & QDockWidget::DockWidgetClosable);
  EXPECT_FALSE(frame->PreviewPane()->features() & QDockWidget::DockWidgetClosable);
  // 12 pixels of slack around the 200 and 300 pixel pane sizes.
  EXPECT_NEAR(folders.width(), 200, 12);
  EXPECT_NEAR(preview.height(), 300, 12);
  // Top to bottom: ribbon, then folders; left to right: folders, then caption; then caption over
  // list over preview.
  EXPECT_LE(ribbon.bottom(), folders.top());
  EXPECT_LE(folders.right(), caption.left());
  EXPECT_LE(caption.bottom(), list.top());
  EXPECT_LE(list.bottom(), preview.top());
  EXPECT_GE(preview.left(), folders.right());
  EXPECT_TRUE(frame->StatusBar()->isVisible());

  // Clears any passing status text so it is not in the screenshot.
  frame->StatusBar()->clearMessage();
  const QImage shot = frame->grab().toImage();
  ASSERT_FALSE(shot.isNull());
  // The artifacts folder sits next to the program folder and is created when it is missing.
  const QString artifacts = QDir(ProgramFolder() + QStringLiteral("/../artifacts")).absolutePath();
  ASSERT_TRUE(QDir().mkpath(artifacts));
  EXPECT_TRUE(shot.save(artifacts + QStringLiteral("/main-window.png")));
}

TEST_F(MainFrameLayout, SizePositionAndPaneLayoutSurviveARestart) {
  QSize size(1000, 700);
  int folderWidth = 0;
  int previewHeight = 0;
  {
    StartedApp run;
    ASSERT_TRUE(run.started);
    CMainFrame* frame = run.frame;
    frame->resize(size);
    QCoreApplication::processEvents();
    // Dock sizes are set only after the new window size has been laid out.
    frame->resizeDocks({frame->FolderPane()}, {330}, Qt::Horizontal);
    frame->resizeDocks({frame->PreviewPane()}, {210}, Qt::Vertical);
    QCoreApplication::processEvents();
    folderWidth = frame->FolderPane()->width();
    previewHeight = frame->PreviewPane()->height();
    // Checks that the dock resize took before the values are carried into the restart.
    ASSERT_NEAR(folderWidth, 330, 12);
    // Answers the close question so the window closes before the scope ends.
    TestUiHooks().QueueMessageBoxAnswer(IDYES);
    frame->close();
  }
  StartedApp again;
  ASSERT_TRUE(again.started);
  CMainFrame* frame = again.frame;
  // The restarted window may take up to 5 s to reach its restored size.
  ASSERT_EVENTUALLY_EQ(frame->size(), size, 5000);
  QCoreApplication::processEvents();
  // Compares with the measured sizes, not the requested 330 and 210, within 4 pixels.
  EXPECT_NEAR(frame->FolderPane()->width(), folderWidth, 4);
  EXPECT_NEAR(frame->PreviewPane()->height(), previewHeight, 4);
}

TEST_F(MainFrameLayout, At1024PixelsEveryRibbonLabelIsWholeAndTheDateColumnShows) {
  StartedApp run;
  ASSERT_TRUE(run.started);
  CMainFrame* frame = run.frame;
  frame->resize(1024, 700);
  QCoreApplication::processEvents();
  EXPECT_EQ(frame->width(), 1024) << "nothing forces the window wider";
  int collapsed = 0;
  for (QToolButton* button : frame->Ribbon()->findChildren<QToolButton*>()) {
    // Hidden and text-less buttons are skipped; a visible label is whole when the button is at
    // least its size-hint wide.
    if (!button->isVisible() || button->text().isEmpty()) continue;
    EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
  }
  for (RibbonCategory* category : frame->Ribbon()->Categories())
    for (RibbonPanel* panel : category->Panels()) collapsed += panel->IsCollapsed() ? 1 : 0;
  // At 1024 pixels at least one panel must collapse for the labels to fit.
  EXPECT_GT(collapsed, 0);
  CQMItemList* list = frame->ItemList();
  // The date column's right edge, its viewport position plus its width, must lie inside the
  // viewport.
  const int dateRight = list->columnViewportPosition(ST_ITEM_ROW::kDateTime) + list->columnWidth(ST_ITEM_ROW::kDateTime);
  EXPECT_LE(dateRight, list->viewport()->width());

  // Wide enough, nothing is collapsed.
  frame->resize(1900, 900);
  QCoreApplication::processEvents();
  for (RibbonCategory* category : frame->Ribbon()->Categories())
    for (RibbonPanel* panel : category->Panels()) EXPECT_FALSE(panel->IsCollapsed()) << panel->Name().toStdString();
}

TEST_F(MainFrameLayout, RibbonHoldsEveryPanelAndElementInOrder) {
  StartedApp run;
  ASSERT_TRUE(run.started);
  RibbonBar* ribbon = run.frame->Ribbon();
  // All panels live in one category.
  ASSERT_EQ(ribbon->Categories().size(), 1);
  RibbonCategory* category = ribbon->Categories().first();
  EXPECT_EQ(category->Name(), QStringLiteral("Pelinor"));

  struct Element {
    QString text;
    UINT command;
    QList<UINT> subCommands;
  };
  // Sub-command lists of the two split Save buttons.
  const QList<UINT> saveAll = {32897, 32898, 32899, 32900, 32901, 32902, 32903};
  const QList<UINT> saveList = {32913, 32914, 32915, 32916, 32917, 32918, 32919};
  // Panels in ribbon order, each with its buttons in order as text, command and sub-commands.
  const QList<QPair<QString, QList<Element>>> expected = {
      {"Actions", {{"Add PST Files", 32863, {}}, {"Close PST Files", 32864, {}}, {"Refresh", 32870, {}}}},
      {"Save All File Items",
       {{"Outlook PST", 32871, {}}, {"MSG/EML etc.", 32868, saveAll}, {"All Attachments", 32869, {}}}},
      {"Export All File Items",
       {{"On-Premises Exchange Mailboxes", 32942, {}}, {"Office 365 Mailboxes", 32943, {}}}},
      {"Export Selected File Items",
       {{"On-Premises Exchange", 32889, {32889, 32890, 32891}}, {"Office 365", 32937, {32937, 32939}}}},
      {"Tools", {{"Search", 32920, {}}}},
      {"List Item Actions",
       {{"Export in PST", 32924, {}}, {"Save Items", 32861, saveList}, {"Open", 32856, {}},
        {"Save Attachments", 32862, {}}, {"Select All", 32860, {}}}},
      {"Recovery Snapshots", {{"Save", 32940, {}}, {"Load", 32941, {}}}},
      {"Exit", {{"Exit", 57665, {}}}},
  };
  ASSERT_EQ(category->Panels().size(), expected.size());
  for (int p = 0; p < expected.size(); ++p) {
    const RibbonPanel* panel = category->Panels()[p];
    SCOPED_TRACE(panel->Name().toStdString());
    EXPECT_EQ(panel->Name(), expected[p].first);
    ASSERT_EQ(panel->Buttons().size(), expected[p].second.size());
    for (int e = 0; e < panel->Buttons().size(); ++e) {
      const RibbonButton* button = panel->Buttons()[e];
      const Element& want = expected[p].second[e];
      EXPECT_EQ(button->Action()->text(), want.text);
      EXPECT_EQ(button->Command(), want.command);
      QList<UINT> subs;
      // Each sub-item carries its command in the "ribbonCommand" property.
      for (QAction* sub : button->SubItems()) subs << sub->property("ribbonCommand").toUInt();
      EXPECT_EQ(subs, want.subCommands);
      // A button is split exactly when it has sub-commands.
      EXPECT_EQ(button->IsSplit(), !want.subCommands.isEmpty());
    }
  }

  QStringList mainMenu;
  for (QAction* action : ribbon->MainMenu()->actions())
    mainMenu << (action->isSeparator() ? QStringLiteral("-") : action->text());
  EXPECT_EQ(mainMenu, (QStringList{"Add PST Files", "Close PST Files", "-", "Exit", "-", "Save Snapin", "Load Snapin"}));
  EXPECT_EQ(ribbon->ApplicationButton()->toolTip(), QStringLiteral("Main Button"));

  QStringList looks;
  for (QAction* action : run.frame->StyleMenu()->actions()) looks << action->text();
  // Fifteen styles; the first, eighth and last are checked by their texts.
  EXPECT_EQ(looks.size(), 15);
  EXPECT_EQ(looks.first(), QStringLiteral("Office 2007 &Blue Theme"));
  EXPECT_EQ(looks[7], QStringLiteral("Windows &7/8/10 Theme"));
  EXPECT_EQ(looks.last(), QStringLiteral("Office 2016 &Blac&k Gray Theme"));
  // Each side command has exactly one action.
  for (UINT side : {ID_ABOUT, ID_HELP_FILE, ID_HOME_PAGE, ID_STYLE_MENU})
    EXPECT_EQ(ribbon->CommandActions(side).size(), 1) << side;
  EXPECT_EQ(ribbon->CommandActions(ID_STYLE_MENU).first()->toolTip(), QStringLiteral("Modify Visual Style"));
}

TEST_F(MainFrameLayout, HelpOpensThePageInTheProgramFolderOrSaysItIsMissing) {
  StartedApp run;
  ASSERT_TRUE(run.started);
  const QString page = ProgramFolder() + QStringLiteral("/TarvoxPelinor.html");
  ASSERT_TRUE(QFile::exists(page)) << "the help page is installed with the program";
  TestUiHooks().Reset();

  // The next shell open succeeds and records its path, so no message is expected.
  TestUiHooks().QueueShellOpen(true);
  ASSERT_TRUE(run.frame->Ribbon()->Trigger(ID_HELP_FILE));
  EXPECT_EQ(TestUiHooks().ShellOpened(), QStringList{page});
  EXPECT_TRUE(TestUiHooks().MessageTexts().isEmpty());

  TestUiHooks().Reset();
  // A failing shell open must surface its error text in one message.
  TestUiHooks().QueueShellOpen(false, QStringLiteral("No application is associated"));
  run.frame->OnHelp();
  ASSERT_EQ(TestUiHooks().MessageTexts().size(), 1);
  EXPECT_TRUE(TestUiHooks().MessageTexts().first().contains(QStringLiteral("No application is associated")));

  const QString moved = page + QStringLiteral(".moved");
  // Moving the page aside makes it missing. It is renamed back straight after OnHelp, before the
  // checks, so later tests find it.
  ASSERT_TRUE(QFile::rename(page, moved));
  TestUiHooks().Reset();
  run.frame->OnHelp();
  QFile::rename(moved, page);
  EXPECT_EQ(TestUiHooks().MessageTexts(),
            QStringList{QStringLiteral("Help file not found, please reinstall the software.")});
  EXPECT_TRUE(TestUiHooks().ShellOpened().isEmpty());
}

class MainFrameCommandState : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearProgramSettings();
    run = std::make_unique<StartedApp>();
    ASSERT_TRUE(run->started);
  }
  void TearDown() override {
    TestUiHooks().QueueMessageBoxAnswer(IDYES);
    TestUiHooks().QueueMessageBoxAnswer(IDNO);
    run.reset();
  }
  std::unique_ptr<StartedApp> run;
};

// CPU time the calling thread has used, in milliseconds.
static qint64 ThreadCpuMs() {
  timespec spent{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
  // Seconds become milliseconds and nanoseconds are truncated: 2 s and 345,678,901 ns give 2345
  // ms.
  return qint64(spent.tv_sec) * 1000 + spent.tv_nsec / 1000000;
}

// The ribbon's states are brought up to date many times a second. With every row of a folder of
// 100,000 items selected the window still answers at once: a user's input, posted from outside
// the window's thread every few milliseconds, never waits long for it. The save commands still
// get every selected row.
TEST_F(MainFrameCommandState, WindowAnswersWithEveryRowOfAHugeFolderSelected) {
  constexpr int kRows = 100000;
  CMainFrame* frame = run->frame;
  CQMItemList* list = frame->ItemList();
  auto* model = qobject_cast<CItemListModel*>(list->Proxy()->sourceModel());
  ASSERT_NE(model, nullptr);
  for (int i = 0; i < kRows; ++i) {
    ST_ITEM_ROW row;
    row.m_strSubject = QStringLiteral("subject %1").arg(i);
    // The locator is the row number, so the first saved row shows its order.
    row.m_nLocator2 = i;
    model->AddRow(row);
  }
  ASSERT_EQ(list->GetRowCount(), kRows);
  ASSERT_TRUE(TriggerCommand(frame, ID_LIST_SELECT_ALL));
  ASSERT_EQ(list->selectionModel()->selectedRows().size(), kRows);

  QElapsedTimer clock;
  clock.start();
  std::atomic<qint64> longestWaitMs{0};
  std::atomic<bool> done{false};
  // The user thread stands for input from outside. Each posted call runs on the frame's thread,
  // where it records the longest wait between posting and running.
  std::thread user([&] {
    while (!done) {
      const qint64 posted = clock.elapsed();
      QMetaObject::invokeMethod(
          frame,
          [&, posted] {
            const qint64 waited = clock.elapsed() - posted;
            if (waited > longestWaitMs) longestWaitMs = waited;
          },
          Qt::QueuedConnection);
      // One posted input every 20 ms.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const qint64 cpuBefore = ThreadCpuMs();
  // qWait keeps the frame's event loop running for the whole 2000 ms.
  QTest::qWait(2000);  // more than ten of the frame's idle-time updates
  const qint64 cpuSpent = ThreadCpuMs() - cpuBefore;
  done = true;
  user.join();
  // Runs the calls still queued while clock and longestWaitMs, which they reference, are alive.
  QCoreApplication::processEvents();
  // How long a posted input waited depends on how busy the machine is; the time the window's
  // thread itself spent does not. An update that walked every selected row would spend seconds.
  EXPECT_LT(cpuSpent, 500) << "longest wait of a posted input: " << longestWaitMs.load() << " ms";
  // With every row selected, Save Items is enabled and Select All is not.
  EXPECT_TRUE(frame->Ribbon()->IsCommandEnabled(ID_LIST_SAVE_ITEMS));
  EXPECT_FALSE(frame->Ribbon()->IsCommandEnabled(ID_LIST_SELECT_ALL));

  std::size_t saved = 0;
  int first = -1;
  // Swaps in a launcher that only records the rows; the shipped one is kept and put back after the
  // command.
  const ListSaveLauncher shipped = SetListSaveLauncher([&](ListSaveKind, std::vector<ST_SAVE_ROW> rows, int) {
    saved = rows.size();
    first = rows.empty() ? -1 : rows.front().m_item.m_nLocator2;
  });
  EXPECT_TRUE(TriggerCommand(frame, ID_LIST_SAVE_ITEMS));
  SetListSaveLauncher(shipped);
  // All 100,000 selected rows reach the launcher, the first being row 0.
  EXPECT_EQ(saved, std::size_t(kRows));
  EXPECT_EQ(first, 0);
}
