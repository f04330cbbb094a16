// The PST-source dialogs driven offscreen: Add Files checks and lists, the disk searches (with
// a symbolic-link loop and a stop), Close PST and the snapshot name.
#include "sources/AddMultipleFiles.h"
#include "sources/DlgClosePst.h"
#include "sources/DlgFileSearch.h"
#include "sources/DlgPstFileSearch.h"
#include "sources/DlgSaveSnapShot.h"
#include "tests/sources/ScriptedUiHooks.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitFor.h"
#include "platform/Folders.h"
#include "platform/UiHooks.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QFontMetrics>
#include <QStyle>
#include <QFileDialog>
#include <QRegularExpression>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Collects the text of column 0 from each row, top to bottom.
QStringList Column0(const CCheckBoxGridBase& grid)
{
    QStringList out;
    for (int i = 0; i < grid.GetRowCount(); ++i)
        out << grid.GetCellText(i, 0);
    return out;
}

// Creates the parent folders first; a failed open ends only this helper, because ASSERT returns
// from the function it is in.
void Touch(const QString& path, const QByteArray& content = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(content);
}

TEST(AddMultipleFiles, OkChecksInOrderAndCollectsCheckedRows)
{
    struct Case { const char* name; int rows; bool checkAny; bool tempPath; const char* message; int listed; };
    // A null message means OK must be accepted. The order of the checks follows from the first
    // three cases: with rows present, the check for a ticked row comes before the Temp Path; the
    // Temp Path comes before the check for an empty list.
    const Case cases[] = {
        {"rows, none checked, no temp", 2, false, false, "Please check at least one file.", 0},
        {"no rows, no temp", 0, false, false, "Please select Temp Path using Browse Button.", 0},
        {"no rows", 0, false, true, "Please add at least one PST file.", 0},
        {"one of two checked", 2, true, true, nullptr, 1},
    };
    for (const Case& c : cases) {
        ScriptedUiHooks hooks;
        CAddMultipleFiles dialog;
        dialog.show();
        QStringList files;
        for (int i = 0; i < c.rows; ++i)
            files << QStringLiteral("/data/mail %1.pst").arg(i);
        // With no rows, an empty list is queued, which the dialog reads as a cancelled chooser.
        hooks.openFiles.push_back(files);
        dialog.OnAddFiles();
        for (int i = 0; i < c.rows; ++i)
            EXPECT_EQ(dialog.m_wndFileGrid->GetRowCheck(i), 1) << c.name;  // rows start checked
        for (int i = 0; i < c.rows; ++i)
            dialog.m_wndFileGrid->SetRowCheck(i, c.checkAny && i == 1 ? 1 : 0);
        if (!c.tempPath) {
            // Clearing every line edit also empties the Temp Path field.
            for (QLineEdit* edit : dialog.findChildren<QLineEdit*>())
                edit->clear();
        }
        dialog.OnOK();
        if (c.message) {
            EXPECT_EQ(hooks.Texts(), QStringList{c.message}) << c.name;
            EXPECT_TRUE(dialog.isVisible()) << c.name;
            // A refused OK leaves the dialog open and m_lstFiles unfilled.
            EXPECT_TRUE(dialog.m_lstFiles.isEmpty()) << c.name;
        } else {
            EXPECT_TRUE(hooks.shown.empty()) << c.name;
            EXPECT_EQ(dialog.result(), IDOK) << c.name;
            EXPECT_EQ(dialog.m_lstFiles, QStringList{"/data/mail 1.pst"}) << c.name;
        }
    }
}

