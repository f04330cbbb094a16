// A weekly appointment of a real Outlook file with two occurrences moved to other hours, saved
// through the list save dialogs and read back by readers that are not ours: every calendar holds
// the moved occurrences at their new times, the documents name them, and the hidden objects that
// hold them are never written as attachments.

#include "engine/MailLibrary.h"
#include "output/DlgListAttachmentSave.h"
#include "output/DlgListItemSave.h"
#include "tests/companions/pstengine/EngineTestSupport.h"
#include "tests/output/SaveTestWaits.h"
#include "tests/support/ScriptedUiHooks.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pstengine::test;
using pelinor::test::FilesBelow;
using pelinor::test::SaveWait;
using pelinor::test::TestUiHooks;

namespace {

enum SaveType { kEml = 2, kRtf = 3, kIcs = 4, kVcs = 5, kHtml = 7 };

// Tuesdays at 15:00 UTC from 2 August 2016; 9 August deleted, 23 August moved to 16:00 and
// 30 August to 17:00 (as libpff's pffexport reads the exception objects).
const QString kSeries = QStringLiteral("2016-08-16 15:00:00+00:00");
const QString kMoved23 = QStringLiteral("2016-08-23 16:00:00+00:00");
const QString kMoved30 = QStringLiteral("2016-08-30 17:00:00+00:00");
const QString kOriginal23 = QStringLiteral("2016-08-23 15:00:00+00:00");
const QString kOriginal30 = QStringLiteral("2016-08-30 15:00:00+00:00");

QStringList Strings(const QJsonValue& value) {
  QStringList out;
  for (const QJsonValue& v : value.toArray()) out << v.toString();
  return out;
}

class RecurrenceExceptionSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PELINOR_REQUIRE_FIXTURES();
    QString error;
    ASSERT_EQ(m_mail.OpenPSTSession(error), 1) << error.toStdString();
    CPSTEngineLibrary::SetEmbeddedMessageSaver(&m_saver);  // embedded messages save as .msg
    ASSERT_TRUE(Row()) << "no \"Test appointment\" in the fixture's Calendar";
    TestUiHooks().Reset();
  }

  void TearDown() override { CPSTEngineLibrary::SetEmbeddedMessageSaver(nullptr); }

  // The appointment's row; the PST stays open for the whole program.
  static const ST_SAVE_ROW* Row() {
    static std::optional<ST_SAVE_ROW> row;
    static FolderTree tree;
    if (row) return &*row;
    const QString pst = pelinor::test::FixturePst(QStringLiteral("javalibpst-dist-list.pst"));
    if (Engine().OpenPSTFile(pst, QString(), 0) != 1) return nullptr;
    const HTREEITEM root = tree.AddPst(pst);
    Engine().SetPSTParentGUI(HWND(), HWND());
    Engine().FillAllPstFolderInTree(&tree.tree, root, &tree.status, &tree.progress);
    const auto folders = tree.FolderPaths(root);
    for (auto folder = folders.begin(); folder != folders.end(); ++folder) {
      if (!folder.key().endsWith(QStringLiteral("Calendar"))) continue;
      for (const MessageCollector::Item& item : ListFolder(folder.value())) {
        if (item.subject != QStringLiteral("Test appointment")) continue;
        ST_SAVE_ROW r;
        r.m_item.m_nLocator1 = item.locator1;
        r.m_item.m_nLocator2 = static_cast<std::int32_t>(item.locator2);
        r.m_item.m_nLocator3 = item.locator3;
        r.m_item.m_strSubject = item.subject;
        r.m_strPstPath = pst;
        r.m_lstFolderPath = QStringList{QStringLiteral("Calendar")};
        r.m_bHasFolderPath = true;
        row = r;
        return &*row;
      }
    }
    return nullptr;
  }

  // Runs the dialog as the program opens it, the target chosen through "Browse...", and returns
  // the files written below it.
  QStringList Run(CListSaveDialog& dialog, const QTemporaryDir& target) {
    dialog.m_pEngine = &Engine();
    dialog.m_pMail = &m_mail;
    dialog.m_lstRows = {*Row()};
    dialog.show();
    TestUiHooks().QueueFolder(target.path() + QStringLiteral("/"));
    dialog.OnBrowseTarget();
    const size_t before = TestUiHooks().MessageBoxes().size();
    dialog.m_btnStart->click();
    EXPECT_TRUE(TestUiHooks().WaitForMessageBoxes(before + 1, SaveWait(120000)));
    QStringList files;
    for (const QString& file : FilesBelow(target.path())) files << target.filePath(file);
    return files;
  }

  // Saves the appointment in type and returns what the readers found in the one file written.
  QJsonObject Save(SaveType type) {
    QTemporaryDir target;
    CDlgListItemSave dialog;
    dialog.m_nDefaultSaveType = type;
    const QStringList files = Run(dialog, target);
    EXPECT_EQ(files.size(), 1) << files.join(QStringLiteral(", ")).toStdString();
    if (files.size() != 1) return {};
    QProcess reader;
    // Debian's python3-vobject is installed for the system interpreter.
    reader.start(QStringLiteral("/usr/bin/python3"),
                 QStringList{QStringLiteral(PELINOR_SOURCE_DIR "/tests/output/saved_item_reader.py"), files.first()});
    EXPECT_TRUE(reader.waitForFinished(SaveWait(120000)));
    EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    const QJsonObject read = QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
    const QJsonObject file = read.begin() == read.end() ? QJsonObject() : read.begin()->toObject();
    EXPECT_FALSE(file.contains(QStringLiteral("error"))) << file.value(QStringLiteral("error")).toString().toStdString();
    return file;
  }

  // The series as an iCalendar reader expands it: the moved occurrences at their new hours only.
  static void ExpectMovedOccurrences(const QJsonObject& calendar) {
    const QStringList expanded = Strings(calendar.value(QStringLiteral("expanded")));
    for (const QString& when : {kSeries, kMoved23, kMoved30})
      EXPECT_TRUE(expanded.contains(when)) << when.toStdString() << " not in " << QJsonDocument(calendar).toJson().toStdString();
    for (const QString& when : {kOriginal23, kOriginal30})
      EXPECT_FALSE(expanded.contains(when)) << when.toStdString() << " still in the series";
  }

  pelinor::test::StretchedModalWatchdog m_watchdog;
  CMailLibrary m_mail{QCoreApplication::applicationDirPath() + "/mailbridge.so"};
  CMailItemFileSaver m_saver{m_mail};
};

