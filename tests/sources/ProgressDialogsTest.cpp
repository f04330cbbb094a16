// The progress dialogs against a scripted engine: rows, colours and the closing text of the
// add-files dialog; stop and skip questions and the run state the engine receives; item counts
// and the progress bar.
#include "browse/ItemListFeed.h"
#include "browse/ItemListModel.h"
#include "browse/QMItemView.h"
#include "engine/PSTEngineLibrary.h"
#include "engine/records/PstMessages.h"
#include "engine/records/QMRecords.h"
#include "sources/DlgAddFilesProgress.h"
#include "sources/DlgEngineWait.h"
#include "sources/DlgGetFolderProgress.h"
#include "sources/DlgGetItemProgress.h"
#include "tests/sources/FakeEngine.h"
#include "tests/sources/ScriptedUiHooks.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

class ProgressDialogs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        engine = std::make_unique<CPSTEngineLibrary>(QCoreApplication::applicationDirPath()
                                                     + QStringLiteral("/sources_fake_engine.so"));
        ASSERT_TRUE(engine->IsLoaded()) << engine->m_strLoadError.toStdString();
        script = FakeEngineScriptOf(engine->m_hModule);
        ASSERT_NE(script, nullptr);
        script->Reset();
        folders.Attach(&treeWidget);
    }

    QStringList Roots() const
    {
        QStringList out;
        for (int i = 0; i < treeWidget.topLevelItemCount(); ++i)
            out << treeWidget.topLevelItem(i)->text(0);
        return out;
    }

    std::unique_ptr<CPSTEngineLibrary> engine;
    FakeEngineScript* script = nullptr;
    QTreeWidget treeWidget;
    TreeControl folders;
    ScriptedUiHooks hooks;
};

QColor StatusBack(const CDlgAddFilesProgress& dialog, int row)
{
    return dialog.m_wndStatusGrid->GetRow(row)->background(1).color();
}

TEST_F(ProgressDialogs, AddFilesGivesColouredRowsAndAnHonestSummary)
{
    folders.InsertItem("/mail/Already.pst", 0, 0);
    script->open = [](const QString& path) -> BYTE { return path.endsWith("bad.pst") ? 0 : 1; };
    CPSTFileList list;
    list.m_strTempFolder = "/tmp/x";
    for (const char* path : {"/mail/good.pst", "", "/mail/Already.pst", "/mail/bad.pst", "/mail/already.pst"})
        list.AddPath(path);
    CDlgAddFilesProgress dialog;
    dialog.m_pFileList = &list;
    dialog.m_pEngine = engine.get();
    dialog.m_pFolderTree = &folders;
    dialog.show();
    ASSERT_EVENTUALLY(dialog.m_bFinished == 1 || !dialog.isVisible(), 10000);

    ASSERT_EQ(dialog.m_wndStatusGrid->GetRowCount(), 4);
    struct Row { const char* text; QColor back; };
    const Row rows[] = {{"File Added Successfully.", QColor(25, 150, 27)},
                        {"File Already Added", QColor(37, 113, 235)},
                        {"File Added Failed : The file is damaged beyond repair.", QColor(172, 25, 61)},
                        {"File Added Successfully.", QColor(25, 150, 27)}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(dialog.m_wndStatusGrid->GetCellText(i, 1), rows[i].text) << i;
        EXPECT_EQ(StatusBack(dialog, i), rows[i].back) << i;
    }
    // A path differing only in letter case is another file.
    EXPECT_EQ(Roots(), (QStringList{"/mail/Already.pst", "/mail/good.pst", "/mail/already.pst"}));
    QTreeWidgetItem* added = treeWidget.topLevelItem(1);
    ASSERT_EQ(added->childCount(), 1);
    EXPECT_TRUE(added->child(0)->text(0).isEmpty());
    EXPECT_EQ(script->closed, QStringList{"/mail/bad.pst"});
    EXPECT_EQ(list[0]->m_bOpened, 1);
    EXPECT_EQ(list[3]->m_bOpened, 0);

    EXPECT_EQ(hooks.Texts(), QStringList{"Process completed with errors: 1 of 4 files could not be opened."});
    EXPECT_EQ(dialog.GetButton(IDCANCEL)->text(), "Finish");
    EXPECT_TRUE(dialog.isVisible());
    dialog.OnOK();  // Enter on a finished dialog ends it like Finish
    EXPECT_EQ(dialog.result(), IDCANCEL);
    list.Clear();
}

