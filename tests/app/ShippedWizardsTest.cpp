// The job wizards as the started program opens them from its ribbon, over a sample file: their
// help links, stopping a running job from the keyboard, and the job's report.
#include "app/CommandIds.h"
#include "browse/ElidedTextToolTip.h"
#include "browse/QMFolderView.h"
#include "browse/searchui/DlgSearch.h"
#include "exchange/ExportInLiveExchangeSheet.h"
#include "jobs/JobDialog.h"
#include "jobs/SourceFolderPage.h"
#include "jobs/SourceFolderTree.h"
#include "output/ExportSheet.h"
#include "output/ExportTargetPage.h"
#include "output/SaveSheet.h"
#include "output/SaveStatusPage.h"
#include "output/SaveTargetPage.h"
#include "platform/Folders.h"
#include "engine/records/PstMessages.h"
#include "platform/Window.h"
#include "tests/app/AppFixture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitFor.h"

#include <QDir>
#include <QTreeWidgetItem>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <set>

using namespace pelinor::test;

namespace {

const QString kStopQuestion = QStringLiteral("Would you like to stop the process?");

// From the folder page: new PSTs into folder, then Next up to the status page, where the job starts.
void StartExportFromCheckedFolders(CExportSheet& sheet, const QString& folder) {
  sheet.OnNext();
  TestUiHooks().QueueFolder(folder);
  sheet.TargetPage()->BrowseFolderButton()->click();
  sheet.OnNext();
  sheet.OnNext();
}

// The same with every root of the wizard's source tree checked.
void StartExportIntoNewPsts(CExportSheet& sheet, const QString& folder) {
  PumpPendingMessages();  // the source tree's posted fill
  TreeControl& tree = sheet.FolderPage()->Tree()->Control();
  for (HTREEITEM root = tree.GetChildItem(TVI_ROOT); root; root = tree.GetNextSiblingItem(root)) tree.SetCheck(root, true);
  StartExportFromCheckedFolders(sheet, folder);
}

bool WaitForJobEnd(CExportSheet& sheet) {
  return PumpUntil([&] { return sheet.StatusPage()->m_bJobFinished; }, kWaitMs);
}

// The folders of the source tree below item by their paths ("Root - Mailbox\\Inbox"), in tree order.
void CollectFolders(TreeControl& tree, HTREEITEM item, const QString& prefix, std::vector<std::pair<QString, HTREEITEM>>* out) {
  for (HTREEITEM child = tree.GetChildItem(item); child; child = tree.GetNextSiblingItem(child)) {
    const QString path = prefix.isEmpty() ? tree.GetItemText(child) : prefix + QLatin1Char('\\') + tree.GetItemText(child);
    out->emplace_back(path, child);
    CollectFolders(tree, child, path, out);
  }
}

}  // namespace

class ShippedWizards : public ::testing::Test {
 protected:
  void SetUp() override {
    PELINOR_REQUIRE_FIXTURES();
    ClearProgramSettings();
    ASSERT_TRUE(m_out.isValid());
    const QString sample = CopyFixtureToTemp(QStringLiteral("aspose-SampleOstFile.ost"));
    ASSERT_FALSE(sample.isEmpty());
    QueueAddFiles({sample});
    run = std::make_unique<StartedApp>(true);
    ASSERT_TRUE(run->started);
    frame = run->frame;
    ASSERT_EVENTUALLY(!TestUiHooks().Dialogs().empty(), kWaitMs);
    ASSERT_EVENTUALLY(frame->FoldersTree()->GetSelectedFolder() != nullptr, kWaitMs);
    TestUiHooks().Reset();
  }
  void TearDown() override {
    TestUiHooks().QueueMessageBoxAnswer(IDYES);
    TestUiHooks().QueueMessageBoxAnswer(IDNO);
    run.reset();
  }

  std::unique_ptr<StartedApp> run;
  CMainFrame* frame = nullptr;
  QTemporaryDir m_out;
};

