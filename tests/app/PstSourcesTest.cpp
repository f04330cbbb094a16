// PST sources end to end in a started program with the real PST engine and the sample files:
// adding, listing, expanding, closing, and saving and loading recovery snapshots.
#include "app/CommandIds.h"
#include "companions/pstformat/Encoding.h"
#include "companions/pstformat/FileLayout.h"
#include "browse/ItemFilterHeader.h"
#include "browse/QMFolderView.h"
#include "browse/QMItemView.h"
#include "browse/preview/QMPreviewView.h"
#include "platform/Folders.h"
#include "platform/ribbon/CaptionBar.h"
#include "sources/AddMultipleFiles.h"
#include "sources/DlgClosePst.h"
#include "sources/DlgPstFileSearch.h"
#include "sources/DlgSaveSnapShot.h"
#include "tests/app/AppFixture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#include <vector>

using namespace pelinor::test;

namespace {



void QueueSnapshotTarget(const QString& folder, const QString& name) {
  TestUiHooks().QueueDialogAction([folder, name](QDialog& dialog) {
    auto& target = dynamic_cast<CDlgSaveSnapShot&>(dialog);
    TestUiHooks().QueueFolder(folder);
    target.OnBrowseFolder();
    const QList<QLineEdit*> edits = target.findChildren<QLineEdit*>();
    ASSERT_EQ(edits.size(), 2);
    edits[1]->setText(name);
    target.OnOK();
  });
}

// Every folder below item as "/a/b" paths, in tree order.
QStringList FolderNames(const QTreeWidgetItem* item, const QString& prefix = QString()) {
  QStringList names;
  for (int i = 0; i < item->childCount(); ++i) {
    const QString name = prefix + QLatin1Char('/') + item->child(i)->text(0);
    names << name << FolderNames(item->child(i), name);
  }
  return names;
}


QStringList RootTexts(const CQMFoldersTree* tree) {
  QStringList texts;
  for (int i = 0; i < tree->topLevelItemCount(); ++i) texts << tree->topLevelItem(i)->text(0);
  return texts;
}

bool Shown(const QString& text) { return TestUiHooks().MessageTexts().contains(text); }

QStringList DialogClasses() {
  QStringList classes;
  for (const ShownDialog& dialog : TestUiHooks().Dialogs()) classes << dialog.className;
  return classes;
}

}  // namespace

class PstSources : public ::testing::Test {
 protected:
  void SetUp() override {
    PELINOR_REQUIRE_FIXTURES();
    ClearProgramSettings();
    sample1 = CopyFixtureToTemp(QStringLiteral("pstsdk-sample1.pst"));
    sample2 = CopyFixtureToTemp(QStringLiteral("pstsdk-sample2.pst"));
    ASSERT_FALSE(sample1.isEmpty());
  }
  void TearDown() override {
    // The close question, then no snapshot.
    TestUiHooks().QueueMessageBoxAnswer(IDYES);
    TestUiHooks().QueueMessageBoxAnswer(IDNO);
    run.reset();
  }

  // Starts the program; the start-up's Add Files dialog adds files, or is cancelled when empty.
  void Start(const QStringList& files) {
    if (files.isEmpty())
      TestUiHooks().QueueDialogResult(IDCANCEL);
    else
      QueueAddFiles(files);
    run = std::make_unique<StartedApp>(true);
    ASSERT_TRUE(run->started);
    frame = run->frame;
    tree = frame->FoldersTree();
    ASSERT_TRUE(frame->Engine()->IsLoaded()) << frame->Engine()->m_strLoadError.toStdString();
    // The start-up has run once the Add Files dialog was answered.
    ASSERT_EVENTUALLY(!TestUiHooks().Dialogs().empty(), kWaitMs);
    ASSERT_EQ(TestUiHooks().Dialogs().front().className, QStringLiteral("CAddMultipleFiles"));
  }

  void AddFromRibbon(const QStringList& files) {
    QueueAddFiles(files);
    ASSERT_TRUE(TriggerCommand(frame, ID_ADD_PST_FILES));
  }

  QString sample1;
  QString sample2;
  std::unique_ptr<StartedApp> run;
  CMainFrame* frame = nullptr;
  CQMFoldersTree* tree = nullptr;
  QTemporaryDir dir;
};