TEST_F(ProgressDialogs, AddFilesOutcomesWithoutFailures)
{
    struct Case { const char* name; bool alreadyOpen; const char* message; };
    const Case cases[] = {{"all opened", false, nullptr},
                          {"one already open", true, "Process completed successfully"}};
    for (const Case& c : cases) {
        treeWidget.clear();
        hooks.shown.clear();
        if (c.alreadyOpen)
            folders.InsertItem("/m/b.pst", 0, 0);
        script->open = [](const QString&) -> BYTE { return 1; };
        CPSTFileList list;
        list.AddPath("/m/a.pst");
        list.AddPath("/m/b.pst");
        CDlgAddFilesProgress dialog;
        dialog.m_pFileList = &list;
        dialog.m_pEngine = engine.get();
        dialog.m_pFolderTree = &folders;
        dialog.show();
        ASSERT_EVENTUALLY(dialog.m_bFinished == 1 || !dialog.isVisible(), 10000);
        if (!c.message) {
            EXPECT_FALSE(dialog.isVisible()) << c.name;
            EXPECT_EQ(dialog.result(), IDOK) << c.name;
            EXPECT_TRUE(hooks.shown.empty()) << c.name;
        } else {
            EXPECT_EQ(hooks.Texts(), QStringList{c.message}) << c.name;
        }
        EXPECT_EQ(Roots(), (QStringList{c.alreadyOpen ? "/m/b.pst" : "/m/a.pst", c.alreadyOpen ? "/m/a.pst" : "/m/b.pst"}));
        list.Clear();
    }
}

TEST_F(ProgressDialogs, AddFilesStopTakesEffectAfterTheCurrentFile)
{
    for (int answer : {IDYES, IDNO}) {
        treeWidget.clear();
        hooks.shown.clear();
        CDlgAddFilesProgress dialog;
        // The user presses Stop while the first file is being opened.
        script->open = [&](const QString& path) -> BYTE {
            if (path == "/m/1.pst")
                RunOnGuiThread([&] { dialog.OnCancel(); });
            return 1;
        };
        hooks.answers = {answer};
        CPSTFileList list;
        for (const char* p : {"/m/1.pst", "/m/2.pst", "/m/3.pst"})
            list.AddPath(p);
        dialog.m_pFileList = &list;
        dialog.m_pEngine = engine.get();
        dialog.m_pFolderTree = &folders;
        dialog.show();
        ASSERT_EVENTUALLY(dialog.m_bFinished == 1 || !dialog.isVisible(), 10000);
        EXPECT_EQ(hooks.shown.front().text, "Would you like to stop the process?");
        EXPECT_EQ(hooks.shown.front().caption, "Confirmation");
        if (answer == IDYES) {
            EXPECT_EQ(dialog.m_wndStatusGrid->GetRowCount(), 1);
            EXPECT_EQ(Roots(), QStringList{"/m/1.pst"});
            EXPECT_EQ(hooks.shown.back().text, "Process stopped by the user");
            EXPECT_TRUE(dialog.GetButton(IDCANCEL)->isEnabled());
        } else {
            EXPECT_EQ(Roots().size(), 3);
            EXPECT_EQ(hooks.shown.size(), 1u);
            EXPECT_EQ(dialog.result(), IDOK);
        }
        list.Clear();
    }
}