// The Temp Path is used: a private folder of the added files is made inside it; a path where
// none can be made is refused with the reason.
TEST(AddMultipleFiles, TempPathGetsAPrivateFolderOrIsRefused)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    Touch(root.filePath("a-file"));
    struct Case { const char* name; QString tempPath; bool accepted; };
    // Only the first case is an existing, absolute folder; the rest must each be refused with one
    // message.
    const Case cases[] = {
        {"existing folder", root.path(), true},
        {"missing folder", root.filePath("missing"), false},
        {"a file", root.filePath("a-file"), false},
        {"relative path", "relative/folder", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedUiHooks hooks;
        CAddMultipleFiles dialog;
        dialog.show();
        hooks.openFiles.push_back({"/data/mail.pst"});
        dialog.OnAddFiles();
        // The Temp Path field is found as the edit showing m_strTempPath and given the case's
        // path.
        for (QLineEdit* edit : dialog.findChildren<QLineEdit*>())
            if (edit->text() == dialog.m_strTempPath)
                edit->setText(c.tempPath);
        dialog.OnOK();
        if (c.accepted) {
            EXPECT_TRUE(hooks.shown.empty());
            EXPECT_EQ(dialog.result(), IDOK);
            // The private folder is created directly inside the Temp Path.
            EXPECT_EQ(QFileInfo(dialog.m_strPrivateTempFolder).absolutePath(), root.path());
            EXPECT_TRUE(QFileInfo(dialog.m_strPrivateTempFolder).fileName().startsWith("pelinor-"));
            // 0x0077 covers the group and other permission bits in Qt's flags, so only the owner
            // may use the folder.
            EXPECT_EQ(QFileInfo(dialog.m_strPrivateTempFolder).permissions() & 0x0077, 0);  // nobody else
        } else {
            ASSERT_EQ(hooks.Texts().size(), 1);
            EXPECT_TRUE(hooks.Texts()[0].startsWith(QStringLiteral("The Temp Path \"%1\"").arg(c.tempPath)));
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_TRUE(dialog.m_strPrivateTempFolder.isEmpty());
        }
    }
}

TEST(AddMultipleFiles, PathsAreListedOnceByExactPathAndTempDefaultsToPrivateFolder)
{
    ScriptedUiHooks hooks;
    CAddMultipleFiles dialog;
    dialog.show();
    EXPECT_EQ(dialog.m_strTempPath, PrivateTempFolder());

    // Four spellings: a plain path, the same path through "./", a different letter case, and a
    // doubled slash.
    hooks.openFiles.push_back({"/m/a.pst", "/m/./a.pst", "/m/A.PST", "/m//b.ost"});
    dialog.OnAddFiles();
    // Bracket classes such as [pP][sS][tT] let the pattern match any letter case.
    EXPECT_TRUE(hooks.lastFilter.contains("[pP][sS][tT]"));
    EXPECT_TRUE(hooks.lastFilter.contains("[nN][sS][tT]"));
    {
        // The open dialog shows the filter by its name, which says the extensions plainly, and
        // still finds the files in any letter case.
        QFileDialog files;
        files.setOption(QFileDialog::DontUseNativeDialog);
        // HideNameFilterDetails shows only the filter's name in the type list.
        files.setOption(QFileDialog::HideNameFilterDetails);
        files.setNameFilter(ToQtFileFilter(hooks.lastFilter));
        auto* types = files.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(types, nullptr);
        EXPECT_EQ(types->itemText(0), QStringLiteral("Outlook Files *.pst *.ost *.nst"));
        const QString filter = ToQtFileFilter(hooks.lastFilter);
        // The patterns are taken from the last parenthesised part of the converted filter, split
        // at spaces.
        const qsizetype open = filter.lastIndexOf(QLatin1Char('('));
        const QStringList patterns = filter.mid(open + 1).chopped(1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const char* name : {"a.pst", "A.PST", "b.Ost", "c.nst"}) {
            bool matched = false;
            for (const QString& pattern : patterns)
                matched = matched || QRegularExpression::fromWildcard(pattern).match(QLatin1String(name)).hasMatch();
            EXPECT_TRUE(matched) << name;
        }
    }
    // Paths from the PST search go through the same test.
    hooks.runDialog = [](QDialog& d) {
        auto& search = dynamic_cast<CDlgPstFileSearch&>(d);
        search.m_lstFiles = QStringList{"/m/b.ost", "/m/c.nst"};
        return int(IDOK);
    };
    dialog.OnSearchFiles();
    // Duplicates are dropped after cleaning "." and doubled slashes, keeping the first spelling:
    // "/m/./a.pst" matches "/m/a.pst", and the searched "/m/b.ost" matches the earlier
    // "/m//b.ost"; comparison is case sensitive, so "/m/A.PST" stays.
    EXPECT_EQ(Column0(*dialog.m_wndFileGrid), (QStringList{"/m/a.pst", "/m/A.PST", "/m//b.ost", "/m/c.nst"}));
    // Every added row starts checked, so the header shows all checked.
    EXPECT_EQ(dialog.m_wndFileGrid->GetShownHeaderCheck(), 1);

    // Remove without a selected row says so; Remove All asks first.
    dialog.OnRemoveFiles();
    // Remove with no row selected answers with a Framework-kind message, not a Kit one.
    EXPECT_EQ(hooks.shown.back().text, "Please Select at Least one File.");
    EXPECT_EQ(hooks.shown.back().kind, MessageBoxKind::Framework);
    dialog.m_wndFileGrid->GetRow(1)->setSelected(true);
    dialog.OnRemoveFiles();
    // Selecting row 1 and removing it drops "/m/A.PST", leaving 3 of 4 rows.
    EXPECT_EQ(dialog.m_wndFileGrid->GetRowCount(), 3);
    hooks.answers = {IDNO};
    // IDNO to the Remove All question keeps every row; IDYES clears them.
    dialog.OnRemoveAllFiles();
    EXPECT_EQ(dialog.m_wndFileGrid->GetRowCount(), 3);
    hooks.answers = {IDYES};
    dialog.OnRemoveAllFiles();
    EXPECT_EQ(dialog.m_wndFileGrid->GetRowCount(), 0);
    // The control with id 1114 is disabled once the grid is empty.
    EXPECT_FALSE(dialog.GetDlgItem(1114)->isEnabled());
}