TEST_F(PstSources, OneFileFillsTheTreeAndListsItsFirstFolder) {
  Start({sample1});
  if (HasFatalFailure() || IsSkipped()) return;
  ASSERT_EQ(RootTexts(tree), QStringList{sample1});
  QTreeWidgetItem* root = tree->topLevelItem(0);
  ASSERT_GT(root->childCount(), 0);
  EXPECT_FALSE(root->child(0)->text(0).isEmpty()) << "the single-file path fills the folders at once";

  // The first folder is selected and listed, with the folder's caption and count.
  ASSERT_EQ(tree->currentItem(), root->child(0));
  const int rows = frame->ItemList()->GetRowCount();
  const QString firstCaption = CQMItemView::FolderCaption(root->child(0)->text(0), rows);
  EXPECT_EQ(frame->ItemView()->Caption(), firstCaption);
  EXPECT_EQ(frame->Caption()->Text(), firstCaption);

  QTreeWidgetItem* folder = FindFolder(root, QStringLiteral("Sample1"));
  ASSERT_NE(folder, nullptr) << FolderNames(root).join(QStringLiteral(", ")).toStdString();
  tree->setCurrentItem(folder);
  ASSERT_EVENTUALLY_EQ(frame->Caption()->Text(), QStringLiteral("Sample1: <Item Count = 1>"), kWaitMs);
  EXPECT_EQ(frame->ItemList()->GetRowCount(), 1);
  EXPECT_TRUE(frame->GetSelectedFolderPath().endsWith(QStringLiteral("\\Sample1")))
      << frame->GetSelectedFolderPath().toStdString();
  EXPECT_FALSE(frame->GetSelectedFolderPath().contains(sample1));

  // Opening the listed item hands a message file to the desktop's opener.
  TestUiHooks().QueueShellOpen(true);
  frame->OpenListItem(frame->ItemList()->GetRowAt(0));
  ASSERT_EQ(TestUiHooks().ShellOpened().size(), 1)
      << TestUiHooks().MessageTexts().join(QStringLiteral(" | ")).toStdString();
  const QString opened = TestUiHooks().ShellOpened().front();
  EXPECT_TRUE(opened.endsWith(QStringLiteral(".msg"))) << opened.toStdString();
  EXPECT_GT(QFileInfo(opened).size(), 0);
  // A second open has a file of its own; the first stays for the program that may still read it.
  TestUiHooks().QueueShellOpen(true);
  frame->OpenListItem(frame->ItemList()->GetRowAt(0));
  ASSERT_EQ(TestUiHooks().ShellOpened().size(), 2);
  EXPECT_NE(TestUiHooks().ShellOpened().back(), opened);
  EXPECT_GT(QFileInfo(opened).size(), 0) << "the first open's file was removed";
  EXPECT_GT(QFileInfo(TestUiHooks().ShellOpened().back()).size(), 0);

  // The caption counts the rows the list's filter shows, of the folder's.
  QLineEdit* subjectFilter = frame->ItemList()->FilterHeader()->FilterEdit(ST_ITEM_ROW::kSubject);
  ASSERT_NE(subjectFilter, nullptr);
  subjectFilter->setText(QStringLiteral("no subject is like this"));
  EXPECT_EQ(frame->ItemList()->GetRowCount(), 0);
  EXPECT_EQ(frame->Caption()->Text(), QStringLiteral("Sample1: <Item Count = 0 of 1>"));
  subjectFilter->clear();
  EXPECT_EQ(frame->Caption()->Text(), QStringLiteral("Sample1: <Item Count = 1>"));

  // The ribbon's Search opens the search dialog for the selected folder's PST.
  frame->UpdateCommandUI();
  EXPECT_TRUE(frame->Ribbon()->IsCommandEnabled(ID_SEARCH));
  TestUiHooks().QueueDialogResult(IDCANCEL);
  EXPECT_TRUE(frame->OnCommand(ID_SEARCH));
  ASSERT_FALSE(TestUiHooks().Dialogs().empty());
  EXPECT_EQ(TestUiHooks().Dialogs().back().className, QStringLiteral("CDlgSearch"));
  EXPECT_EQ(tree->m_bSearchDialogOpen, 0);

  // What the window looks like with a PST loaded.
  frame->resize(1366, 820);
  tree->expandAll();
  frame->UpdateCommandUI();
  QCoreApplication::processEvents();
  const QString artifacts = QDir(ProgramFolder() + QStringLiteral("/../artifacts")).absolutePath();
  ASSERT_TRUE(QDir().mkpath(artifacts));
  EXPECT_TRUE(frame->grab().toImage().save(artifacts + QStringLiteral("/main-window-loaded.png")));
}

