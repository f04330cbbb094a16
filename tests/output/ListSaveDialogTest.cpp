// The list save dialogs over rows of two sample files: each row fetched from its own PST, the
// folder hierarchy cleaned into the target, and end messages that tell what failed.

#include "companions/pstformat/MessageStoreWriter.h"
#include "engine/MailLibrary.h"
#include "output/DlgListAttachmentSave.h"
#include "output/DlgListItemSave.h"
#include "tests/companions/pstengine/EngineTestSupport.h"
#include "tests/output/SaveTestWaits.h"
#include "tests/support/LostParts.h"
#include "tests/support/ScriptedUiHooks.h"
#include "tests/support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimeZone>
#include <climits>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <algorithm>
#include <ctime>

using namespace pstengine::test;
using pelinor::test::SaveWait;
using pelinor::test::TestUiHooks;

namespace {

using pelinor::test::FilesBelow;

class ListSaveDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PELINOR_REQUIRE_FIXTURES();
    QString error;
    ASSERT_EQ(m_mail.OpenPSTSession(error), 1) << error.toStdString();
    ASSERT_TRUE(m_target.isValid());
    CPSTEngineLibrary::SetEmbeddedMessageSaver(&m_saver);  // embedded messages save as .msg
    m_rows = SampleRows();
    ASSERT_GT(m_rows.size(), 2u);
    Engine().SelectedPSTFile(Opened().first());  // the dialog must not depend on the current PST
  }

  void TearDown() override { CPSTEngineLibrary::SetEmbeddedMessageSaver(nullptr); }

  // The PSTs stay open for the whole program: the engine lists a file's folders once.
  static QStringList& Opened() {
    static QStringList open;
    return open;
  }

  // The items of the first folder with items of two files; the second file's folder gets a
  // hostile name.
  static std::vector<ST_SAVE_ROW> SampleRows() {
    static std::vector<ST_SAVE_ROW> rows;
    if (!rows.empty()) return rows;
    for (const QString& name : {QStringLiteral("pstsdk-sample1.pst"), QStringLiteral("tika-testPST.pst")}) {
      const QStringList levels = Opened().isEmpty() ? QStringList() : QStringList{"../Evil", "a/b\\c"};
      const std::vector<ST_SAVE_ROW> more = RowsOf(pelinor::test::FixturePst(name), true, levels);
      rows.insert(rows.end(), more.begin(), more.end());
    }
    return rows;
  }

  // The rows of every folder with items of a file (of the first alone with firstFolderOnly), each
  // with its folder's names as levels, or the levels given.
  static std::vector<ST_SAVE_ROW> RowsOf(const QString& pst, bool firstFolderOnly = false, const QStringList& levels = {}) {
    static std::vector<std::unique_ptr<FolderTree>> trees;
    std::vector<ST_SAVE_ROW> rows;
    Engine().SetPSTStopProcessFlag(RUN_STATE_RUNNING);  // an earlier dialog's end may have left it stopped
    if (Engine().OpenPSTFile(pst, QString(), 0) != 1) return rows;
    Opened() << pst;
    trees.push_back(std::make_unique<FolderTree>());
    FolderTree& tree = *trees.back();
    const HTREEITEM root = tree.AddPst(pst);
    Engine().SetPSTParentGUI(HWND(), HWND());
    Engine().FillAllPstFolderInTree(&tree.tree, root, &tree.status, &tree.progress);
    const auto folders = tree.FolderPaths(root);
    for (auto folder = folders.begin(); folder != folders.end(); ++folder) {
      const std::vector<MessageCollector::Item> items = ListFolder(folder.value());
      for (const MessageCollector::Item& item : items) {
        ST_SAVE_ROW row;
        row.m_item.m_nLocator1 = item.locator1;
        row.m_item.m_nLocator2 = static_cast<std::int32_t>(item.locator2);
        row.m_item.m_nLocator3 = item.locator3;
        row.m_item.m_nMarker = item.marked ? 1 : 0;
        row.m_item.m_strSubject = item.subject;
        row.m_strPstPath = pst;
        row.m_lstFolderPath = levels.isEmpty() ? folder.key().split('/') : levels;
        row.m_bHasFolderPath = true;
        rows.push_back(row);
      }
      if (firstFolderOnly && !items.empty()) break;
    }
    return rows;
  }

  // Runs the dialog with the target chosen through "Browse..." and returns the end message.
  QString Run(CListSaveDialog& dialog, const std::function<void()>& settings = {}) {
    dialog.m_pEngine = &Engine();
    dialog.m_pMail = &m_mail;
    dialog.m_lstRows = m_rows;
    dialog.show();
    TestUiHooks().QueueFolder(m_target.path() + "/");
    dialog.OnBrowseTarget();
    if (settings) settings();
    const size_t before = TestUiHooks().MessageBoxes().size();
    dialog.m_btnStart->click();
    EXPECT_TRUE(TestUiHooks().WaitForMessageBoxes(before + 1, SaveWait(120000)));
    const QStringList texts = TestUiHooks().MessageTexts();
    return texts.isEmpty() ? QString() : texts.last();
  }

  pelinor::test::StretchedModalWatchdog m_watchdog;
  CMailLibrary m_mail{QCoreApplication::applicationDirPath() + "/mailbridge.so"};
  CMailItemFileSaver m_saver{m_mail};
  QTemporaryDir m_target;
  std::vector<ST_SAVE_ROW> m_rows;
};