// A large file's size is shown in full, not cut: the size column takes the room it needs.
TEST(AddMultipleFiles, LargeFileSizesShowInFull)
{
    ScriptedUiHooks hooks;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("large.pst"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // resize makes a sparse file of 105,153,522,111 bytes, which some filesystems refuse; the test
    // is skipped there.
    if (!file.resize(105153522111LL))
        GTEST_SKIP() << "no sparse file of 98 GB can be made here";
    file.close();
    CAddMultipleFiles dialog;
    dialog.show();
    hooks.openFiles.push_back({path});
    dialog.OnAddFiles();
    ASSERT_EQ(dialog.m_wndFileGrid->GetRowCount(), 1);
    QTreeWidgetItem* row = dialog.m_wndFileGrid->GetRow(0);
    // The size is shown with commas between groups of three digits.
    EXPECT_EQ(row->text(1), QStringLiteral("105,153,522,111"));
    const QRect cell = dialog.m_wndFileGrid->visualItemRect(row);
    const int shown = dialog.m_wndFileGrid->columnWidth(1);
    const QFontMetrics metrics(dialog.m_wndFileGrid->font());
    // The text with the style's margins either side fits the cell.
    const int margin = dialog.m_wndFileGrid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr,
                                                                  dialog.m_wndFileGrid) + 1;
    EXPECT_GE(shown, metrics.horizontalAdvance(row->text(1)) + 2 * margin) << cell.width();
    // Eliding to the room inside the margins returns the text unchanged, so no ellipsis is drawn.
    EXPECT_EQ(metrics.elidedText(row->text(1), Qt::ElideRight, shown - 2 * margin), row->text(1));
    // The name column keeps the rest of the grid's width.
    EXPECT_GT(dialog.m_wndFileGrid->columnWidth(0), shown);
}

TEST(AddMultipleFiles, SnapshotModeIgnoresTheFileList)
{
    ScriptedUiHooks hooks;
    CAddMultipleFiles dialog;
    dialog.show();
    hooks.openFiles.push_back({"/m/a.pst"});
    dialog.OnAddFiles();
    // Choosing snapshot mode disables the file grid, and OK then asks only for the snapshot path.
    dialog.OnSelectSnapshot();
    EXPECT_FALSE(dialog.m_wndFileGrid->isEnabled());
    dialog.OnOK();
    EXPECT_EQ(hooks.Texts(), QStringList{"Please Select snapin Path."});

    hooks.runDialog = [](QDialog& d) {
        auto& search = dynamic_cast<CDlgFileSearch&>(d);
        // The snapshot search is opened looking for the extension svspt.
        EXPECT_EQ(search.m_strExtension, "svspt");
        search.m_strResult = "/snap/one.svspt";
        return int(IDOK);
    };
    dialog.OnSearchSnapshot();
    dialog.OnOK();
    EXPECT_EQ(dialog.result(), IDOK);
    EXPECT_EQ(dialog.m_nMode, 1);
    EXPECT_EQ(dialog.m_strSnapshotPath, "/snap/one.svspt");
    // The row added before the switch is not returned in snapshot mode.
    EXPECT_TRUE(dialog.m_lstFiles.isEmpty());
}

// A tree with the sample files at several depths, other files that must not match, a symbolic
// link back up the tree and a link to a sample file.
struct SearchTree
{
    QTemporaryDir dir;
    QSet<QString> expected;

