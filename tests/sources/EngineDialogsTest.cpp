// The progress dialogs end to end with the PST engine on the sample files.
#include "engine/PSTEngineLibrary.h"
#include "engine/records/PstMessages.h"
#include "sources/DlgAddFilesProgress.h"
#include "sources/DlgGetFolderProgress.h"
#include "sources/DlgGetItemProgress.h"
#include "sources/SnapshotFiles.h"
#include "sources/SnapshotHeader.h"
#include "tests/sources/ScriptedUiHooks.h"
#include "tests/support/ShownText.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <functional>
#include <memory>

namespace {

class EngineDialogs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PELINOR_REQUIRE_FIXTURES();
        engine = std::make_unique<CPSTEngineLibrary>(QCoreApplication::applicationDirPath() + "/pstengine.so");
        ASSERT_TRUE(engine->IsLoaded()) << engine->m_strLoadError.toStdString();
        tree.Attach(&treeWidget);
    }
    void TearDown() override
    {
        if (engine)
            engine->CloseAllPSTFile();
    }

    void Fill(HTREEITEM item)
    {
        CDlgGetFolderProgress dialog;
        dialog.m_pEngine = engine.get();
        dialog.m_pTree = &tree;
        dialog.m_hRootItem = item;
        dialog.show();
        ASSERT_EVENTUALLY(!dialog.isVisible(), 30000);
    }

    QStringList FolderNames(QTreeWidgetItem* item, const QString& prefix = QString()) const
    {
        QStringList out;
        for (int i = 0; i < item->childCount(); ++i) {
            const QString name = prefix + "/" + item->child(i)->text(0);
            out << name << FolderNames(item->child(i), name);
        }
        return out;
    }

    QTreeWidgetItem* FindFolder(QTreeWidgetItem* item, const QString& name) const
    {
        for (int i = 0; i < item->childCount(); ++i) {
            if (item->child(i)->text(0) == name)
                return item->child(i);
            if (QTreeWidgetItem* found = FindFolder(item->child(i), name))
                return found;
        }
        return nullptr;
    }

    std::unique_ptr<CPSTEngineLibrary> engine;
    QTreeWidget treeWidget;
    TreeControl tree;
    ScriptedUiHooks hooks;
    QTemporaryDir dir;
};

class ItemCounter : public MessageTarget
{
public:
    ItemCounter() { RegisterWindow(); }
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_PST_ITEM && IsPstItem(wParam, lParam))
            ++items;
        return 0;
    }
    int items = 0;
};