// Names from old archives and sticks are often Latin-1, not valid text: the search lists such a
// file (and those in such a folder) with its bytes shown, and it opens, as it does when chosen
// through Add Files; the files stay as they were.
TEST_F(PstSources, FilesWhoseNamesAreNotValidTextAreFoundAndOpen) {
  Start({});
  if (HasFatalFailure() || IsSkipped()) return;
  const QByteArray odd = QFile::encodeName(dir.path()) + "/odd";
  const QByteArray chosenFolder = QFile::encodeName(dir.path()) + "/chosen";
  ASSERT_TRUE(QDir().mkpath(QFile::decodeName(odd)));
  ASSERT_TRUE(QDir().mkpath(QFile::decodeName(chosenFolder)));
  ASSERT_EQ(::mkdir((odd + "/\xe9t\xe9").constData(), 0700), 0);
  QFile one(sample1), two(sample2);
  ASSERT_TRUE(one.open(QIODevice::ReadOnly) && two.open(QIODevice::ReadOnly));
  const QByteArray first = one.readAll(), second = two.readAll();
  const struct {
    QByteArray path;
    const QByteArray& bytes;
    QString shown;  // the name as listed
  } files[] = {
      {odd + "/ok.pst", first, QStringLiteral("ok.pst")},
      {odd + "/caf\xe9.pst", second, QStringLiteral("caf\\xE9.pst")},
      {odd + "/\xff\xfe.OST", first, QStringLiteral("\\xFF\\xFE.OST")},
      {odd + "/\xe9t\xe9/inner.pst", second, QStringLiteral("inner.pst")},
      {chosenFolder + "/r\xe9sum\xe9.pst", first, QStringLiteral("r\\xE9sum\\xE9.pst")},
  };
  // Qt's own removal of the temporary folder cannot remove names that are not valid text.
  struct RemovedAtEnd {
    std::vector<QByteArray> paths;
    ~RemovedAtEnd() {
      for (auto it = paths.rbegin(); it != paths.rend(); ++it) ::remove(it->constData());
    }
  } removed;
  removed.paths.push_back(odd + "/\xe9t\xe9");
  for (const auto& f : files) removed.paths.push_back(f.path);
  for (const auto& f : files) {
    FILE* out = std::fopen(f.path.constData(), "wb");
    ASSERT_NE(out, nullptr) << f.path.toStdString();
    ASSERT_EQ(std::fwrite(f.bytes.constData(), 1, size_t(f.bytes.size()), out), size_t(f.bytes.size()));
    std::fclose(out);
  }

  // The search as Add Files opens it, every row checked and taken over.
  TestUiHooks().Reset();
  const QString searched = QFile::decodeName(odd);
  TestUiHooks().QueueDialogAction([searched](QDialog& dialog) {
    auto& chooser = dynamic_cast<CAddMultipleFiles&>(dialog);
    TestUiHooks().QueueDialogAction([searched](QDialog& shown) {
      auto& search = dynamic_cast<CDlgPstFileSearch&>(shown);
      TestUiHooks().QueueFolder(searched);
      search.OnSearch();
      ASSERT_EVENTUALLY(search.m_bSearching == 0, kWaitMs);
      for (int i = 0; i < search.m_wndResultGrid->GetRowCount(); ++i) search.m_wndResultGrid->SetRowCheck(i, 1);
      search.OnOK();
    });
    chooser.OnSearchFiles();
    chooser.OnOK();
  });
  ASSERT_TRUE(TriggerCommand(frame, ID_ADD_PST_FILES));
  ASSERT_EVENTUALLY(tree->topLevelItemCount() == 4, kWaitMs);
  // The one chosen through Add Files, by the name the file dialog decodes.
  AddFromRibbon({QFile::decodeName(files[4].path)});
  ASSERT_EQ(tree->topLevelItemCount(), 5) << TestUiHooks().MessageTexts().join(QLatin1Char('\n')).toStdString();
  const QStringList shown = RootTexts(tree);
  for (const auto& f : files) {
    SCOPED_TRACE(f.shown.toStdString());
    const auto at = std::find_if(shown.begin(), shown.end(), [&](const QString& root) { return root.endsWith(QLatin1Char('/') + f.shown); });
    ASSERT_NE(at, shown.end()) << shown.join(QLatin1Char('\n')).toStdString();
    // It opens: its folders are read from the file named.
    QTreeWidgetItem* root = tree->topLevelItem(int(at - shown.begin()));
    tree->expandItem(root);
    ASSERT_EVENTUALLY(root->childCount() > 0 && !root->child(0)->text(0).isEmpty(), kWaitMs);
    ASSERT_NE(FindFolder(root, &f.bytes == &first ? QStringLiteral("Sample1") : QStringLiteral("Sample2")), nullptr)
        << FolderNames(root).join(QLatin1Char(' ')).toStdString();
  }
  for (const auto& f : files) {
    FILE* in = std::fopen(f.path.constData(), "rb");
    ASSERT_NE(in, nullptr);
    QByteArray now(f.bytes.size() + 1, '\0');
    now.resize(qsizetype(std::fread(now.data(), 1, size_t(now.size()), in)));
    std::fclose(in);
    EXPECT_EQ(now, f.bytes) << "the source changed";
  }
}