TEST_F(ShippedWizards, ReadMoreLinksOpenTheHelpPagesShippedWithTheProgram) {
  const struct {
    UINT command;
    QStringList pages;
  } wizards[] = {
      {ID_EXPORT_ALL_TO_PST, {"TarvoxPelinor-IncrementalExport.html", "TarvoxPelinor-AdvancedOptions.html"}},
      {ID_EXPORT_EXCHANGE_MAILBOX, {"TarvoxPelinor-DuplicateItems.html", "TarvoxPelinor-AdvancedOptions.html"}},
  };
  for (const auto& wizard : wizards) {
    TestUiHooks().Reset();
    QStringList clicked;
    TestUiHooks().QueueDialogAction([&](QDialog& sheet) {
      for (QPushButton* link : sheet.findChildren<QPushButton*>()) {
        if (link->text() != QStringLiteral("Read More...") || link->isHidden()) continue;
        TestUiHooks().QueueShellOpen(true);
        link->click();
        clicked << link->text();
      }
      sheet.reject();
    });
    ASSERT_TRUE(TriggerCommand(frame, wizard.command)) << wizard.command;
    EXPECT_EQ(clicked.size(), wizard.pages.size()) << wizard.command;
    QStringList opened;
    for (const QString& path : TestUiHooks().ShellOpened()) {
      EXPECT_TRUE(QFileInfo(path).isFile()) << path.toStdString();
      EXPECT_EQ(QFileInfo(path).absolutePath(), ProgramFolder());
      opened << QFileInfo(path).fileName();
    }
    opened.sort();
    QStringList expected = wizard.pages;
    expected.sort();
    EXPECT_EQ(opened, expected) << wizard.command;
    EXPECT_TRUE(TestUiHooks().MessageTexts().isEmpty()) << TestUiHooks().MessageTexts().join('|').toStdString();
  }
}

TEST_F(ShippedWizards, EscapeAfterAConfirmedStopNeitherAsksAgainNorResumes) {
  int runStateAfterSecondEscape = -1;
  bool finished = false;
  QString outcome;
  TestUiHooks().QueueDialogAction([&](QDialog& dialog) {
    auto& sheet = dynamic_cast<CExportSheet&>(dialog);
    StartExportIntoNewPsts(sheet, m_out.path());
    // The job thread tells its end through the GUI thread's queue: unpumped, it is still running.
    TestUiHooks().QueueMessageBoxAnswer(IDYES);
    QTest::keyClick(&sheet, Qt::Key_Escape);
    TestUiHooks().QueueMessageBoxAnswer(IDNO);
    QTest::keyClick(&sheet, Qt::Key_Escape);
    runStateAfterSecondEscape = sheet.StatusPage()->m_nRunState;
    finished = WaitForJobEnd(sheet);
    outcome = sheet.StatusPage()->OutcomeShown();
    sheet.done(IDOK);
  });
  ASSERT_TRUE(TriggerCommand(frame, ID_EXPORT_ALL_TO_PST));
  EXPECT_EQ(TestUiHooks().MessageTexts().count(kStopQuestion), 1) << TestUiHooks().MessageTexts().join('|').toStdString();
  EXPECT_EQ(runStateAfterSecondEscape, RUN_STATE_STOP);
  EXPECT_TRUE(finished);
  EXPECT_TRUE(outcome.startsWith(QStringLiteral("Process stopped by the user"))) << outcome.toStdString();
}

TEST_F(ShippedWizards, AReportThatCannotBeOpenedOrSavedIsSaidWithItsPath) {
  const QString report = m_out.filePath(QStringLiteral("report.html"));
  const QString unwritable = m_out.filePath(QStringLiteral("missing/report.html"));
  bool finished = false;
  TestUiHooks().QueueDialogAction([&](QDialog& dialog) {
    auto& sheet = dynamic_cast<CExportSheet&>(dialog);
    StartExportIntoNewPsts(sheet, m_out.path());
    finished = WaitForJobEnd(sheet);
    TestUiHooks().Reset();
    // Saved, and the desktop has nothing to open it with.
    TestUiHooks().QueueSaveFile(report);
    TestUiHooks().QueueMessageBoxAnswer(IDYES);
    TestUiHooks().QueueShellOpen(false, QStringLiteral("Unable to detect a launcher"));
    sheet.StatusPage()->SaveReportButton()->click();
    // A folder that does not exist.
    TestUiHooks().QueueSaveFile(unwritable);
    sheet.StatusPage()->SaveReportButton()->click();
    sheet.done(IDOK);
  });
  ASSERT_TRUE(TriggerCommand(frame, ID_EXPORT_ALL_TO_PST));
  ASSERT_TRUE(finished);
  EXPECT_TRUE(QFileInfo(report).isFile());
  EXPECT_EQ(TestUiHooks().ShellOpened(), QStringList{report});
  const QStringList texts = TestUiHooks().MessageTexts();
  ASSERT_EQ(texts.size(), 3) << texts.join('|').toStdString();
  EXPECT_TRUE(texts[1].contains(report) && texts[1].contains(QStringLiteral("Unable to detect a launcher")))
      << texts[1].toStdString();
  EXPECT_TRUE(texts[2].contains(unwritable)) << texts[2].toStdString();
  EXPECT_FALSE(QFileInfo::exists(unwritable));
}