TEST_F(ListSaveDialogTest, SavesEveryRowFromItsOwnPstIntoCleanedFolders) {
  CDlgListItemSave dialog;
  dialog.m_nDefaultSaveType = 2;  // EML
  const QString result = Run(dialog);
  EXPECT_EQ(result, "Process completed successfully");
  EXPECT_EQ(dialog.m_wndSaveType->currentText(), "EML");
  EXPECT_EQ(dialog.m_wndCount->text(), QString("Process %1 of %1 Item").arg(m_rows.size()));
  const QStringList files = FilesBelow(m_target.path());
  ASSERT_EQ(files.size(), qsizetype(m_rows.size())) << files.join(", ").toStdString();
  int fromSecond = 0;
  for (const QString& file : files) {
    EXPECT_TRUE(file.endsWith(".eml")) << file.toStdString();
    EXPECT_GT(QFileInfo(m_target.filePath(file)).size(), 0) << file.toStdString();
    EXPECT_FALSE(QFileInfo(m_target.filePath(file)).permissions() & QFile::ExeOwner);
    // "../Evil" and "a/b\c" each stay one level inside the target.
    if (file.startsWith("Evil/abc/")) ++fromSecond;
  }
  EXPECT_GT(fromSecond, 0);
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(m_target.path()).dir().filePath("Evil")));

  // A second run writes the same names again, numbered.
  dialog.m_btnStart->click();
  ASSERT_TRUE(TestUiHooks().WaitForMessageBoxes(2, SaveWait(120000)));
  EXPECT_EQ(FilesBelow(m_target.path()).size(), 2 * files.size());
}