TEST_F(PstSources, OneFileThatIsOpenOrUnreadableAddsNoRoot) {
  const QString damaged = dir.filePath(QStringLiteral("damaged.pst"));
  {
    QFile file(damaged);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, '\x5a'));
  }
  // The same name in other letters is another file on Linux.
  const QString otherCase = QFileInfo(sample1).path() + QStringLiteral("/PSTSDK-SAMPLE1.pst");
  ASSERT_TRUE(QFile::copy(sample1, otherCase));
  Start({sample1});
  if (HasFatalFailure() || IsSkipped()) return;
  ASSERT_EQ(tree->topLevelItemCount(), 1);

  struct Case {
    const char* name;
    QString file;
    QStringList roots;
    QString messageStart;
  };
  const Case cases[] = {
      {"already open", sample1, {sample1}, QStringLiteral("\"%1\"\n\nFile Already Added").arg(sample1)},
      {"damaged", damaged, {sample1}, QStringLiteral("Can not open \"%1\".\n\n").arg(damaged)},
      {"same name in other letters", otherCase, {sample1, otherCase}, QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestUiHooks().Reset();
    AddFromRibbon({c.file});
    EXPECT_EQ(RootTexts(tree), c.roots);
    const QStringList texts = TestUiHooks().MessageTexts();
    if (c.messageStart.isEmpty()) {
      EXPECT_TRUE(texts.isEmpty()) << texts.join(QStringLiteral(" | ")).toStdString();
    } else {
      ASSERT_EQ(texts.size(), 1) << texts.join(QStringLiteral(" | ")).toStdString();
      EXPECT_TRUE(texts.front().startsWith(c.messageStart)) << texts.front().toStdString();
    }
  }
  // The first PST's folders stay listed.
  EXPECT_GT(tree->topLevelItem(0)->childCount(), 0);

  // Closing by a path in other letters closes nothing; the exact path closes that PST only.
  frame->ClosePSTFile(sample1.toUpper());
  EXPECT_EQ(RootTexts(tree), (QStringList{sample1, otherCase}));
  // Closing the PST whose folder is listed leaves no selection and an empty list behind.
  QTreeWidgetItem* listed = FindFolder(tree->topLevelItem(1), QStringLiteral("Sample1"));
  ASSERT_NE(listed, nullptr);
  tree->setCurrentItem(listed);
  ASSERT_EVENTUALLY_EQ(frame->ItemList()->GetRowCount(), 1, kWaitMs);
  frame->ClosePSTFile(otherCase);
  EXPECT_EQ(RootTexts(tree), QStringList{sample1});
  EXPECT_EQ(tree->currentItem(), nullptr);
  EXPECT_EQ(frame->ItemList()->GetRowCount(), 0);
}