// A click on a folder's box checks or clears it with every folder below it, however often the
// user changed his mind before; the job takes exactly the folders shown checked.
TEST_F(ShippedWizards, EveryClickInTheSourceTreeSetsTheFoldersBelowAndTheJobTakesWhatIsShown) {
  // The store's top (its user folders below it) and the file's own item above it.
  const QString top, file = QStringLiteral("<file>");
  const QString inbox = QStringLiteral("Inbox");
  const QString sub1 = inbox + QStringLiteral("\\sub1");
  const struct {
    const char* name;
    std::vector<std::pair<QString, bool>> clicks;
  } sequences[] = {
      {"folder, parent, parent cleared, folder again", {{inbox, true}, {top, true}, {top, false}, {inbox, true}}},
      {"folder, folder cleared, parent, folder cleared", {{inbox, true}, {inbox, false}, {top, true}, {inbox, false}}},
      {"parent, one sub-folder cleared", {{top, true}, {sub1, false}}},
      {"sub-folder, folder, folder cleared, sub-folder again", {{sub1, true}, {inbox, true}, {inbox, false}, {sub1, true}}},
      {"file, folder cleared, top cleared, top again", {{file, true}, {inbox, false}, {top, false}, {top, true}}},
  };
  for (const auto& sequence : sequences) {
    SCOPED_TRACE(sequence.name);
    TestUiHooks().Reset();
    QStringList wrongBoxes;
    std::set<QString> expectedFolders, processedFolders;
    bool finished = false;
    TestUiHooks().QueueDialogAction([&](QDialog& dialog) {
      auto& sheet = dynamic_cast<CExportSheet&>(dialog);
      PumpPendingMessages();  // the source tree's posted fill
      TreeControl& tree = sheet.FolderPage()->Tree()->Control();
      const HTREEITEM root = tree.GetChildItem(TVI_ROOT);  // the file, then the store's top
      std::vector<std::pair<QString, HTREEITEM>> folders;
      CollectFolders(tree, tree.GetChildItem(root), QString(), &folders);
      std::map<QString, HTREEITEM> byPath(folders.begin(), folders.end());
      byPath[top] = tree.GetChildItem(root);
      const QString store = tree.GetItemText(byPath[top]);
      byPath[file] = root;
      // The user's clicks, starting from a tree without checks; the model sets each clicked
      // folder and every folder below it.
      std::map<QString, bool> model;
      const auto click = [&](HTREEITEM item, bool checked) {
        CQMFoldersTree::Item(item)->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
      };
      click(root, true);
      click(root, false);
      for (const auto& [path, item] : folders) model[path] = false;
      for (const auto& [path, checked] : sequence.clicks) {
        if (!byPath.count(path)) {
          wrongBoxes << QStringLiteral("no folder ") + path;
          continue;
        }
        click(byPath[path], checked);
        for (auto& [other, state] : model)
          if (path == top || path == file || other == path || other.startsWith(path + QLatin1Char('\\')))
            state = checked;
      }
      for (const auto& [path, item] : folders) {
        if (tree.GetCheck(item) != model[path]) wrongBoxes << path;
        if (model[path]) expectedFolders.insert(store + QLatin1Char('\\') + path);  // rows name the store first
      }
      StartExportFromCheckedFolders(sheet, m_out.path());
      finished = WaitForJobEnd(sheet);
      GridControl* grid = sheet.StatusPage()->StatusGrid();
      for (int r = 0; r < grid->GetRowCount(); ++r) processedFolders.insert(grid->GetCellText(r, kColSourceFolder));
      sheet.done(IDOK);
    });
    ASSERT_TRUE(TriggerCommand(frame, ID_EXPORT_ALL_TO_PST));
    EXPECT_TRUE(wrongBoxes.isEmpty()) << "boxes that differ from the clicks: " << wrongBoxes.join(", ").toStdString();
    EXPECT_TRUE(finished);
    const auto lines = [](const std::set<QString>& paths) {
      QStringList list(paths.begin(), paths.end());
      return list.join(QLatin1Char('\n')).toStdString();
    };
    EXPECT_EQ(lines(processedFolders), lines(expectedFolders));
    QDir(m_out.path()).removeRecursively();
    QDir().mkpath(m_out.path());
  }
}