TEST_F(ProgressDialogs, FolderFillSkipOfDeletedItems)
{
    QTreeWidgetItem* rootItem = new QTreeWidgetItem(QStringList{"/m/a.pst"});
    treeWidget.addTopLevelItem(rootItem);
    HTREEITEM root = folders.GetRootItem();
    CDlgGetFolderProgress* shown = nullptr;
    script->fill = [&](TreeControl* tree, HTREEITEM parent, StaticText* status, ProgressBar* progress) {
        status->SetWindowText("Reading folders");
        progress->SetPos(40);
        tree->InsertItem("Top of Personal Folders", 10, 10, parent);
        SendMessage(script->progressWindow, WM_PST_PROGRESS, PST_PROGRESS_RECOVERY_BEGIN, 0);
        // Recovery runs until the user skips it.
        while (script->LastStopFlag() != RUN_STATE_STOP)
            ServingSleep(2);
        SendMessage(script->progressWindow, WM_PST_PROGRESS, PST_PROGRESS_RECOVERY_END, 0);
        tree->InsertItem("Recovered Items", 10, 10, parent);
    };
    CDlgGetFolderProgress dialog;
    shown = &dialog;
    dialog.m_pEngine = engine.get();
    dialog.m_pTree = &folders;
    dialog.m_hRootItem = root;
    dialog.show();
    QPushButton* button = qobject_cast<QPushButton*>(dialog.GetButton(IDCANCEL));
    ASSERT_EVENTUALLY_EQ(button->text(), QString("Skip"), 10000);
    EXPECT_TRUE(dialog.m_nBlinkTimer->isActive());
    EXPECT_TRUE(dialog.m_wndMessage->text().contains("\"Skip\""));
    EXPECT_EQ(dialog.m_wndStatusText->text(), "Reading folders");
    EXPECT_EQ(dialog.m_wndProgress->value(), 40);

    // Enter does nothing; No keeps running; Yes skips.
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_TRUE(hooks.shown.empty());
    hooks.answers = {IDNO, IDYES};
    dialog.OnCancel();
    EXPECT_EQ(hooks.shown.back().text, "Would you like to skip the process?");
    EXPECT_EQ(script->LastStopFlag(), RUN_STATE_RUNNING);
    dialog.OnCancel();
    ASSERT_EVENTUALLY(!dialog.isVisible(), 10000);
    EXPECT_FALSE(dialog.m_nBlinkTimer->isActive());
    EXPECT_EQ(dialog.m_wndMessage->text(), "Please wait while process finish");
    {
        std::lock_guard<std::mutex> lock(script->mutex);
        EXPECT_EQ(script->stopFlags, (std::vector<int>{0, 2, 0, 2, 1, 0}));
    }
    ASSERT_EQ(rootItem->childCount(), 2);
    EXPECT_EQ(rootItem->child(1)->text(0), "Recovered Items");
    (void)shown;
}

TEST_F(ProgressDialogs, ItemCountsMoveTheBarAndItEndsFull)
{
    struct Case { int total; std::vector<int> afterEach; };
    const Case cases[] = {
        {10, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
        {0, {5, 10, 15}},
        {2, {50, 100, 5, 10}},
    };
    for (const Case& c : cases) {
        CDlgGetItemProgress dialog;
        if (c.total > 0)
            dialog.OnPstProgress(PST_PROGRESS_TOTAL, c.total);
        for (std::size_t i = 0; i < c.afterEach.size(); ++i) {
            dialog.OnPstProgress(PST_PROGRESS_ITEM, 0);
            EXPECT_EQ(dialog.m_wndProgress->value(), c.afterEach[i]) << c.total << " item " << i + 1;
        }
        dialog.OnPstProgress(PST_PROGRESS_NONE, 0);
        EXPECT_EQ(dialog.m_wndCount->text(), QString::number(c.afterEach.size()));
    }
    CDlgGetItemProgress cycling;
    for (int i = 0; i < 20; ++i)
        cycling.OnPstProgress(PST_PROGRESS_ITEM, 0);
    EXPECT_EQ(cycling.m_wndProgress->value(), 5);  // 5, 10, ... 95, then 5 again
    for (int i = 0; i < 980; ++i)
        cycling.OnPstProgress(PST_PROGRESS_ITEM, 0);
    EXPECT_EQ(cycling.m_wndCount->text(), "1000");
}

// Counts the items that reach the item list.
class ItemSink : public MessageTarget
{
public:
    ItemSink() { RegisterWindow(); }
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_PST_ITEM && IsPstItem(wParam, lParam))
            ++items;
        return 0;
    }
    int items = 0;
};