// A file replaced on disk at the same path is read anew when the path is added again, even when
// its tree root went without the engine closing the old file; the same for a file written since.
// A file whose node index was damaged (two entries of its root page point at each other's pages,
// the page's checksum made to match) opens with all its mail, and the user is told that its index
// was damaged.
TEST_F(PstSources, AFileWhoseIndexIsDamagedOpensWholeAndSaysSo) {
  const QString path = CopyFixtureToTemp(QStringLiteral("tika-testPST.pst"));
  ASSERT_FALSE(path.isEmpty());
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray page = file.readAll().mid(0x47600, pstformat::kBTPageUnicode.size);
    ASSERT_EQ(page.size(), pstformat::kBTPageUnicode.size);
    const QByteArray first = page.mid(0x08, 16), fifth = page.mid(0x68, 16);
    page.replace(0x08, 16, fifth).replace(0x68, 16, first);
    const uint32_t crc = pstformat::FormatCrc(page.constData(), pstformat::kBTPageUnicode.trailerAt);
    page.replace(pstformat::kBTPageUnicode.trailerAt + pstformat::kPageTrailerUnicode.crcAt, 4,
                 QByteArray(reinterpret_cast<const char*>(&crc), 4));
    ASSERT_TRUE(file.seek(0x47600));
    ASSERT_EQ(file.write(page), page.size());
  }
  Start({path});
  if (HasFatalFailure() || IsSkipped()) return;
  ASSERT_EQ(RootTexts(tree), QStringList{path});
  const QStringList texts = TestUiHooks().MessageTexts();
  ASSERT_EQ(texts.size(), 1) << texts.join(QStringLiteral(" | ")).toStdString();
  EXPECT_TRUE(texts.front().startsWith(QStringLiteral("The folders of \"%1\" could not be read completely.\n\n"
                                                      "The file's index is damaged").arg(path)))
      << texts.front().toStdString();
  QTreeWidgetItem* folder = FindFolder(tree->topLevelItem(0), QStringLiteral("Début du fichier de données Outlook"));
  ASSERT_NE(folder, nullptr) << FolderNames(tree->topLevelItem(0)).join(QStringLiteral(", ")).toStdString();
  tree->setCurrentItem(folder);
  ASSERT_EVENTUALLY_EQ(frame->ItemList()->GetRowCount(), 7, kWaitMs);
}