// The Search window, opened and closed before the save wizard, leaves the engine's item listing
// stopped; the wizard's job takes the engine back and saves the folders the user checked. A run
// that finds nothing to save is not told as a success.
TEST_F(ShippedWizards, TheSaveWizardSavesTheCheckedFoldersAfterTheSearchWindowWasClosed) {
  bool searchShown = false;
  TestUiHooks().QueueDialogAction([&](QDialog& search) {
    searchShown = dynamic_cast<CDlgSearch*>(&search) != nullptr;
    PumpPendingMessages();  // the search tree's posted fill
    search.reject();
  });
  ASSERT_TRUE(TriggerCommand(frame, ID_SEARCH));
  ASSERT_TRUE(searchShown);

  bool finished = false;
  QString outcome;
  int counted = 0;
  TestUiHooks().QueueDialogAction([&](QDialog& dialog) {
    auto& sheet = dynamic_cast<CSaveSheet&>(dialog);
    PumpPendingMessages();  // the source tree's posted fill
    TreeControl& tree = sheet.m_pFolderPage->Tree()->Control();
    for (HTREEITEM root = tree.GetChildItem(TVI_ROOT); root; root = tree.GetNextSiblingItem(root))
      CQMFoldersTree::Item(root)->setCheckState(0, Qt::Checked);
    sheet.OnWizardNext();
    TestUiHooks().QueueFolder(m_out.path());
    sheet.m_pTargetPage->OnBrowse();
    sheet.OnWizardNext();
    sheet.OnWizardNext();
    finished = PumpUntil([&] { return sheet.m_pStatusPage->m_bJobFinished; }, kWaitMs);
    outcome = sheet.m_pStatusPage->OutcomeShown();
    GridControl* grid = sheet.m_pStatusPage->StatusGrid();
    for (int r = 0; r < grid->GetRowCount(); ++r) counted += grid->GetCellText(r, kColItemCount).toInt();
    sheet.done(IDOK);
  });
  ASSERT_TRUE(TriggerCommand(frame, ID_SAVE_ALL_ITEMS));
  ASSERT_TRUE(finished);
  EXPECT_GT(counted, 0);
  EXPECT_EQ(outcome, QStringLiteral("Process completed successfully"));
  EXPECT_GT(FilesBelow(m_out.path()).size(), 0);
}