TEST_F(EngineDialogs, ThreeFilesOneAlreadyOpenOneDamaged)
{
    const QString good = pelinor::test::CopyFixtureToTemp("pstsdk-sample1.pst");
    const QString open = pelinor::test::CopyFixtureToTemp("pstsdk-sample2.pst");
    // A name that looks like markup shows as written in the grid.
    const QString damaged = dir.filePath("<b>damaged &amp; <i>broken.pst");
    {
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, '\x5a'));
    }
    ASSERT_EQ(engine->OpenPSTFile(open, dir.path(), 0), 1);
    tree.InsertItem(open, 0, 0);

    CPSTFileList list;
    list.m_strTempFolder = dir.path();
    for (const QString& p : {good, open, damaged})
        list.AddPath(p);
    CDlgAddFilesProgress dialog;
    dialog.m_pFileList = &list;
    dialog.m_pEngine = engine.get();
    dialog.m_pFolderTree = &tree;
    dialog.show();
    ASSERT_EVENTUALLY(dialog.m_bFinished == 1 || !dialog.isVisible(), 30000);

    const CCheckBoxBCGPReportCtrl& grid = *dialog.m_wndStatusGrid;
    ASSERT_EQ(grid.GetRowCount(), 3);
    EXPECT_EQ(grid.GetCellText(0, 1), "File Added Successfully.");
    EXPECT_EQ(grid.GetRow(0)->background(1).color(), QColor(25, 150, 27));
    EXPECT_EQ(grid.GetCellText(1, 1), "File Already Added");
    EXPECT_EQ(grid.GetRow(1)->background(1).color(), QColor(37, 113, 235));
    EXPECT_TRUE(grid.GetCellText(2, 1).startsWith("File Added Failed : ")) << grid.GetCellText(2, 1).toStdString();
    EXPECT_GT(grid.GetCellText(2, 1).size(), QString("File Added Failed : .").size());
    EXPECT_EQ(grid.GetRow(2)->background(1).color(), QColor(172, 25, 61));
    EXPECT_EQ(hooks.Texts(), QStringList{"Process completed with errors: 1 of 3 files could not be opened."});
    // The whole reason is read however narrow its column: as the cell's tooltip, and in the
    // wrapped line below the grid, which shows the refused file until the user picks a row.
    const QString reason = grid.GetCellText(2, 1);
    EXPECT_EQ(pelinor::test::ShownToolTipText(grid.GetRow(2)->data(1, Qt::ToolTipRole).toString()), reason);
    EXPECT_EQ(pelinor::test::ShownToolTipText(grid.GetRow(2)->data(0, Qt::ToolTipRole).toString()), damaged);
    ASSERT_NE(dialog.m_wndDetails, nullptr);
    EXPECT_TRUE(dialog.m_wndDetails->wordWrap());
    EXPECT_EQ(pelinor::test::ShownText(dialog.m_wndDetails->text(), dialog.m_wndDetails->textFormat()),
              damaged + ": " + reason);
    dialog.m_wndStatusGrid->setCurrentItem(dialog.m_wndStatusGrid->GetRow(0));
    EXPECT_EQ(dialog.m_wndDetails->text(), good + ": File Added Successfully.");

    ASSERT_EQ(treeWidget.topLevelItemCount(), 2);
    QTreeWidgetItem* added = treeWidget.topLevelItem(1);
    EXPECT_EQ(added->text(0), good);
    ASSERT_EQ(added->childCount(), 1);
    EXPECT_TRUE(added->child(0)->text(0).isEmpty());
    list.Clear();
}

TEST_F(EngineDialogs, FillListAndSnapshotRoundTrip)
{
    const QString pst = pelinor::test::CopyFixtureToTemp("pstsdk-sample1.pst");
    ASSERT_EQ(engine->OpenPSTFile(pst, dir.path(), 0), 1);
    HTREEITEM root = tree.InsertItem(pst, 0, 0);
    Fill(root);
    QTreeWidgetItem* rootItem = treeWidget.topLevelItem(0);
    const QStringList folders = FolderNames(rootItem);
    ASSERT_FALSE(folders.isEmpty());
    QTreeWidgetItem* sample = FindFolder(rootItem, "Sample1");
    ASSERT_NE(sample, nullptr) << folders.join(", ").toStdString();

    ItemCounter list;
    CDlgGetItemProgress items;
    items.m_pEngine = engine.get();
    items.m_hItemListWnd = list.GetSafeHwnd();
    items.m_hFolderItem = reinterpret_cast<HTREEITEM>(sample);
    engine->SelectedPSTFile(pst);
    items.show();
    ASSERT_EVENTUALLY(!items.isVisible(), 30000);
    EXPECT_EQ(list.items, 1);
    EXPECT_EQ(items.m_wndCount->text(), "1");
    EXPECT_EQ(items.m_wndProgress->value(), 100);

    const QString snapshot = dir.filePath("sample1.svspt");
    ASSERT_TRUE(engine->SavePSTSnapIn(pst, snapshot)) << engine->GetPSTErrorMessage().toStdString();
    CSnapshotReader reader;
    ASSERT_TRUE(reader.Open(snapshot));
    ST_SNAPSHOT_HEADER header;
    ASSERT_TRUE(reader.ReadHeader(header));
    EXPECT_EQ(header.m_strPSTPath, pst);
    reader.Close();

    // A fresh start: nothing open, the snapshot loaded and filled gives the same folders.
    engine->CloseAllPSTFile();
    treeWidget.clear();
    ASSERT_NE(engine->LoadPSTSnapIn(snapshot), 0) << engine->GetPSTErrorMessage().toStdString();
    HTREEITEM again = tree.InsertItem(header.m_strPSTPath, 0, 0);
    Fill(again);
    EXPECT_EQ(FolderNames(treeWidget.topLevelItem(0)), folders);
}