TEST_F(PstSources, APathAddedAgainReadsTheFileNowOnDisk) {
  const QString path = dir.filePath(QStringLiteral("mailbox.pst"));
  ASSERT_TRUE(QFile::copy(sample1, path));
  Start({path});
  if (HasFatalFailure() || IsSkipped()) return;
  ASSERT_EQ(RootTexts(tree), QStringList{path});
  ASSERT_NE(FindFolder(tree->topLevelItem(0), QStringLiteral("Sample1")), nullptr);

  struct Case {
    const char* name;
    QString content;     // the file written at the path before it is added again
    bool sameInode;      // written over in place rather than removed and made anew
    QString folder;      // a folder only the new content has
    QString oldFolder;   // a folder only the old content had
  };
  const Case cases[] = {
      {"replaced by another file", sample2, false, QStringLiteral("Sample2"), QStringLiteral("Sample1")},
      {"written over in place", sample1, true, QStringLiteral("Sample1"), QStringLiteral("Sample2")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The root leaves the tree; the engine still holds the old file by its path.
    delete tree->takeTopLevelItem(0);
    ASSERT_EQ(tree->topLevelItemCount(), 0);
    QFile source(c.content);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    if (!c.sameInode) ASSERT_TRUE(QFile::remove(path));
    QFile target(path);
    ASSERT_TRUE(target.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(target.write(bytes), bytes.size());
    target.close();

    TestUiHooks().Reset();
    AddFromRibbon({path});
    ASSERT_EQ(RootTexts(tree), QStringList{path}) << TestUiHooks().MessageTexts().join(" | ").toStdString();
    QTreeWidgetItem* root = tree->topLevelItem(0);
    EXPECT_NE(FindFolder(root, c.folder), nullptr) << FolderNames(root).join(", ").toStdString();
    EXPECT_EQ(FindFolder(root, c.oldFolder), nullptr) << FolderNames(root).join(", ").toStdString();
  }
}

TEST_F(PstSources, SeveralFilesExpandOnDemandAndOneOfThemCloses) {
  Start({});
  if (HasFatalFailure() || IsSkipped()) return;
  EXPECT_EQ(tree->topLevelItemCount(), 0) << "a cancelled start leaves an empty tree";

  AddFromRibbon({sample1, sample2});
  ASSERT_EQ(RootTexts(tree), (QStringList{sample1, sample2}));
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(tree->topLevelItem(i)->childCount(), 1);
    EXPECT_TRUE(tree->topLevelItem(i)->child(0)->text(0).isEmpty());
  }
  EXPECT_FALSE(frame->HasExpandedPST());

  // Nothing expanded: saving snapshots says so and offers no dialog.
  TestUiHooks().Reset();
  ASSERT_TRUE(TriggerCommand(frame, ID_SAVE_SNAPSHOTS));
  EXPECT_TRUE(TestUiHooks().Dialogs().empty());
  EXPECT_EQ(TestUiHooks().MessageTexts(),
            QStringList{QStringLiteral("Save recovery snapshot has been failed due to folders was not expended. "
                                       "\n\nPlease expand the folders.")});

  // The first expansion loads the level; the second changes nothing.
  QTreeWidgetItem* second = tree->topLevelItem(1);
  tree->expandItem(second);
  ASSERT_EVENTUALLY(second->childCount() > 0 && !second->child(0)->text(0).isEmpty(), kWaitMs);
  ASSERT_NE(FindFolder(second, QStringLiteral("Sample2")), nullptr);
  const QStringList folders = FolderNames(second);
  tree->collapseItem(second);
  tree->expandItem(second);
  QCoreApplication::processEvents();
  EXPECT_EQ(FolderNames(second), folders);
  EXPECT_TRUE(frame->HasExpandedPST());

  // Close the first of the two through the close dialog; the other stays with its folders.
  TestUiHooks().Reset();
  TestUiHooks().QueueDialogAction([](QDialog& dialog) {
    auto& closer = dynamic_cast<CDlgClosePst&>(dialog);
    ASSERT_EQ(closer.m_wndPstGrid->GetRowCount(), 2);
    closer.m_wndPstGrid->SetRowCheck(0, 1);
    closer.m_wndPstGrid->SetRowCheck(1, 0);
    TestUiHooks().QueueMessageBoxAnswer(IDYES);
    closer.OnOK();
  });
  ASSERT_TRUE(TriggerCommand(frame, ID_CLOSE_PST_FILES));
  ASSERT_EQ(TestUiHooks().Dialogs().size(), 1u);
  EXPECT_EQ(TestUiHooks().Dialogs().front().className, QStringLiteral("CDlgClosePst"));
  EXPECT_EQ(RootTexts(tree), QStringList{sample2});
  EXPECT_EQ(FolderNames(tree->topLevelItem(0)), folders);

  // The closed file is gone from the engine too: adding it again opens it afresh.
  AddFromRibbon({sample1});
  EXPECT_EQ(RootTexts(tree), (QStringList{sample2, sample1}));
  EXPECT_FALSE(Shown(QStringLiteral("\"%1\"\n\nFile Already Added").arg(sample1)));

  // With one PST left, Close PST Files asks once, by its name.
  frame->ClosePSTFile(sample2);
  TestUiHooks().Reset();
  TestUiHooks().QueueMessageBoxAnswer(IDYES);
  ASSERT_TRUE(TriggerCommand(frame, ID_CLOSE_PST_FILES));
  EXPECT_EQ(TestUiHooks().MessageTexts(),
            QStringList{QStringLiteral("Are you sure you want to close \"%1\" File?").arg(sample1)});
  EXPECT_EQ(tree->topLevelItemCount(), 0);
  EXPECT_EQ(frame->ItemList()->GetRowCount(), 0);
}

TEST_F(PstSources, SnapshotSavedAfterExpandingLoadsIntoAFreshRun) {
  Start({});
  if (HasFatalFailure() || IsSkipped()) return;
  AddFromRibbon({sample1, sample2});
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  QTreeWidgetItem* first = tree->topLevelItem(0);
  tree->expandItem(first);
  ASSERT_EVENTUALLY(first->childCount() > 0 && !first->child(0)->text(0).isEmpty(), kWaitMs);
  const QStringList folders = FolderNames(first);

  // A target folder that does not exist: reported, never announced as saved.
  TestUiHooks().Reset();
  QueueSnapshotTarget(dir.filePath(QStringLiteral("missing")), QStringLiteral("one"));
  ASSERT_TRUE(TriggerCommand(frame, ID_SAVE_SNAPSHOTS));
  ASSERT_EQ(DialogClasses().count(QStringLiteral("CDlgSaveSnapShot")), 1) << "only the expanded PST is offered";
  ASSERT_EQ(TestUiHooks().MessageTexts().size(), 1);
  EXPECT_TRUE(TestUiHooks().MessageTexts().front().startsWith(
      QStringLiteral("Save recovery snapshot of \"%1\" failed.").arg(sample1)));

  // A name with separators stays inside the chosen folder.
  TestUiHooks().Reset();
  QueueSnapshotTarget(dir.path(), QStringLiteral("../snap/one"));
  ASSERT_TRUE(TriggerCommand(frame, ID_SAVE_SNAPSHOTS));
  EXPECT_EQ(TestUiHooks().MessageTexts(),
            QStringList{QStringLiteral("Save recovery snapshot process completed successfully")});
  const QStringList written = QDir(dir.path()).entryList({QStringLiteral("*.svspt")}, QDir::Files | QDir::Hidden);
  ASSERT_EQ(written.size(), 1) << written.join(QStringLiteral(", ")).toStdString();
  const QString snapshot = dir.filePath(written.front());

  // Closing the window offers the snapshot again.
  TestUiHooks().Reset();
  TestUiHooks().QueueMessageBoxAnswer(IDYES);
  TestUiHooks().QueueMessageBoxAnswer(IDYES);
  QueueSnapshotTarget(dir.path(), QStringLiteral("at-close"));
  EXPECT_TRUE(frame->close());
  EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("at-close.svspt"))))
      << TestUiHooks().MessageTexts().join(QStringLiteral(" | ")).toStdString();

  // A fresh run loads it: the same root, named by the PST, with the same folders.
  run.reset();
  TestUiHooks().Reset();
  Start({});
  if (HasFatalFailure() || IsSkipped()) return;
  TestUiHooks().QueueOpenFiles({snapshot});
  ASSERT_TRUE(TriggerCommand(frame, ID_LOAD_SNAPSHOT));
  ASSERT_EQ(RootTexts(tree), QStringList{sample1});
  EXPECT_EQ(FolderNames(tree->topLevelItem(0)), folders);

  // A file that is no snapshot is reported and adds nothing.
  const QString bogus = dir.filePath(QStringLiteral("bogus.svspt"));
  {
    QFile file(bogus);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a snapshot");
  }
  TestUiHooks().Reset();
  frame->LoadSnapshot(bogus);
  ASSERT_EQ(TestUiHooks().MessageTexts().size(), 1);
  EXPECT_TRUE(TestUiHooks().MessageTexts().front().startsWith(
      QStringLiteral("Can not read the recovery snapshot \"%1\".").arg(bogus)));
  EXPECT_EQ(tree->topLevelItemCount(), 1);

  // A snapshot whose header holds and whose body is cut short: the snapshot is said to be damaged,
  // not the sound PST it names.
  const QString cut = dir.filePath(QStringLiteral("cut.svspt"));
  {
    QFile whole(snapshot);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    QFile file(cut);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes.left(bytes.size() - 7));
  }
  run.reset();
  TestUiHooks().Reset();
  Start({});
  if (HasFatalFailure() || IsSkipped()) return;
  frame->LoadSnapshot(cut);
  ASSERT_EQ(TestUiHooks().MessageTexts().size(), 1);
  EXPECT_EQ(TestUiHooks().MessageTexts().front(),
            QStringLiteral("The recovery snapshot \"%1\" could not be loaded.\n\nThe recovery snapshot \"%1\" is damaged.")
                .arg(cut));
  EXPECT_EQ(tree->topLevelItemCount(), 0);
}