// The folder selected in the main window is the wizard's preset: with a folder of the second
// file selected, the source tree opens its branch and shows partial checks above it, and the
// job takes exactly the folders shown checked after the user ticked the first file.
TEST_F(StartedAppTest, TheWizardsPresetFolderOfAnotherFileIsShownAndTheJobTakesWhatIsShown) {
  QTemporaryDir out;
  ASSERT_TRUE(out.isValid());
  const QString fileA = CopyFixtureToTemp(QStringLiteral("pstsdk-sample1.pst"));
  const QString fileB = CopyFixtureToTemp(QStringLiteral("pstsdk-sample2.pst"));
  QueueAddFiles({fileA, fileB});
  run = std::make_unique<StartedApp>(true);
  ASSERT_TRUE(run->started);
  CMainFrame* frame = run->frame;
  CQMFoldersTree* mainTree = frame->FoldersTree();
  ASSERT_EVENTUALLY(!TestUiHooks().Dialogs().empty(), kWaitMs);
  ASSERT_EQ(mainTree->topLevelItemCount(), 2);
  QTreeWidgetItem* rootB = mainTree->topLevelItem(1);
  ASSERT_EQ(rootB->text(0), fileB);
  mainTree->expandItem(rootB);
  ASSERT_EVENTUALLY(FindFolder(rootB, QStringLiteral("Sample2")) != nullptr, kWaitMs);
  QTreeWidgetItem* folderB = FindFolder(rootB, QStringLiteral("Sample2"));
  mainTree->setCurrentItem(folderB);
  ASSERT_EVENTUALLY(mainTree->GetSelectedFolder() == CQMFoldersTree::Handle(folderB), kWaitMs);
  TestUiHooks().Reset();

  QStringList hidden;
  int checkedInB = 0, rowsOfA = 0, rowsOfB = 0;
  bool presetSeen = false, finished = false;
  TestUiHooks().QueueDialogAction([&](QDialog& dialog) {
    auto& sheet = dynamic_cast<CExportSheet&>(dialog);
    PumpPendingMessages();  // the source tree's posted fill
    CSourceFolderTree* source = sheet.FolderPage()->Tree();
    std::function<void(QTreeWidgetItem*)> look = [&](QTreeWidgetItem* item) {
      if (item->checkState(0) == Qt::Checked) {
        presetSeen = presetSeen || item->text(0) == QStringLiteral("Sample2");
        for (QTreeWidgetItem* p = item->parent(); p; p = p->parent())
          if (!p->isExpanded() || p->checkState(0) == Qt::Unchecked) hidden << item->text(0) + " below " + p->text(0);
      }
      for (int i = 0; i < item->childCount(); ++i) look(item->child(i));
    };
    ASSERT_EQ(source->topLevelItemCount(), 2);
    for (int i = 0; i < source->topLevelItemCount(); ++i) look(source->topLevelItem(i));
    // The user ticks the first file whole; of the second, the job is to take what is shown checked.
    source->topLevelItem(0)->setCheckState(0, Qt::Checked);
    std::function<void(HTREEITEM)> count = [&](HTREEITEM item) {
      TreeControl& tree = source->Control();
      for (HTREEITEM child = tree.GetChildItem(item); child; child = tree.GetNextSiblingItem(child)) {
        if (tree.GetCheck(child) && source->IsFolderItem(child)) ++checkedInB;
        count(child);
      }
    };
    count(CQMFoldersTree::Handle(source->topLevelItem(1)));
    StartExportFromCheckedFolders(sheet, out.path());
    finished = WaitForJobEnd(sheet);
    GridControl* grid = sheet.StatusPage()->StatusGrid();
    for (int r = 0; r < grid->GetRowCount(); ++r) {
      const QString description = grid->GetCellText(r, kColDescription);
      if (description.contains(QLatin1Char('"') + fileA + QLatin1Char('"'))) ++rowsOfA;
      if (description.contains(QLatin1Char('"') + fileB + QLatin1Char('"'))) ++rowsOfB;
    }
    sheet.done(IDOK);
  });
  ASSERT_TRUE(TriggerCommand(frame, ID_EXPORT_ALL_TO_PST));
  EXPECT_TRUE(presetSeen);
  EXPECT_TRUE(hidden.isEmpty()) << "checked but hidden: " << hidden.join(", ").toStdString();
  ASSERT_TRUE(finished);
  EXPECT_GT(rowsOfA, 0);
  EXPECT_EQ(rowsOfB, checkedInB);
}