// Presses Skip the moment the recovery of deleted items begins.
class SkippingFolderProgress : public CDlgGetFolderProgress
{
public:
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        const LRESULT result = CDlgGetFolderProgress::OnMessage(msg, wParam, lParam);
        if (msg == WM_PST_PROGRESS && wParam == PST_PROGRESS_RECOVERY_BEGIN) {
            sawSkipButton = GetButton(IDCANCEL)->text() == "Skip";
            OnCancel();
        }
        return result;
    }
    bool sawSkipButton = false;
};

TEST_F(EngineDialogs, AdvancedScanListsRecoveredItemsAndSkipEndsThatPhase)
{
    // Without a skip: the recovered items appear under a folder of their own.
    const QString full = pelinor::test::CopyFixtureToTemp("pstsdk-sample1.pst");
    ASSERT_EQ(engine->OpenPSTFile(full, dir.path(), 1), 1);
    HTREEITEM fullRoot = tree.InsertItem(full, 0, 0);
    Fill(fullRoot);
    QTreeWidgetItem* recovered = FindFolder(treeWidget.topLevelItem(0), "Recovered Items");
    ASSERT_NE(recovered, nullptr) << FolderNames(treeWidget.topLevelItem(0)).join(", ").toStdString();
    {
        ItemCounter list;
        CDlgGetItemProgress items;
        items.m_pEngine = engine.get();
        items.m_hItemListWnd = list.GetSafeHwnd();
        items.m_hFolderItem = reinterpret_cast<HTREEITEM>(recovered);
        engine->SelectedPSTFile(full);
        items.show();
        ASSERT_EVENTUALLY(!items.isVisible(), 30000);
        EXPECT_GE(list.items, 1);
    }

    // With a skip: the fill still ends, the button comes back, and the file stays usable.
    const QString skipped = pelinor::test::CopyFixtureToTemp("pstsdk-sample2.pst");
    ASSERT_EQ(engine->OpenPSTFile(skipped, dir.path(), 1), 1);
    HTREEITEM skippedRoot = tree.InsertItem(skipped, 0, 0);
    hooks.answers = {IDYES};
    SkippingFolderProgress dialog;
    dialog.m_pEngine = engine.get();
    dialog.m_pTree = &tree;
    dialog.m_hRootItem = skippedRoot;
    dialog.show();
    ASSERT_EVENTUALLY(!dialog.isVisible(), 30000);
    EXPECT_TRUE(dialog.sawSkipButton);
    ASSERT_FALSE(hooks.shown.empty());
    EXPECT_EQ(hooks.shown.back().text, "Would you like to skip the process?");
    EXPECT_EQ(dialog.GetButton(IDCANCEL)->text(), "Cancel");
    EXPECT_TRUE(dialog.GetButton(IDCANCEL)->isEnabled());
    QTreeWidgetItem* folder = FindFolder(treeWidget.topLevelItem(1), "Sample2");
    ASSERT_NE(folder, nullptr) << FolderNames(treeWidget.topLevelItem(1)).join(", ").toStdString();
    ItemCounter list;
    CDlgGetItemProgress items;
    items.m_pEngine = engine.get();
    items.m_hItemListWnd = list.GetSafeHwnd();
    items.m_hFolderItem = reinterpret_cast<HTREEITEM>(folder);
    engine->SelectedPSTFile(skipped);
    items.show();
    ASSERT_EVENTUALLY(!items.isVisible(), 30000);
    EXPECT_EQ(list.items, 1);
}