TEST_F(PstSources, LongEngineCallsRunBehindAWaitDialogAndAnAddKeepsThePreview) {
  Start({sample1});
  if (HasFatalFailure() || IsSkipped()) return;
  QTreeWidgetItem* folder = FindFolder(tree->topLevelItem(0), QStringLiteral("Sample1"));
  ASSERT_NE(folder, nullptr);
  tree->setCurrentItem(folder);
  ASSERT_EVENTUALLY_EQ(frame->ItemList()->GetRowCount(), 1, kWaitMs);
  ASSERT_EVENTUALLY(!frame->PreviewPane()->IsDefaultPageShown(), kWaitMs);

  // Opening one file runs in a worker behind the wait dialog; the row that stays selected comes
  // back into the preview.
  TestUiHooks().Reset();
  AddFromRibbon({sample2});
  ASSERT_EQ(RootTexts(tree), (QStringList{sample1, sample2}));
  EXPECT_EQ(DialogClasses(),
            (QStringList{"CAddMultipleFiles", "CDlgEngineWait", "CDlgGetFolderProgress"}));
  EXPECT_EQ(tree->currentItem(), folder);
  ASSERT_NE(frame->ItemList()->GetFirstSelectedRow(), nullptr);
  ASSERT_EVENTUALLY(!frame->PreviewPane()->IsDefaultPageShown(), kWaitMs);

  // A reset preview comes back when the selected row is clicked again.
  frame->PreviewItem(nullptr);
  ASSERT_TRUE(frame->PreviewPane()->IsDefaultPageShown());
  frame->ItemList()->PreviewSelection();
  ASSERT_EVENTUALLY(!frame->PreviewPane()->IsDefaultPageShown(), kWaitMs);

  // Saving and loading snapshots wait behind the same dialog.
  tree->expandItem(tree->topLevelItem(1));
  TestUiHooks().Reset();
  QueueSnapshotTarget(dir.path(), QStringLiteral("first"));
  TestUiHooks().QueueDialogAction([](QDialog&) {});  // the wait dialog ends by itself
  TestUiHooks().QueueDialogResult(IDCANCEL);         // the second PST's snapshot
  TestUiHooks().QueueMessageBoxAnswer(IDNO);
  ASSERT_TRUE(TriggerCommand(frame, ID_SAVE_SNAPSHOTS));
  EXPECT_EQ(DialogClasses(), (QStringList{"CDlgSaveSnapShot", "CDlgEngineWait", "CDlgSaveSnapShot"}));
  const QString snapshot = dir.filePath(QStringLiteral("first.svspt"));
  ASSERT_TRUE(QFileInfo::exists(snapshot));
  frame->ClosePSTFile(sample1);
  TestUiHooks().Reset();
  frame->LoadSnapshot(snapshot);
  EXPECT_EQ(RootTexts(tree), (QStringList{sample2, sample1}));
  EXPECT_EQ(DialogClasses(), (QStringList{"CDlgEngineWait", "CDlgGetFolderProgress"}));
}