TEST_F(RecurrenceExceptionSaveTest, CalendarsHoldMovedOccurrencesAtTheirNewTimes) {
  ExpectMovedOccurrences(Save(kIcs));

  // The mail's calendar is the same, and the exception objects are no parts of their own.
  const QJsonObject eml = Save(kEml);
  ExpectMovedOccurrences(eml.value(QStringLiteral("calendar")).toObject());
  for (const QJsonValue& part : eml.value(QStringLiteral("parts")).toArray()) {
    EXPECT_NE(part[QStringLiteral("type")].toString(), QStringLiteral("message/rfc822"));
    EXPECT_FALSE(part[QStringLiteral("filename")].toString().startsWith(QStringLiteral("Untitled")));
  }

  // vCalendar has no overriding occurrence: the series leaves the original days out and each
  // moved occurrence is an event of its own.
  const QJsonArray items = Save(kVcs).value(QStringLiteral("items")).toArray();
  QStringList starts, excluded;
  for (const QJsonValue& item : items) {
    starts << Strings(item[QStringLiteral("dtstart")]);
    excluded << Strings(item[QStringLiteral("exdate")]);
  }
  EXPECT_TRUE(starts.contains(kMoved23) && starts.contains(kMoved30)) << starts.join(QStringLiteral(", ")).toStdString();
  EXPECT_TRUE(excluded.contains(kOriginal23) && excluded.contains(kOriginal30)) << excluded.join(QStringLiteral(", ")).toStdString();
}

TEST_F(RecurrenceExceptionSaveTest, DocumentsNameWhereOccurrencesMoved) {
  for (const SaveType type : {kHtml, kRtf}) {
    SCOPED_TRACE(type == kHtml ? "HTML" : "RTF");
    const QString text = Save(type).value(QStringLiteral("text")).toString();
    for (const QString& move : {QStringLiteral("Tue, 23 Aug 2016 moved to 23 Aug 2016 16:00:00"),
                                QStringLiteral("Tue, 30 Aug 2016 moved to 30 Aug 2016 17:00:00")})
      EXPECT_TRUE(text.contains(move)) << move.toStdString() << " not in:\n" << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Untitled"))) << text.toStdString();
  }
}

TEST_F(RecurrenceExceptionSaveTest, TheAttachmentSaveWritesNoExceptionObjects) {
  QTemporaryDir target;
  CDlgListAttachmentSave dialog;
  const QStringList files = Run(dialog, target);
  EXPECT_TRUE(files.isEmpty()) << files.join(QStringLiteral(", ")).toStdString();
}

}  // namespace