// Subjects and folder names a damaged file made hostile: each item lands as one file in its one
// folder level inside the target, none over another. Names that differ only in case are numbered
// and such folders merged, as on the case-blind file systems the files are often copied to.
TEST_F(ListSaveDialogTest, HostileNamesLandInsideTheTargetWithoutOverwriting) {
  const QString e = QString::fromUtf8("é");
  const std::pair<QString, QString> cases[] = {
      {"Re: Plan", "Re Plan.eml"},
      {"..", "Unknown.eml"},
      {"", "Unknown1.eml"},
      {"/", "Unknown2.eml"},
      {"a/../b", "a..b.eml"},
      {QString::fromLatin1("x\0y\x1b", 4), "xy.eml"},
      {"CON", "_CON.eml"},
      {"lpt1. .", "_lpt1.eml"},
      {"Plan", "Plan.eml"},
      {"PLAN", "PLAN1.eml"},
      {e.repeated(150), e.repeated(125) + ".eml"},  // 250 bytes of name beside ".eml"
      {"../../x", "x.eml"},                           // never a hidden file
      // A damaged subject of halves of pairs: 3 bytes each on disk (U+FFFD), cut to fit.
      {QString(127, QChar(0xD800)), QString(83, QChar(QChar::ReplacementCharacter)) + ".eml"},
  };
  const ST_SAVE_ROW first = m_rows.front();
  m_rows.clear();
  QStringList expected;
  for (const auto& [subject, file] : cases) {
    ST_SAVE_ROW row = first;
    row.m_item.m_strSubject = subject;
    row.m_lstFolderPath = {m_rows.size() % 2 ? "INBOX" : "Inbox"};
    m_rows.push_back(row);
    expected << "Inbox/" + file;
  }
  CDlgListItemSave dialog;
  dialog.m_nDefaultSaveType = 2;  // EML
  EXPECT_EQ(Run(dialog), "Process completed successfully");
  const QStringList files = FilesBelow(m_target.path());
  expected.sort();
  EXPECT_EQ(files.join('\n').toStdString(), expected.join('\n').toStdString());
  for (const QString& file : files) EXPECT_GT(QFileInfo(m_target.filePath(file)).size(), 0) << file.toStdString();
}

// What a run finds planted or left in its target: a symbolic link named as a folder level the
// run makes is never followed out of the target (the level is made under the next name), and
// the hidden temporary files a killed run left are removed, while one written since this program
// started (maybe by a run still going elsewhere) stays.
TEST_F(ListSaveDialogTest, PlantedLinksAreNotFollowedAndAKilledRunsTemporaryFilesGo) {
  QTemporaryDir outside;
  ASSERT_TRUE(QFile::link(outside.path(), m_target.filePath("Inbox")));
  ASSERT_TRUE(QFile::link(outside.path(), m_target.filePath("Inbox1")));
  const QString hex = QString(32, u'a');
  const QStringList stale = {"." + hex + ".part", "Report.eml." + QString(32, u'b') + ".part", "Inbox2/." + hex + ".part"};
  ASSERT_TRUE(QDir(m_target.path()).mkpath("Inbox2/." + QString(32, u'c') + ".part"));
  // Times as a killed run left them, before this program started.
  const auto makeOld = [&](const QString& name) {
    const struct timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(m_target.filePath(name)).constData(), old, 0), 0);
  };
  const auto plant = [&](const QString& name, bool old) {
    QFile file(m_target.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("partial");
    file.close();
    if (old) makeOld(name);
  };
  for (const QString& name : stale) plant(name, true);
  plant("Inbox2/." + QString(32, u'c') + ".part/attachment.bin", true);
  makeOld("Inbox2/." + QString(32, u'c') + ".part");
  const QString live = "Inbox2/." + QString(32, u'd') + ".part";
  plant(live, false);

  const ST_SAVE_ROW first = m_rows.front();
  m_rows.assign(3, first);
  for (ST_SAVE_ROW& row : m_rows) row.m_lstFolderPath = {"Inbox"};
  CDlgListItemSave dialog;
  dialog.m_nDefaultSaveType = 2;  // EML
  EXPECT_EQ(Run(dialog), "Process completed successfully");

  EXPECT_TRUE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
      << "written through the link";
  QStringList files = FilesBelow(m_target.path());
  files.removeAll(live);
  EXPECT_EQ(files.size(), 3) << files.join(", ").toStdString();
  for (const QString& file : files) EXPECT_TRUE(file.startsWith("Inbox2/") && file.endsWith(".eml")) << file.toStdString();
  EXPECT_TRUE(QFileInfo::exists(m_target.filePath(live)));
  for (const QString& name : stale) EXPECT_FALSE(QFileInfo::exists(m_target.filePath(name))) << name.toStdString();
  EXPECT_FALSE(QFileInfo::exists(m_target.filePath("Inbox2/." + QString(32, u'c') + ".part")));
}