    SearchTree()
    {
        const QString root = dir.path();
        const QString sample = pelinor::test::FixturePst("pstsdk-sample1.pst");
        auto copy = [&](const QString& rel) {
            QDir().mkpath(QFileInfo(root + "/" + rel).path());
            QFile::copy(sample, root + "/" + rel);
            expected.insert(root + "/" + rel);
        };
        copy("a/mail.pst");
        copy("a/b/c/ARCHIVE.PST");
        copy("a/b/offline.ost");
        copy("d/old.Nst");
        // ".pst" is a name that starts with a dot and must still be found.
        copy(".pst");
        Touch(root + "/a/mail.pst.bak");
        Touch(root + "/a/b/notes.txt");
        Touch(root + "/a/b/c/snap.svspt");
        Touch(root + "/d/SNAP2.SVSPT");
        // The loop link points back at the folder that contains it, so following links blindly
        // would never end.
        QFile::link(root + "/a", root + "/a/b/c/loop");
        // d/link.pst is not in expected; the set and size checks mean it must not be listed.
        QFile::link(root + "/a/mail.pst", root + "/d/link.pst");
    }
};

template <class Dialog>
void WaitForSearchEnd(Dialog& dialog)
{
    // Polls until the worker has cleared m_bSearching; the ASSERT ends only this helper, so the
    // test carries on after a timeout.
    ASSERT_EVENTUALLY(dialog.m_bSearching == 0, 20000);
}

TEST(DiskSearch, PstSearchFindsSamplesOnceThroughALinkLoop)
{
    PELINOR_REQUIRE_FIXTURES();
    SearchTree tree;
    ScriptedUiHooks hooks;
    CDlgPstFileSearch dialog;
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "PST Files Search");

    // The trailing slash is dropped: found paths are compared with expected ones built without a
    // doubled slash.
    hooks.folders.push_back(tree.dir.path() + "/");
    dialog.OnSearch();
    EXPECT_EQ(dialog.m_bSearching, 1);
    EXPECT_FALSE(dialog.GetDlgItem(IDOK)->isEnabled());
    // Cancel is ignored while the search runs, so the dialog stays open.
    dialog.OnCancel();  // ignored while searching
    EXPECT_TRUE(dialog.isVisible());
    WaitForSearchEnd(dialog);
    const QStringList found = Column0(*dialog.m_wndResultGrid);
    EXPECT_EQ(QSet<QString>(found.begin(), found.end()), tree.expected);
    EXPECT_EQ(found.size(), tree.expected.size());
    EXPECT_TRUE(dialog.GetDlgItem(IDOK)->isEnabled());
    // Once the search ends, OK is enabled again and the control with id 227 is disabled.
    EXPECT_FALSE(dialog.GetDlgItem(227)->isEnabled());
    // Each match is a copy of the same sample, so any row shows its size.
    EXPECT_EQ(dialog.m_wndResultGrid->GetCellText(0, 1), "271,360");

    // Cancelling the browser searches the earlier folder again; nothing is listed twice.
    hooks.folders.push_back(QString());
    dialog.OnSearch();
    WaitForSearchEnd(dialog);
    EXPECT_EQ(dialog.m_wndResultGrid->GetRowCount(), tree.expected.size());

    dialog.OnOK();
    // OK with no checked row keeps the dialog open with this message.
    EXPECT_EQ(hooks.shown.back().text, "Please check at least one PST file using checkbox.");
    dialog.m_wndResultGrid->SetRowCheck(1, 1);
    dialog.OnOK();
    EXPECT_EQ(dialog.result(), IDOK);
    // m_lstFiles holds only the path of the row that was checked.
    EXPECT_EQ(dialog.m_lstFiles, QStringList{dialog.m_wndResultGrid->GetCellText(1, 0)});
}