TEST_F(ProgressDialogs, ItemListingRunsToTheEndOrStops)
{
    for (bool stop : {false, true}) {
        ItemSink sink;
        CDlgGetItemProgress dialog;
        int marker = 1;
        script->list = [&](HTREEITEM) {
            SendMessage(script->progressWindow, WM_PST_PROGRESS, PST_PROGRESS_TOTAL, 3);
            for (int i = 0; i < 3; ++i) {
                if (script->LastStopFlag() == RUN_STATE_STOP)
                    return;
                SendMessage(script->itemWindow, WM_PST_ITEM, 1, reinterpret_cast<LPARAM>(&marker));
                SendMessage(script->itemWindow, WM_PST_ITEM, PST_ITEM_LOADER_TICK, 0);
                SendMessage(script->progressWindow, WM_PST_PROGRESS, PST_PROGRESS_ITEM, 0);
                if (stop && i == 0)
                    RunOnGuiThread([&] { dialog.OnCancel(); });
            }
        };
        hooks.answers = {IDYES};
        dialog.m_pEngine = engine.get();
        dialog.m_hItemListWnd = sink.GetSafeHwnd();
        dialog.show();
        ASSERT_EVENTUALLY(!dialog.isVisible(), 10000);
        EXPECT_EQ(sink.items, stop ? 1 : 3);
        EXPECT_EQ(dialog.m_wndCount->text(), stop ? "1" : "3");
        EXPECT_EQ(dialog.m_wndProgress->value(), stop ? 33 : 100);
        EXPECT_EQ(script->LastStopFlag(), RUN_STATE_RUNNING);
        script->Reset();
    }
}

TEST_F(ProgressDialogs, RunModalEndsWhenTheWorkerEnds)
{
    hooks.runDialog = [](QDialog& dialog) { return dialog.exec() == QDialog::Accepted ? int(IDOK) : dialog.result(); };
    int marker = 1;
    script->list = [&](HTREEITEM) {
        SendMessage(script->progressWindow, WM_PST_PROGRESS, PST_PROGRESS_TOTAL, 2);
        for (int i = 0; i < 2; ++i) {
            SendMessage(script->itemWindow, WM_PST_ITEM, 1, reinterpret_cast<LPARAM>(&marker));
            SendMessage(script->progressWindow, WM_PST_PROGRESS, PST_PROGRESS_ITEM, 0);
        }
    };
    ItemSink sink;
    CDlgGetItemProgress dialog;
    dialog.m_pEngine = engine.get();
    dialog.m_hItemListWnd = sink.GetSafeHwnd();
    EXPECT_EQ(RunModal(dialog), IDOK);
    EXPECT_EQ(sink.items, 2);
    EXPECT_EQ(dialog.m_wndProgress->value(), 100);
}

// The item list, counting the sends it is served.
class CountingItemList : public CQMItemList
{
public:
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_PST_ITEM)
            ++singles;
        else if (msg == WM_ITEM_ROWS && lParam)
            ++batches, rows += int(wParam);
        return CQMItemList::OnMessage(msg, wParam, lParam);
    }
    std::atomic<int> singles{0}, batches{0}, rows{0};
};

TEST_F(ProgressDialogs, TheItemListTakesItsRowsInBatchesAndShowsTheFirstWhileTheRestArrive)
{
    hooks.runDialog = [](QDialog& dialog) { return dialog.exec() == QDialog::Accepted ? int(IDOK) : dialog.result(); };
    constexpr int kItems = 1000;
    CountingItemList list;
    bool firstShownWhileListing = false;
    script->list = [&](HTREEITEM) {
        SendMessage(script->progressWindow, WM_PST_PROGRESS, PST_PROGRESS_TOTAL, kItems);
        for (int i = 0; i < kItems; ++i) {
            CQMPropertyBag header;
            const QString subject = QStringLiteral("Item %1").arg(i, 4, 10, QLatin1Char('0'));
            header.AddTagged(0x0037, 0x001F, subject.utf16(), std::uint32_t(subject.size() * 2));
            header.m_nLocator1 = std::uint64_t(i);
            SendMessage(script->itemWindow, WM_PST_ITEM, 1060, reinterpret_cast<LPARAM>(&header));
            SendMessage(script->progressWindow, WM_PST_PROGRESS, PST_PROGRESS_ITEM, 0);
            if (i == kItems / 2) {
                // Half-way, rows have reached the list already.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (list.rows == 0 && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                firstShownWhileListing = list.rows > 0;
            }
        }
    };
    CDlgGetItemProgress dialog;
    dialog.m_pEngine = engine.get();
    dialog.m_hItemListWnd = list.GetSafeHwnd();
    EXPECT_EQ(RunModal(dialog), IDOK);

    EXPECT_TRUE(firstShownWhileListing);
    EXPECT_EQ(list.singles, 0);
    EXPECT_LE(list.batches, kItems / 20);  // a send per batch, not per item
    ASSERT_EQ(list.GetRowCount(), kItems);
    for (int i : {0, 1, 499, kItems - 1})
        EXPECT_EQ(list.GetRowAt(i)->m_strSubject, QStringLiteral("Item %1").arg(i, 4, 10, QLatin1Char('0')));
    EXPECT_EQ(dialog.m_wndCount->text(), QString::number(kItems));
    EXPECT_EQ(dialog.m_wndProgress->value(), 100);
    // Sorting and filtering work on the listed rows.
    list.SortByColumn(ST_ITEM_ROW::kSubject, false);
    EXPECT_EQ(list.GetRowAt(0)->m_strSubject, QStringLiteral("Item 0999"));
    list.Proxy()->SetColumnFilter(ST_ITEM_ROW::kSubject, QStringLiteral("item 09"));
    EXPECT_EQ(list.GetRowCount(), 100);
}