// Folder levels past the path limit keep the levels that fit; the rest are folded into one level
// below them: the item is not saved a level or more up, nor does it fail for its folder's depth.
TEST_F(ListSaveDialogTest, FolderLevelsPastThePathLimitAreFoldedIntoOneLevel) {
  ST_SAVE_ROW row = m_rows.front();
  row.m_lstFolderPath.clear();
  for (int i = 0; i < 16; ++i) row.m_lstFolderPath << QString(250, QChar(u'a' + i));
  m_rows = {row};
  CDlgListItemSave dialog;
  dialog.m_nDefaultSaveType = 2;  // EML
  EXPECT_EQ(Run(dialog), "Process completed successfully");
  const QStringList files = FilesBelow(m_target.path());
  ASSERT_EQ(files.size(), 1) << files.join('\n').toStdString();
  const QStringList levels = files.front().split(u'/');
  ASSERT_GE(levels.size(), 3) << files.front().toStdString();
  const qsizetype kept = levels.size() - 2;
  EXPECT_EQ(levels.mid(0, kept), row.m_lstFolderPath.mid(0, kept));
  const QString folded = levels[kept];
  EXPECT_TRUE(folded.startsWith(QString(10, QChar(char16_t(u'a' + kept)))) && folded.contains(" ~")) << folded.toStdString();
  EXPECT_LT(m_target.filePath(files.front()).toUtf8().size(), PATH_MAX);
}

TEST_F(ListSaveDialogTest, FailuresAreReportedAndLeaveNoFile) {
  ST_SAVE_ROW missing = m_rows.front();
  missing.m_item.m_nLocator1 = 0x7FFFFFF0;
  missing.m_item.m_nLocator3 = 0x7FFFFFF0;
  missing.m_item.m_strSubject = "gone";
  m_rows.push_back(missing);
  CDlgListItemSave dialog;
  const QString result = Run(dialog, [&] { dialog.m_wndSaveType->setCurrentIndex(6); });  // VCard
  // Mails do not fit a vCard: they are passed over, the unreadable row fails, nothing is left behind.
  EXPECT_TRUE(result.startsWith("1 of 1 items could not be saved.")) << result.toStdString();
  EXPECT_TRUE(result.contains(QString("%1 items were passed over: a vCard holds only contacts.").arg(m_rows.size() - 1)))
      << result.toStdString();
  EXPECT_TRUE(FilesBelow(m_target.path()).isEmpty()) << FilesBelow(m_target.path()).join(", ").toStdString();
  // The progress line counts what was written, the rows passed over and failed told beside it.
  EXPECT_EQ(dialog.m_wndCount->text().toStdString(),
            QString("Process 0 of %1 Item (%2 passed over, 1 failed)").arg(m_rows.size()).arg(m_rows.size() - 1).toStdString());

  const QString eml = Run(dialog, [&] { dialog.m_wndSaveType->setCurrentIndex(2); });
  EXPECT_TRUE(eml.startsWith("1 of ")) << eml.toStdString();
  EXPECT_TRUE(eml.contains("\"gone\": The item could not be read")) << eml.toStdString();
  EXPECT_EQ(FilesBelow(m_target.path()).size(), qsizetype(m_rows.size() - 1));
  EXPECT_EQ(dialog.m_wndCount->text().toStdString(),
            QString("Process %1 of %2 Item (1 failed)").arg(m_rows.size() - 1).arg(m_rows.size()).toStdString());
}