TEST_F(EngineDialogs, SnapshotSaveFailuresAreReportedAndKeepTheOldFile)
{
    const QString pst = pelinor::test::CopyFixtureToTemp("pstsdk-sample1.pst");
    ASSERT_EQ(engine->OpenPSTFile(pst, dir.path(), 0), 1);
    const QString target = dir.filePath("keep.svspt");
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("an older snapshot");
    }
    struct Case { const char* name; QString pstPath; QString snapshot; };
    const Case failures[] = {
        {"missing folder", pst, dir.filePath("no/such/folder/a.svspt")},
        {"PST not open", dir.filePath("not-open.pst"), target},
    };
    for (const Case& c : failures) {
        QString error;
        EXPECT_FALSE(SaveRecoverySnapshot(engine.get(), c.pstPath, c.snapshot, &error)) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "an older snapshot");
    old.close();
    EXPECT_TRUE(QDir(dir.path()).entryList({"*.part"}, QDir::Files | QDir::Hidden).isEmpty());

    QString error;
    ASSERT_TRUE(SaveRecoverySnapshot(engine.get(), pst, target, &error)) << error.toStdString();
    QString named;
    ASSERT_TRUE(ReadSnapshotPstPath(target, &named, &error));
    EXPECT_EQ(named, pst);
    EXPECT_FALSE(ReadSnapshotPstPath(dir.filePath("absent.svspt"), &named, &error));
    EXPECT_FALSE(error.isEmpty());
}

}  // namespace

// Counts the starts of the deleted-item scan and lets it run.
class ScanWatchingFolderProgress : public CDlgGetFolderProgress
{
public:
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_PST_PROGRESS && wParam == PST_PROGRESS_RECOVERY_BEGIN)
            ++scans;
        return CDlgGetFolderProgress::OnMessage(msg, wParam, lParam);
    }
    int scans = 0;
};

// A skipped deleted-item scan is saved as skipped: the reload scans again. A completed scan is
// saved as completed and not repeated.
TEST_F(EngineDialogs, ASkippedScanIsSavedAsSkippedAndTheReloadScansAgain)
{
    for (const bool skip : {true, false}) {
        SCOPED_TRACE(skip ? "skipped" : "completed");
        const QString pst = pelinor::test::CopyFixtureToTemp("pstsdk-sample2.pst");
        ASSERT_EQ(engine->OpenPSTFile(pst, dir.path(), 1), 1);
        HTREEITEM root = tree.InsertItem(pst, 0, 0);
        if (skip) {
            hooks.answers = {IDYES};
            SkippingFolderProgress dialog;
            dialog.m_pEngine = engine.get();
            dialog.m_pTree = &tree;
            dialog.m_hRootItem = root;
            dialog.show();
            ASSERT_EVENTUALLY(!dialog.isVisible(), 30000);
            ASSERT_TRUE(dialog.sawSkipButton);
        } else {
            Fill(root);
        }
        const QString snapshot = dir.filePath(skip ? "skipped.svspt" : "completed.svspt");
        QString error, lacking;
        ASSERT_TRUE(SaveRecoverySnapshot(engine.get(), pst, snapshot, &error, &lacking)) << error.toStdString();
        EXPECT_TRUE(lacking.isEmpty()) << lacking.toStdString();

        engine->CloseAllPSTFile();
        treeWidget.clear();
        ASSERT_NE(engine->LoadPSTSnapIn(snapshot), 0) << engine->GetPSTErrorMessage().toStdString();
        HTREEITEM again = tree.InsertItem(pst, 0, 0);
        ScanWatchingFolderProgress reload;
        reload.m_pEngine = engine.get();
        reload.m_pTree = &tree;
        reload.m_hRootItem = again;
        reload.show();
        ASSERT_EVENTUALLY(!reload.isVisible(), 30000);
        EXPECT_EQ(reload.scans, skip ? 1 : 0);
        engine->CloseAllPSTFile();
        treeWidget.clear();
    }
}