TEST_F(ProgressDialogs, EngineWaitRunsItsCallInAWorkerWhileTheWindowKeepsServing)
{
    hooks.runDialog = [](QDialog& dialog) { return dialog.exec() == QDialog::Accepted ? int(IDOK) : dialog.result(); };
    std::atomic<bool> guiServed{false};
    bool taskSawGui = false;
    std::thread::id taskThread;
    QTimer::singleShot(20, [&] { guiServed = true; });
    RunEngineWait(QStringLiteral("/data/<b>mail</b>.pst"), [&] {
        taskThread = std::this_thread::get_id();
        // The GUI thread's timer can only fire while this call runs if the GUI is not blocked.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!guiServed && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        taskSawGui = guiServed;
    });
    EXPECT_NE(taskThread, std::this_thread::get_id());
    EXPECT_TRUE(taskSawGui);

    // The detail is a path, shown as it is; Escape and the close box wait for the call's end.
    CDlgEngineWait dialog(nullptr, QStringLiteral("/data/<b>mail</b>.pst"), [] {});
    EXPECT_EQ(dialog.m_wndDetail->textFormat(), Qt::PlainText);
    dialog.OnCancel();
    EXPECT_EQ(dialog.result(), 0);
}

}  // namespace

// Engine failures of a fill or a listing reach the user with the engine's reason; a clean run
// shows nothing.
TEST_F(ProgressDialogs, EngineFailuresOfFillAndListingAreShownWithTheirReason)
{
    struct Case {
        const char* name;
        bool listing;
        QString engineError;
        QString expected;  // empty: no message
    };
    const Case cases[] = {
        {"unreadable root", false, "The file \"/m/a.pst\" has no readable root folder.",
         "The folders of \"/m/a.pst\" could not be read completely.\n\n"
         "The file \"/m/a.pst\" has no readable root folder."},
        {"failed deleted-item scan", false, "The deleted-item scan failed: read error",
         "The folders of \"/m/a.pst\" could not be read completely.\n\nThe deleted-item scan failed: read error"},
        {"clean fill", false, QString(), QString()},
        {"unreadable folder", true, "The folder cannot be read.",
         "The items of this folder could not be listed completely.\n\nThe folder cannot be read."},
        {"clean listing", true, QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hooks.shown.clear();
        treeWidget.clear();
        treeWidget.addTopLevelItem(new QTreeWidgetItem(QStringList{"/m/a.pst"}));
        if (c.listing) {
            script->list = [&](HTREEITEM) { script->lastError = c.engineError; };
            ItemSink sink;
            CDlgGetItemProgress dialog;
            dialog.m_pEngine = engine.get();
            dialog.m_hItemListWnd = sink.GetSafeHwnd();
            dialog.show();
            ASSERT_EVENTUALLY(!dialog.isVisible(), 10000);
        } else {
            script->fill = [&](TreeControl*, HTREEITEM, StaticText*, ProgressBar*) { script->lastError = c.engineError; };
            CDlgGetFolderProgress dialog;
            dialog.m_pEngine = engine.get();
            dialog.m_pTree = &folders;
            dialog.m_hRootItem = folders.GetRootItem();
            dialog.show();
            ASSERT_EVENTUALLY(!dialog.isVisible(), 10000);
        }
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(hooks.shown.empty());
        } else {
            ASSERT_EQ(hooks.shown.size(), 1u);
            EXPECT_EQ(hooks.shown[0].text, c.expected);
        }
        script->Reset();
    }
}