// The end message names the last failed item by a recovered subject of any length, or by none.
TEST_F(ListSaveDialogTest, TheEndMessageNamesAFailedItemInFewWords) {
  const struct {
    QString subject;
    QString named;
  } cases[] = {
      {QStringLiteral("ééé ").repeated(750), QStringLiteral("\"") + QStringLiteral("ééé ").repeated(20).trimmed() + QChar(0x2026) + '"'},
      {QString(), QStringLiteral("an item without a subject")},
      {QStringLiteral(" \n "), QStringLiteral("an item without a subject")},
  };
  const std::vector<ST_SAVE_ROW> rows = m_rows;
  for (const auto& c : cases) {
    ST_SAVE_ROW missing = rows.front();
    missing.m_item.m_nLocator1 = 0x7FFFFFF0;
    missing.m_item.m_nLocator3 = 0x7FFFFFF0;
    missing.m_item.m_strSubject = c.subject;
    m_rows = {rows.front(), missing};
    CDlgListItemSave dialog;
    const QString result = Run(dialog, [&] { dialog.m_wndSaveType->setCurrentIndex(2); });  // EML
    EXPECT_TRUE(result.startsWith("1 of 2 items could not be saved. The last failure: " + c.named + ": The item could not be read"))
        << result.left(300).toStdString();
    EXPECT_LT(result.size(), 300) << result.left(300).toStdString();
  }
}