TEST_F(PstSources, NoNextFileIsOfferedAfterTheLastAndAClosedFileTakesItsCaptionAlong) {
  Start({});
  if (HasFatalFailure() || IsSkipped()) return;
  AddFromRibbon({sample1, sample2});
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  for (int i = 0; i < 2; ++i) {
    QTreeWidgetItem* root = tree->topLevelItem(i);
    tree->expandItem(root);
    ASSERT_EVENTUALLY(root->childCount() > 0 && !root->child(0)->text(0).isEmpty(), kWaitMs);
  }

  // Both snapshots cancelled: the next file is offered after the first only.
  TestUiHooks().Reset();
  TestUiHooks().QueueDialogResult(IDCANCEL);
  TestUiHooks().QueueMessageBoxAnswer(IDYES);
  TestUiHooks().QueueDialogResult(IDCANCEL);
  ASSERT_TRUE(TriggerCommand(frame, ID_SAVE_SNAPSHOTS));
  EXPECT_EQ(DialogClasses().count(QStringLiteral("CDlgSaveSnapShot")), 2);
  EXPECT_EQ(TestUiHooks().MessageTexts(),
            QStringList{QStringLiteral("Would you like to save the next file recovery snapshot?")});

  // A listed folder of each file, then its file closed: through the close dialog while two are
  // open, through the close question when one is left.
  const QString itemList = QStringLiteral("Item List");
  for (const QString& name : {QStringLiteral("Sample1"), QStringLiteral("Sample2")}) {
    QTreeWidgetItem* folder = FindFolder(tree->topLevelItem(0), name);
    ASSERT_NE(folder, nullptr) << name.toStdString();
    tree->setCurrentItem(folder);
    ASSERT_EVENTUALLY(frame->Caption()->Text().startsWith(name + QStringLiteral(": <Item Count")), kWaitMs);
    TestUiHooks().Reset();
    if (tree->topLevelItemCount() > 1) {
      TestUiHooks().QueueDialogAction([](QDialog& dialog) {
        auto& closer = dynamic_cast<CDlgClosePst&>(dialog);
        closer.m_wndPstGrid->SetRowCheck(0, 1);
        closer.m_wndPstGrid->SetRowCheck(1, 0);
        TestUiHooks().QueueMessageBoxAnswer(IDYES);
        closer.OnOK();
      });
    } else {
      TestUiHooks().QueueMessageBoxAnswer(IDYES);
    }
    ASSERT_TRUE(TriggerCommand(frame, ID_CLOSE_PST_FILES));
    EXPECT_EQ(frame->ItemList()->GetRowCount(), 0) << name.toStdString();
    EXPECT_EQ(frame->ItemView()->Caption(), itemList) << name.toStdString();
    EXPECT_EQ(frame->Caption()->Text(), itemList) << name.toStdString();
  }
  EXPECT_EQ(tree->topLevelItemCount(), 0);
}