// Where the desktop has no way to open a page or a file (its opener says "no method available"),
// "Read More..." and the report's "Do you want to open report? Yes" say so, with the path.
TEST_F(ShippedWizards, ReadMoreAndTheReportSayWhenTheDesktopCannotOpenThem) {
  QTemporaryDir bin;
  ASSERT_TRUE(bin.isValid());
  QFile opener(bin.filePath(QStringLiteral("xdg-open")));
  ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
  opener.write("#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
  opener.close();
  opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", bin.path().toLocal8Bit() + ':' + path);
  const QString report = m_out.filePath(QStringLiteral("report.html"));
  QStringList readMoreTexts, reportTexts;
  bool finished = false;
  TestUiHooks().QueueDialogAction([&](QDialog& dialog) {
    auto& sheet = dynamic_cast<CExportSheet&>(dialog);
    TestUiHooks().UseDesktopOpener(true);
    sheet.OnNext();  // the target page, with its "Read More..."
    for (QPushButton* link : sheet.findChildren<QPushButton*>())
      if (link->text() == QStringLiteral("Read More...") && link->isVisible()) link->click();
    readMoreTexts = TestUiHooks().MessageTexts();
    sheet.OnBack();
    StartExportIntoNewPsts(sheet, m_out.path());
    finished = WaitForJobEnd(sheet);
    TestUiHooks().Reset();
    TestUiHooks().UseDesktopOpener(true);
    TestUiHooks().QueueSaveFile(report);
    TestUiHooks().QueueMessageBoxAnswer(IDYES);
    sheet.StatusPage()->SaveReportButton()->click();
    reportTexts = TestUiHooks().MessageTexts();
    TestUiHooks().UseDesktopOpener(false);
    sheet.done(IDOK);
  });
  ASSERT_TRUE(TriggerCommand(frame, ID_EXPORT_ALL_TO_PST));
  qputenv("PATH", path);
  ASSERT_EQ(readMoreTexts.size(), 1) << readMoreTexts.join('|').toStdString();
  EXPECT_TRUE(readMoreTexts[0].contains(ProgramFolder())) << readMoreTexts[0].toStdString();
  EXPECT_TRUE(readMoreTexts[0].contains(QStringLiteral("no method available"))) << readMoreTexts[0].toStdString();
  ASSERT_TRUE(finished);
  ASSERT_EQ(reportTexts.size(), 2) << reportTexts.join('|').toStdString();
  EXPECT_TRUE(reportTexts[1].contains(report)) << reportTexts[1].toStdString();
  EXPECT_TRUE(reportTexts[1].contains(QStringLiteral("no method available"))) << reportTexts[1].toStdString();
}

// The save wizard's target takes a folder typed into its field as well as one chosen; a folder
// that does not exist is refused with its name.
TEST_F(ShippedWizards, TheSaveWizardsTargetFieldTakesATypedFolder) {
  int pageAfterMissing = -1, pageAfterTyped = -1;
  QStringList texts;
  TestUiHooks().QueueDialogAction([&](QDialog& dialog) {
    auto& sheet = dynamic_cast<CSaveSheet&>(dialog);
    PumpPendingMessages();
    sheet.OnWizardNext();
    QLineEdit* field = sheet.m_pTargetPage->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    const QString missing = m_out.filePath(QStringLiteral("no-such-folder"));
    QTest::keyClicks(field, missing);
    sheet.OnWizardNext();
    pageAfterMissing = sheet.ActivePage();
    field->selectAll();
    QTest::keyClicks(field, m_out.path() + QLatin1Char('/'));
    sheet.OnWizardNext();
    pageAfterTyped = sheet.ActivePage();
    texts = TestUiHooks().MessageTexts();
    sheet.reject();
  });
  ASSERT_TRUE(TriggerCommand(frame, ID_SAVE_ALL_ITEMS));
  EXPECT_EQ(pageAfterMissing, 1);
  ASSERT_EQ(texts.size(), 1) << texts.join('|').toStdString();
  EXPECT_TRUE(texts[0].contains(m_out.filePath(QStringLiteral("no-such-folder")))) << texts[0].toStdString();
  EXPECT_EQ(pageAfterTyped, 2);
}

// Two files of one folder: their items in the folder tree keep the file names in sight however
// long the folder's path is; the path is cut in the middle.
TEST_F(StartedAppTest, FilesOfOneFolderAreToldApartInTheFolderTree) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.filePath(QStringLiteral("mail-archives-of-the-accounts-department-kept-since-2015/exports"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString a = folder + QStringLiteral("/sample-one.pst"), b = folder + QStringLiteral("/sample-two.pst");
  ASSERT_TRUE(QFile::copy(FixturePst(QStringLiteral("pstsdk-sample1.pst")), a));
  ASSERT_TRUE(QFile::copy(FixturePst(QStringLiteral("pstsdk-sample2.pst")), b));
  QueueAddFiles({a, b});
  run = std::make_unique<StartedApp>(true);
  ASSERT_TRUE(run->started);
  CQMFoldersTree* tree = run->frame->FoldersTree();
  ASSERT_EVENTUALLY(!TestUiHooks().Dialogs().empty(), kWaitMs);
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  run->frame->show();
  QStringList shown;
  for (int i = 0; i < 2; ++i) {
    QTreeWidgetItem* root = tree->topLevelItem(i);
    ASSERT_LT(tree->visualItemRect(root).width(), tree->fontMetrics().horizontalAdvance(root->text(0)))
        << "the default width cuts the path";
    shown << ShownPathText(tree, tree->model()->index(i, 0));
  }
  EXPECT_TRUE(shown[0].startsWith(QLatin1Char('/'))) << shown[0].toStdString();
  EXPECT_TRUE(shown[0].endsWith(QStringLiteral("sample-one.pst"))) << shown[0].toStdString();
  EXPECT_TRUE(shown[1].endsWith(QStringLiteral("sample-two.pst"))) << shown[1].toStdString();
}