// A folder of thousands of Outlook files: each is listed once, the list takes them a batch at a
// time (not a row per file, which holds the window), and a second search adds nothing; Add Files
// takes them all over once.
TEST(DiskSearch, ThousandsOfFilesAreListedOnceInFewUpdates)
{
    constexpr int kFiles = 3000;
    QTemporaryDir dir;
    QSet<QString> expected;
    for (int i = 0; i < kFiles; ++i) {
        // Files are spread across f0, f1 and f2 by i % 3; every tenth i also gets a .txt file, 300
        // in all, which must not match.
        const QString path = dir.path() + QString("/f%1/mail%2.pst").arg(i % 3).arg(i);
        Touch(path);
        expected.insert(path);
        if (i % 10 == 0)
            Touch(dir.path() + QString("/f%1/notes%2.txt").arg(i % 3).arg(i));
    }
    ScriptedUiHooks hooks;
    CDlgPstFileSearch dialog;
    dialog.show();
    int insertions = 0;
    // Counts rowsInserted signals over both searches; at most kFiles / 20 = 150 means rows arrive
    // in batches averaging at least 20, and the second search must add none.
    QObject::connect(dialog.m_wndResultGrid->model(), &QAbstractItemModel::rowsInserted, [&] { ++insertions; });
    for (int search = 0; search < 2; ++search) {
        hooks.folders.push_back(dir.path());
        dialog.OnSearch();
        WaitForSearchEnd(dialog);
        const QStringList found = Column0(*dialog.m_wndResultGrid);
        EXPECT_EQ(found.size(), kFiles);
        EXPECT_EQ(QSet<QString>(found.begin(), found.end()), expected);
    }
    EXPECT_LE(insertions, kFiles / 20);
    // Each file holds the single byte "x", so its size reads "1".
    EXPECT_EQ(dialog.m_wndResultGrid->GetCellText(0, 1), "1");

    // Add Files lists every checked file once, beside the one it had.
    CAddMultipleFiles add;
    add.show();
    // One file is added first; the search then returns all 3000 including it, and the total of
    // 3000 shows it was not added twice.
    hooks.openFiles.push_back({dir.path() + "/f0/mail0.pst"});
    add.OnAddFiles();
    hooks.runDialog = [&](QDialog& d) {
        auto& search = dynamic_cast<CDlgPstFileSearch&>(d);
        search.m_lstFiles = QStringList(expected.begin(), expected.end());
        return int(IDOK);
    };
    add.OnSearchFiles();
    EXPECT_EQ(add.m_wndFileGrid->GetRowCount(), kFiles);
}

TEST(DiskSearch, StopEndsTheSearchAndRestoresTheControls)
{
    PELINOR_REQUIRE_FIXTURES();
    SearchTree tree;
    ScriptedUiHooks hooks;
    CDlgPstFileSearch dialog;
    dialog.show();
    hooks.folders.push_back(tree.dir.path());
    // The worker waits for the GUI thread to show the first folder, so the stop lands before
    // the first entry.
    dialog.OnSearch();
    dialog.OnStop();
    // Stop disables the control with id 227 at once, before the worker has finished.
    EXPECT_FALSE(dialog.GetDlgItem(227)->isEnabled());
    WaitForSearchEnd(dialog);
    EXPECT_EQ(dialog.m_wndResultGrid->GetRowCount(), 0);
    // After the stop, the control with id 1119 is enabled again.
    EXPECT_TRUE(dialog.GetDlgItem(1119)->isEnabled());

    // The single-choice search stops on Escape and stays open.
    CDlgFileSearch single;
    single.show();
    hooks.folders.push_back(tree.dir.path());
    single.OnSearch();
    QTest::keyClick(&single, Qt::Key_Escape);
    WaitForSearchEnd(single);
    EXPECT_TRUE(single.isVisible());
    EXPECT_EQ(single.m_wndResultGrid->GetRowCount(), 0);
    // Escape stops the search without closing the dialog, and leaves m_nRunState at 1.
    EXPECT_EQ(single.m_nRunState.load(), 1);
}

TEST(DiskSearch, SingleChoiceSearchMatchesItsExtension)
{
    PELINOR_REQUIRE_FIXTURES();
    SearchTree tree;
    const QString root = tree.dir.path();
    struct Case { const char* extension; QSet<QString> expected; };
    const Case cases[] = {
        {"svspt", {root + "/a/b/c/snap.svspt", root + "/d/SNAP2.SVSPT"}},
        {" ost", {root + "/a/b/offline.ost", root + "/d/old.Nst"}},
    };
    for (const Case& c : cases) {
        ScriptedUiHooks hooks;
        CDlgFileSearch dialog;
        dialog.m_strExtension = c.extension;
        dialog.show();
        EXPECT_EQ(dialog.windowTitle(), "Search PST File(s)");
        hooks.folders.push_back(QString());  // a cancelled browser starts nothing
        dialog.OnSearch();
        // No folder chosen, so no search is started.
        EXPECT_EQ(dialog.m_bSearching, 0);
        hooks.folders.push_back(root);
        dialog.OnSearch();
        WaitForSearchEnd(dialog);
        const QStringList found = Column0(*dialog.m_wndResultGrid);
        EXPECT_EQ(QSet<QString>(found.begin(), found.end()), c.expected) << c.extension;

        dialog.OnOK();
        EXPECT_EQ(hooks.shown.back().text, "Please select a PST File.");
        // Selecting row 1 (any row works) makes OK return that row's path in m_strResult.
        dialog.m_wndResultGrid->GetRow(1)->setSelected(true);
        dialog.OnOK();
        EXPECT_EQ(dialog.result(), IDOK);
        EXPECT_EQ(dialog.m_strResult, found[1]);
    }
}