// A vCard save by folder and date from the list: a folder of mails gets no folder, nor does a
// mail beside a contact; the contact's folder and date levels are kept with its card in them.
TEST_F(ListSaveDialogTest, AVCardSaveLeavesAFolderOnlyWhereItWroteACard) {
  namespace pst = pelinor::pst;
  QTemporaryDir source;
  const QString path = source.filePath(QStringLiteral("people.pst"));
  {
    pst::PstWriter writer;
    QString error;
    ASSERT_TRUE(writer.Create(path, QStringLiteral("People"), QString(), &error)) << error.toStdString();
    const auto item = [](const QString& messageClass, const QString& subject, int day) {
      pst::PstMessage m;
      m.properties.Set(pst::prop::kMessageClass, pst::PropertyValue::String(messageClass));
      m.properties.Set(pst::prop::kSubject, pst::PropertyValue::String(subject));
      m.properties.Set(pst::prop::kBody, pst::PropertyValue::String(subject + QStringLiteral(" body")));
      const QDateTime when(QDate(2024, 3, day), QTime(9, 0), QTimeZone::utc());
      for (std::uint16_t id : {pst::prop::kClientSubmitTime, pst::prop::kMessageDeliveryTime, pst::prop::kCreationTime})
        m.properties.Set(id, pst::PropertyValue::Time(when));
      return m;
    };
    const std::uint32_t mails = writer.GetOrCreateFolderPath({QStringLiteral("Mails")}, {QStringLiteral("IPF.Note")}, &error);
    const std::uint32_t mixed = writer.GetOrCreateFolderPath({QStringLiteral("Mixed")}, {QStringLiteral("IPF.Note")}, &error);
    ASSERT_TRUE(mails && mixed) << error.toStdString();
    ASSERT_TRUE(writer.AppendMessage(mails, item(QStringLiteral("IPM.Note"), QStringLiteral("Only mail"), 1), &error));
    ASSERT_TRUE(writer.AppendMessage(mixed, item(QStringLiteral("IPM.Note"), QStringLiteral("Mail beside"), 2), &error));
    pst::PstMessage contact = item(QStringLiteral("IPM.Contact"), QStringLiteral("Jane Roe"), 3);
    contact.properties.Set(pst::prop::kDisplayName, pst::PropertyValue::String(QStringLiteral("Jane Roe")));
    contact.properties.SetNamed(pst::NamedPropertyKey::ById(QUuid(QStringLiteral("{00062004-0000-0000-C000-000000000046}")), 0x8083),
                                pst::PropertyValue::String(QStringLiteral("jane@example.org")));
    ASSERT_TRUE(writer.AppendMessage(mixed, contact, &error));
    ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
  }
  m_rows = RowsOf(path);
  ASSERT_EQ(m_rows.size(), 3u) << m_rows.size();
  CDlgListItemSave dialog;
  const QString result = Run(dialog, [&] {
    dialog.m_wndSaveType->setCurrentIndex(6);  // VCard
    dialog.m_chkFolderName->setChecked(true);
    dialog.m_chkMessageDate->setChecked(true);
  });
  EXPECT_TRUE(result.contains("2 items were passed over: a vCard holds only contacts")) << result.toStdString();
  const QStringList files = FilesBelow(m_target.path());
  ASSERT_EQ(files.size(), 1) << files.join(", ").toStdString();
  EXPECT_TRUE(files.first().endsWith(".vcf")) << files.first().toStdString();
  // Every folder below the target lies on the card's path.
  QStringList folders;
  for (QDirIterator it(m_target.path(), QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
       it.hasNext();)
    folders << QDir(m_target.path()).relativeFilePath(it.next());
  EXPECT_EQ(folders.size(), files.first().count('/')) << folders.join(", ").toStdString();
  for (const QString& folder : folders)
    EXPECT_TRUE(files.first().startsWith(folder + '/')) << folder.toStdString();
}

// A mail whose own property block is damaged is saved from what its folder's list holds of it, and
// the end message names it as saved incomplete instead of calling the save a success.
TEST_F(ListSaveDialogTest, AMailWhoseOwnPropertiesAreLostIsSavedIncompleteNeverASuccess) {
  QTemporaryDir source;
  const QString path = source.filePath(QStringLiteral("lost-properties.pst"));
  QString error;
  ASSERT_TRUE(pelinor::test::WriteLostPropertiesPst(
      path, {QStringLiteral("Whole before"), QStringLiteral("Lost its own"), QStringLiteral("Whole after")},
      QStringLiteral("Lost its own"), &error))
      << error.toStdString();
  m_rows = RowsOf(path);
  ASSERT_EQ(m_rows.size(), 3u);
  CDlgListItemSave dialog;
  dialog.m_nDefaultSaveType = 2;  // EML
  const QString result = Run(dialog);
  EXPECT_FALSE(result.contains(QStringLiteral("successfully"))) << result.toStdString();
  EXPECT_TRUE(result.contains(QStringLiteral("1 of 3 items was saved incomplete. \"Lost its own\" was saved incomplete: "
                                             "The item's own properties could not be read")))
      << result.toStdString();
  EXPECT_EQ(FilesBelow(m_target.path()).size(), 3) << FilesBelow(m_target.path()).join(", ").toStdString();
}

TEST_F(ListSaveDialogTest, EmptyTargetAndMissingEngineStartNothing) {
  CDlgListItemSave dialog;
  dialog.m_lstRows = m_rows;
  dialog.show();
  dialog.m_btnStart->click();
  EXPECT_EQ(TestUiHooks().MessageTexts(), QStringList{"Please select the folder path to save file."});
  TestUiHooks().QueueFolder(m_target.path());
  dialog.OnBrowseTarget();
  dialog.m_btnStart->click();  // no engine, no mail session
  EXPECT_TRUE(TestUiHooks().MessageTexts().last().contains("not available"));
  EXPECT_TRUE(FilesBelow(m_target.path()).isEmpty());
}

TEST_F(ListSaveDialogTest, AttachmentsLandBelowFolderAndSubjectLevels) {
  CDlgListAttachmentSave dialog;
  const QString result = Run(dialog, [&] { dialog.m_chkSubject->setChecked(true); });
  EXPECT_EQ(result.toStdString(), "Process completed successfully");
  const QStringList files = FilesBelow(m_target.path());
  ASSERT_FALSE(files.isEmpty()) << "no sample row has an attachment";
  EXPECT_EQ(dialog.m_wndSaved->text(), QString("%1 Attachment Saved").arg(files.size()));
  for (const QString& file : files) {
    EXPECT_GE(file.count('/'), 2) << file.toStdString();  // folder level(s), subject level, file
    EXPECT_FALSE(QFileInfo(m_target.filePath(file)).permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
  }
  // A row without attachments leaves no folder: every folder holds a saved file below it.
  for (QDirIterator it(m_target.path(), QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
       it.hasNext();) {
    const QString folder = QDir(m_target.path()).relativeFilePath(it.next()) + '/';
    EXPECT_TRUE(std::any_of(files.begin(), files.end(), [&](const QString& file) { return file.startsWith(folder); }))
        << folder.toStdString();
  }
}

}  // namespace