TEST(ClosePst, ReturnsTheRowsStillCheckedAfterAConfirmation)
{
    ScriptedUiHooks hooks;
    CDlgClosePst dialog;
    // The empty entry is skipped, so row 2 is "/m/three.ost".
    dialog.m_lstOpenFiles = QStringList{"/m/one.pst", "", "/m/two.pst", "/m/three.ost"};
    dialog.show();
    EXPECT_EQ(Column0(*dialog.m_wndPstGrid), (QStringList{"/m/one.pst", "/m/two.pst", "/m/three.ost"}));
    // Rows start unchecked, so OK first asks for a selection.
    dialog.OnOK();
    EXPECT_EQ(hooks.shown.back().text, "Please select at least one PST file.");

    // Each click toggles a row: rows 0 and 2 are checked, then row 0 is unchecked again, so after
    // IDYES only "/m/three.ost" remains.
    dialog.m_wndPstGrid->OnRowCheckClick(0);
    dialog.m_wndPstGrid->OnRowCheckClick(2);
    hooks.answers = {IDNO};
    // IDNO to the confirmation keeps the dialog open with the checks as they were.
    dialog.OnOK();
    EXPECT_EQ(hooks.shown.back().text, "Are you sure you want to close selected PST file?");
    EXPECT_EQ(hooks.shown.back().caption, "Confirmation");
    EXPECT_TRUE(dialog.isVisible());
    dialog.m_wndPstGrid->OnRowCheckClick(0);
    hooks.answers = {IDYES};
    dialog.OnOK();
    EXPECT_EQ(dialog.result(), IDOK);
    EXPECT_EQ(dialog.m_lstSelected, QStringList{"/m/three.ost"});
}

TEST(SaveSnapShot, NameIsCleanedAndAnExistingFileIsNotReplacedUnasked)
{
    QTemporaryDir dir;
    ScriptedUiHooks hooks;
    CDlgSaveSnapShot dialog;
    dialog.m_strPSTPath = "/m/one.pst";
    dialog.show();
    EXPECT_EQ(dialog.m_wndPstLabel->text(), "/m/one.pst");
    dialog.OnOK();
    EXPECT_EQ(hooks.shown.back().text, "Please select the Snapshot Folder Path");

    hooks.folders.push_back(dir.path() + "/");
    dialog.OnBrowseFolder();
    // The chosen folder is stored without its trailing slash.
    EXPECT_EQ(dialog.m_strFolder, dir.path());
    auto* name = qobject_cast<QLineEdit*>(dialog.GetDlgItem(1148));
    // Trimmed and cleaned, "  ../ " leaves no name, so the name is asked for.
    name->setText("  ../ ");
    dialog.OnOK();
    EXPECT_EQ(hooks.shown.back().text, "Please select the Snapshot File Name");

    name->setText(" ../../etc/evil ");
    dialog.OnOK();
    // Separators and leading dots are removed, so the file stays directly in the chosen folder and
    // is not hidden.
    EXPECT_FALSE(dialog.m_strName.contains('/'));
    EXPECT_FALSE(dialog.m_strName.startsWith('.')) << "a snapshot must not become a hidden file";
    EXPECT_EQ(QFileInfo(dialog.GetSnapshotFilePath()).path(), dir.path());
    EXPECT_EQ(dialog.result(), IDOK);

    CDlgSaveSnapShot again;
    again.show();
    hooks.folders.push_back(dir.path());
    again.OnBrowseFolder();
    qobject_cast<QLineEdit*>(again.GetDlgItem(1148))->setText("taken");
    // The file is created after the name is typed but before OK, so the check for an existing file
    // runs at OK.
    Touch(dir.path() + "/taken.svspt");
    hooks.answers = {IDNO};
    again.OnOK();
    // IDNO to the replace question keeps the dialog open; IDYES accepts and keeps the name with
    // the .svspt extension.
    EXPECT_TRUE(hooks.shown.back().text.contains("already exists"));
    EXPECT_TRUE(again.isVisible());
    hooks.answers = {IDYES};
    again.OnOK();
    EXPECT_EQ(again.result(), IDOK);
    EXPECT_EQ(again.GetSnapshotFilePath(), dir.path() + "/taken.svspt");
}

}  // namespace
