// The save-items and save-attachments wizards end to end over the real engine and mail items:
// the largest sample file with a filter, and a small file of our own whose folder and subjects
// are hostile, whose subjects repeat and whose item carries an embedded message.

#include "BrowseTestFrame.h"
#include "PstSampleContent.h"
#include "tests/companions/pstformat/FormatTestSupport.h"
#include "companions/pstformat/MessageStoreWriter.h"
#include "engine/MailLibrary.h"
#include "engine/PSTEngineLibrary.h"
#include "jobs/SourceFilterPage.h"
#include "jobs/SourceFolderPage.h"
#include "output/SaveSheet.h"
#include "output/SaveStatusPage.h"
#include "output/SaveTargetPage.h"
#include "tests/companions/mapi/CalendarSummary.h"
#include "tests/companions/mapi/MimeSummary.h"
#include "tests/engine/records/RecordSamples.h"
#include "tests/output/SaveTestWaits.h"
#include "tests/support/FileModes.h"
#include "tests/support/ReportPage.h"
#include "tests/support/ScriptedUiHooks.h"
#include "tests/support/ShownText.h"
#include "tests/support/TestSupport.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QHeaderView>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUrl>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

using namespace pelinor::pst;
using pelinor::test::FixturePst;
using pelinor::test::SaveWait;
using pelinor::test::TestUiHooks;

namespace {

const QString kSuccess = QStringLiteral("Process completed successfully");

using pelinor::test::FilesBelow;
using pelinor::test::ShownToolTipText;

// A small PST: folder "../Evil" with two items "Report", one "x/y\z" and one whose subject is
// blank, carrying two attachments and an embedded message; a contact in "Contacts".
QString WriteHostilePst(const QString& folder, const QString& folderName = QStringLiteral("../Evil")) {
  const QString path = folder + QStringLiteral("/Mail.2019.pst");
  PstWriter writer;
  QString error;
  EXPECT_TRUE(writer.Create(path, QStringLiteral("Hostile"), QString(), &error)) << error.toStdString();
  const std::uint32_t evil = writer.GetOrCreateFolderPath({folderName}, {QStringLiteral("IPF.Note")}, &error);
  EXPECT_NE(evil, 0u) << error.toStdString();
  const QStringList subjects = {QStringLiteral("Report"), QStringLiteral("Report"), QStringLiteral("x/y\\z"),
                                QStringLiteral("   ")};
  for (int i = 0; i < subjects.size(); ++i) {
    sample::Options options;
    options.attachments = i == 3 ? 2 : 0;
    options.embedded = i == 3;
    PstMessage message = sample::MakeMessage(0, i, options);
    message.properties.Set(prop::kSubject, PropertyValue::String(subjects[i]));
    if (i == 3)
      message.properties.Set(prop::kMessageFlags, PropertyValue::Int32(static_cast<std::int32_t>(kMessageFlagHasAttach)));
    EXPECT_TRUE(writer.AppendMessage(evil, message, &error)) << error.toStdString();
  }
  EXPECT_TRUE(writer.Close(&error)) << error.toStdString();
  return path;
}

struct Wizard {
  pelinor::test::StretchedModalWatchdog watchdog;
  Wizard(const QString& pst, bool attachments, int saveType = 0) {
    root = frame.AddPst(pst);
    frame.tree->Control().SelectItem(root);
    saver = std::make_unique<CMailItemFileSaver>(*frame.mail);
    CPSTEngineLibrary::SetEmbeddedMessageSaver(saver.get());
    if (attachments)
      sheet = std::make_unique<CSaveAttachSheet>(frame.engine.get(), frame.tree, frame.mail.get());
    else
      sheet = std::make_unique<CSaveSheet>(frame.engine.get(), frame.tree, frame.mail.get());
    sheet->m_pTargetPage->m_nDefaultSaveType = saveType;
    sheet->show();
    PumpPendingMessages();  // the folder page's posted fill
  }
  ~Wizard() { CPSTEngineLibrary::SetEmbeddedMessageSaver(nullptr); }

  // Folder page, target page (the target through "Browse..."), filter page; the status page
  // then starts the job.
  void Start(const QString& target, const std::function<void()>& beforeFilterNext = {}) {
    sheet->OnWizardNext();
    ASSERT_EQ(sheet->ActivePage(), 1);
    TestUiHooks().QueueFolder(target + QStringLiteral("/"));
    sheet->m_pTargetPage->OnBrowse();
    sheet->OnWizardNext();
    ASSERT_EQ(sheet->ActivePage(), 2);
    if (beforeFilterNext) beforeFilterNext();
    sheet->OnWizardNext();
    ASSERT_EQ(sheet->ActivePage(), 3);
  }

  QString WaitForOutcome() {
    QElapsedTimer timer;
    timer.start();
    while (!sheet->m_pStatusPage->m_bJobFinished && timer.elapsed() < SaveWait(120000)) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      PumpPendingMessages();
    }
    return sheet->m_pStatusPage->OutcomeShown();
  }

  GridControl* Grid() const { return sheet->m_pStatusPage->StatusGrid(); }
  int Sum(int column) const {
    int sum = 0;
    for (int r = 0; r < Grid()->GetRowCount(); ++r) sum += Grid()->GetCellText(r, column).toInt();
    return sum;
  }
  // The grid's rows, for failure messages.
  std::string Rows() const {
    QString text;
    for (int r = 0; r < Grid()->GetRowCount(); ++r) {
      for (int c = 1; c < Grid()->GetColumnCount(); ++c) text += Grid()->GetCellText(r, c) + QLatin1Char('|');
      text += QLatin1Char('\n');
    }
    return text.toStdString();
  }
  QString Report() {
    static int reports = 0;
    const QString file = pelinor::test::SandboxDir() + QStringLiteral("/save-report-%1").arg(++reports);
    TestUiHooks().QueueSaveFile(file);
    TestUiHooks().QueueMessageBoxAnswer(IDNO);
    sheet->m_pStatusPage->OnSaveReport();
    QFile html(file + QStringLiteral(".html"));
    return html.open(QIODevice::ReadOnly) ? QString::fromUtf8(html.readAll()) : QString();
  }

  BrowseTestFrame frame;
  HTREEITEM root = nullptr;
  std::unique_ptr<CMailItemFileSaver> saver;
  std::unique_ptr<CSaveWizardSheet> sheet;
};

// Columns of the save-items grid.
enum { kItemCount = 3, kCopied = 4, kFiltered = 5, kFailed = 6, kStatus = 7 };

TEST(SaveItemsWizard, PstFolderNameIsTheFileNameWithDotsAsDashes) {
  const std::pair<const char*, const char*> cases[] = {
      {"/data/Mail.2019.pst", "Mail-2019-pst"}, {"no-separator.pst", ""}, {"/data/../x.ost", "x-ost"}};
  for (auto [path, name] : cases) EXPECT_EQ(CSaveJobDialog::PstFolderName(QString::fromUtf8(path)), QString::fromUtf8(name)) << path;
}

TEST(SaveItemsWizard, PagesTitleAndPresetsAndTheTargetIsRequired) {
  PELINOR_REQUIRE_FIXTURES();
  TestUiHooks().Reset();
  Wizard items(FixturePst(QStringLiteral("pstsdk-sample1.pst")), false, 1);
  EXPECT_EQ(items.sheet->windowTitle(), QStringLiteral("Save Items in MSG/EML etc. Format"));
  items.sheet->OnWizardNext();
  EXPECT_EQ(items.sheet->m_pTargetPage->m_wndSaveType->currentText(), QStringLiteral("MSG"));
  EXPECT_FALSE(items.sheet->m_pTargetPage->m_wndTarget->isReadOnly());  // a folder may be typed
  EXPECT_FALSE(items.sheet->m_pTargetPage->m_wndDateFormat->isEnabled());
  items.sheet->OnWizardNext();
  EXPECT_EQ(items.sheet->ActivePage(), 1);
  EXPECT_EQ(TestUiHooks().MessageTexts(), QStringList{QStringLiteral("Please select the folder path to save file.")});
  Wizard attachments(FixturePst(QStringLiteral("pstsdk-sample1.pst")), true);
  EXPECT_EQ(attachments.sheet->windowTitle(), QStringLiteral("Save Attachment in Disk"));
  EXPECT_EQ(attachments.sheet->m_pTargetPage->m_wndSaveType, nullptr);
  ASSERT_NE(attachments.sheet->m_pTargetPage->m_chkSubject, nullptr);
  attachments.sheet->OnWizardNext();
  ASSERT_EQ(attachments.sheet->ActivePage(), 1);
  {
    // A target no file can be saved in is refused here, before any job starts, saying why: a
    // folder that cannot be written, a file in the folder's place or above it, a missing folder.
    QTemporaryDir dir;
    const QString readOnly = dir.filePath(QStringLiteral("read-only")), file = dir.filePath(QStringLiteral("a file"));
    ASSERT_TRUE(QDir().mkdir(readOnly));
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner));
    QFile made(file);
    ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    made.close();
    const QString retype = QStringLiteral(". Please type the full path of an existing folder, or choose one with \"Browse...\".");
    const std::pair<QString, QString> refused[] = {
        {readOnly, QStringLiteral("The folder \"%1\" cannot be written: permission is denied. Please choose another folder.").arg(readOnly)},
        {file, QStringLiteral("\"%1\" is a file, not a folder").arg(file) + retype},
        {file + QStringLiteral("/sub/"), QStringLiteral("The folder \"%1/sub\" does not exist: \"%1\" is a file, not a folder").arg(file) + retype},
        {dir.filePath(QStringLiteral("missing")), QStringLiteral("The folder \"%1\" does not exist").arg(dir.filePath(QStringLiteral("missing"))) + retype},
    };
    const pelinor::test::WithoutFileOverride asUser;
    for (Wizard* w : {&items, &attachments}) {
      for (const auto& [target, told] : refused) {
        SCOPED_TRACE(target.toStdString());
        w->sheet->m_pTargetPage->m_wndTarget->setText(target);
        w->sheet->OnWizardNext();
        EXPECT_EQ(w->sheet->ActivePage(), 1);
        EXPECT_EQ(TestUiHooks().MessageTexts().last().toStdString(), told.toStdString());
      }
    }
  }
  items.sheet->m_pTargetPage->m_wndTarget->setText(QStringLiteral("/tmp"));
  items.sheet->OnWizardNext();
  EXPECT_EQ(items.sheet->ActivePage(), 2);
  EXPECT_TRUE(items.sheet->m_pFilterPage->AdvanceOptionButton()->isHidden());
  items.sheet->OnWizardBack();
  EXPECT_EQ(items.sheet->ActivePage(), 1);
}

TEST(SaveItemsWizard, SavesTheLargestSampleWithAFilterIntoTheFolderHierarchy) {
  PELINOR_REQUIRE_FIXTURES();
  TestUiHooks().Reset();
  QTemporaryDir target;
  Wizard w(FixturePst(QStringLiteral("aspose-SampleOstFile.ost")), false, 2);
  w.Start(target.path(), [&] {
    w.sheet->m_pFilterPage->ClassEdit()->setText(QStringLiteral("IPM.Appointment;IPM.Contact;"));
    w.sheet->m_pFilterPage->ExcludeRadio()->setChecked(true);
  });
  EXPECT_EQ(w.WaitForOutcome().toStdString(), kSuccess.toStdString()) << w.Rows();
  const int copied = w.Sum(kCopied);
  EXPECT_GT(copied, 50);
  EXPECT_GT(w.Sum(kFiltered), 0);
  EXPECT_EQ(w.Sum(kFailed), 0);
  EXPECT_EQ(copied + w.Sum(kFiltered), w.Sum(kItemCount));
  const QStringList files = FilesBelow(target.path());
  ASSERT_EQ(files.size(), copied);
  for (const QString& file : files) {
    SCOPED_TRACE(file.toStdString());
    EXPECT_TRUE(file.startsWith(QStringLiteral("aspose-SampleOstFile-ost/")));
    EXPECT_TRUE(file.endsWith(QStringLiteral(".eml")));
    EXPECT_GT(QFileInfo(target.filePath(file)).size(), 0);
  }
  for (int r = 0; r < w.Grid()->GetRowCount(); ++r) EXPECT_EQ(w.Grid()->GetCellText(r, kStatus), QStringLiteral("Completed"));

  // The progress and the report count what was written, the filtered items beside it, as the
  // grid does; the report is a well-formed page an XML reader reads to its end.
  const QString progress =
      QStringLiteral("Process %1 of %2 Item (%3 filtered)").arg(copied).arg(w.Sum(kItemCount)).arg(w.Sum(kFiltered));
  EXPECT_EQ(w.sheet->m_pStatusPage->ProgressLabel()->text(), progress);
  const QString report = w.Report();
  const pelinor::test::ReportPage page = pelinor::test::ReadReportPage(report.toUtf8());
  ASSERT_TRUE(page.wellFormed) << page.error.toStdString() << "\n" << report.left(400).toStdString();
  EXPECT_EQ(page.doctype, QStringLiteral("html"));
  EXPECT_EQ(page.root, QStringLiteral("html"));
  EXPECT_EQ(page.charset.toLower(), QStringLiteral("utf-8"));
  ASSERT_EQ(page.h2.size(), 1);
  EXPECT_TRUE(page.h2[0].endsWith(QStringLiteral("save format \"EML\""))) << page.h2[0].toStdString();
  EXPECT_EQ(page.title, page.h2[0]);
  EXPECT_EQ(page.h3, (QStringList{QStringLiteral("Target Folder: ") + target.path(), progress}));
  ASSERT_FALSE(page.rows.isEmpty());
  EXPECT_TRUE(page.rows[0].contains(QStringLiteral("Copied Items")));
  int reportRows = 0;
  for (const QStringList& row : page.rows)
    if (!row.contains(QStringLiteral("Copied Items"))) ++reportRows;
  EXPECT_EQ(reportRows, w.Grid()->GetRowCount());
}

// A run whose checked folders hold no item saved nothing: it does not say it succeeded.
TEST(SaveItemsWizard, ARunThatFindsNoItemSaysNothingWasSaved) {
  QTemporaryDir target, source;
  const QString path = source.filePath(QStringLiteral("empty.pst"));
  {
    PstWriter writer;
    QString error;
    ASSERT_TRUE(writer.Create(path, QStringLiteral("Empty"), QString(), &error)) << error.toStdString();
    ASSERT_NE(writer.GetOrCreateFolderPath({QStringLiteral("Nothing here")}, {QStringLiteral("IPF.Note")}, &error), 0u)
        << error.toStdString();
    ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
  }
  TestUiHooks().Reset();
  Wizard w(path, false, 2);
  w.Start(target.path());
  EXPECT_EQ(w.WaitForOutcome().toStdString(), "Nothing was saved: no item was found in the checked folders.") << w.Rows();
  EXPECT_EQ(w.Sum(kItemCount), 0);
  EXPECT_TRUE(FilesBelow(target.path()).isEmpty());
}

// A folder's contents table whose row names a message again, or a message of another folder: each
// message is saved once, in its own folder, under its own name (python's email reads each file's
// subject), and the grid counts the folder's items as saved.
TEST(SaveItemsWizard, ContentsRowsNamingAMessageTwiceOrAnotherFoldersSaveEachMessageOnce) {
  for (const bool otherFolder : {false, true}) {
    SCOPED_TRACE(otherFolder ? "a row names another folder's message" : "a row names a message twice");
    QTemporaryDir target, source;
    const QString path = source.filePath(QStringLiteral("rows.pst"));
    std::uint32_t mail = 0, other = 0;
    {
      PstWriter writer;
      QString error;
      ASSERT_TRUE(writer.Create(path, QStringLiteral("Rows"), QString(), &error)) << error.toStdString();
      mail = writer.GetOrCreateFolderPath({QStringLiteral("Mail")}, {QStringLiteral("IPF.Note")}, &error);
      other = writer.GetOrCreateFolderPath({QStringLiteral("Other")}, {QStringLiteral("IPF.Note")}, &error);
      ASSERT_TRUE(mail && other) << error.toStdString();
      for (int i = 0; i < 10; ++i) {
        PstMessage message = sample::MakeMessage(0, i, {});
        message.properties.Set(prop::kSubject, PropertyValue::String(QStringLiteral("Item %1").arg(i)));
        ASSERT_TRUE(writer.AppendMessage(i < 8 ? mail : other, message, &error)) << error.toStdString();
      }
      ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
    }
    std::uint32_t elsewhere = 0;
    QString why;
    ASSERT_EQ(pstformat::test::RenameContentsRow(path, other, 0, [&](const auto& ids) { return elsewhere = ids[0]; }, &why).size(), 2u)
        << why.toStdString();
    ASSERT_EQ(pstformat::test::RenameContentsRow(path, mail, 1, [&](const auto& ids) { return otherFolder ? elsewhere : ids[0]; }, &why)
                  .size(),
              8u)
        << why.toStdString();

    TestUiHooks().Reset();
    Wizard w(path, false, 2);
    w.Start(target.path());
    EXPECT_EQ(w.WaitForOutcome().toStdString(), kSuccess.toStdString()) << w.Rows();
    EXPECT_EQ(w.Sum(kItemCount), 10) << w.Rows();
    EXPECT_EQ(w.Sum(kCopied), 10) << w.Rows();
    QStringList files = FilesBelow(target.path());
    files.sort();
    QStringList expected;
    for (int i = 0; i < 10; ++i) expected << QStringLiteral("rows-pst/Rows/%1/Item %2.eml").arg(i < 8 ? "Mail" : "Other").arg(i);
    EXPECT_EQ(files, expected);
    QStringList paths;
    for (const QString& file : files) paths << target.filePath(file);
    QString error;
    const QList<QJsonObject> mails = pelinor::test::SummarizeMimeFiles(paths, &error);
    ASSERT_EQ(mails.size(), paths.size()) << error.toStdString();
    for (int i = 0; i < files.size(); ++i)
      EXPECT_EQ(mails[i]["subject"].toString(), QFileInfo(files[i]).completeBaseName()) << files[i].toStdString();
  }
}

// A folder name that looks like markup shows as written in the status grid's tooltips, which read a
// cell whole.
TEST(SaveItemsWizard, StatusGridToolTipsShowFolderNamesAsWritten) {
  QTemporaryDir target, source;
  const QString folderName = QStringLiteral("<img src=\"file:///etc/hosts\"><b>Evil</b> &amp;");
  const QString pst = WriteHostilePst(source.path(), folderName);
  TestUiHooks().Reset();
  Wizard w(pst, false, 2);
  w.Start(target.path());
  EXPECT_EQ(w.WaitForOutcome().toStdString(), kSuccess.toStdString()) << w.Rows();
  int named = 0;
  for (int r = 0; r < w.Grid()->GetRowCount(); ++r)
    for (int c = 1; c < w.Grid()->GetColumnCount(); ++c) {
      const QString text = w.Grid()->GetCellText(r, c);
      if (text.contains(folderName)) ++named;
      EXPECT_EQ(ShownToolTipText(w.Grid()->data(w.Grid()->index(r, c), Qt::ToolTipRole).toString()), text) << r << c;
    }
  EXPECT_GT(named, 0) << w.Rows();
}

TEST(SaveItemsWizard, HostileNamesStayOneLevelAndRepeatedSubjectsAreNumbered) {
  QTemporaryDir target, source;
  const QString pst = WriteHostilePst(source.path());
  TestUiHooks().Reset();
  Wizard w(pst, false, 2);
  w.Start(target.path());
  EXPECT_EQ(w.WaitForOutcome().toStdString(), kSuccess.toStdString()) << w.Rows();
  QStringList names;
  for (const QString& file : FilesBelow(target.path())) {
    // The store's own levels, then the hostile name as one level.
    EXPECT_TRUE(file.startsWith(QStringLiteral("Mail-2019-pst/Hostile/Evil/"))) << file.toStdString();
    EXPECT_EQ(file.count(QLatin1Char('/')), 3) << file.toStdString();
    names << file.section(QLatin1Char('/'), -1);
  }
  names.sort();
  EXPECT_EQ(names, (QStringList{"Report.eml", "Report1.eml", "Unknown.eml", "xyz.eml"}));
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(target.path()).dir().filePath(QStringLiteral("Evil"))));

  // A format that does not hold a mail passes every item over, without failing it; nothing is
  // left behind.
  QTemporaryDir second;
  TestUiHooks().Reset();
  Wizard vcard(pst, false, 6);
  vcard.Start(second.path());
  EXPECT_EQ(vcard.WaitForOutcome(), kSuccess + QStringLiteral(". 4 items were passed over: a vCard holds only contacts."));
  EXPECT_EQ(vcard.Sum(kFailed), 0);
  EXPECT_EQ(vcard.Sum(kFiltered), 4);
  EXPECT_EQ(vcard.Sum(kCopied), 0);
  EXPECT_TRUE(FilesBelow(second.path()).isEmpty()) << FilesBelow(second.path()).join(", ").toStdString();
}

// Folders whose names keep nothing a file name may hold each keep a level of their own, named by
// their characters; folders whose names differ only in letter case share one folder, as they
// would on a disk that ignores case. The row of each names the folder its mail is in.
TEST(SaveItemsWizard, EachRowNamesTheFolderItsItemsAreSavedIn) {
  QTemporaryDir target, source;
  const QString pst = source.path() + QStringLiteral("/Mail.2019.pst");
  const QStringList folders = {QStringLiteral("."), QStringLiteral(".."), QStringLiteral("*?<>|:\""), QString(QChar(0x200B)),
                               QStringLiteral("Twin"), QStringLiteral("TWIN"), QStringLiteral("twin")};
  const QStringList levels = {QStringLiteral("U+002E"), QStringLiteral("U+002E U+002E"),
                              QStringLiteral("U+002A U+003F U+003C U+003E U+007C U+003A U+0022"), QStringLiteral("U+200B")};
  {
    PstWriter writer;
    QString error;
    ASSERT_TRUE(writer.Create(pst, QStringLiteral("Hostile"), QString(), &error)) << error.toStdString();
    for (int i = 0; i < folders.size(); ++i) {
      const std::uint32_t folder = writer.CreateFolder(writer.TopOfPersonalFolders(), folders[i], QStringLiteral("IPF.Note"), &error);
      ASSERT_NE(folder, 0u) << error.toStdString();
      PstMessage message = sample::MakeMessage(0, i, {});
      message.properties.Set(prop::kSubject, PropertyValue::String(QStringLiteral("In folder %1").arg(i)));
      ASSERT_TRUE(writer.AppendMessage(folder, message, &error)) << error.toStdString();
    }
    ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
  }
  TestUiHooks().Reset();
  Wizard w(pst, false, 2);
  w.Start(target.path());
  EXPECT_EQ(w.WaitForOutcome().toStdString(), kSuccess.toStdString()) << w.Rows();
  const QStringList files = FilesBelow(target.path());
  EXPECT_EQ(files.size(), folders.size()) << files.join(", ").toStdString();
  for (int i = 0; i < levels.size(); ++i) {
    const QString file = QStringLiteral("Mail-2019-pst/Hostile/%1/In folder %2.eml").arg(levels[i]).arg(i);
    EXPECT_TRUE(files.contains(file)) << file.toStdString() << " not among " << files.join(", ").toStdString();
  }
  // Each row's target (below the file's own folder) is the folder its mail was written in. The
  // source cell names the folder as the tree shows it: the zero-width space shows as nothing.
  QStringList shown = folders;
  shown[3].clear();
  int rows = 0;
  for (int r = 0; r < w.Grid()->GetRowCount(); ++r) {
    const int folder = shown.indexOf(w.Grid()->GetCellText(r, 1).section(QLatin1Char('\\'), 1));
    if (folder < 0) continue;
    ++rows;
    const QString named = QStringLiteral("Mail-2019-pst/") + w.Grid()->GetCellText(r, 2);
    EXPECT_TRUE(files.contains(named + QStringLiteral("/In folder %1.eml").arg(folder))) << named.toStdString() << "\n" << w.Rows();
  }
  EXPECT_EQ(rows, folders.size()) << w.Rows();
}

// A file whose name holds the row header's own placeholder is named on each row as it is, beside
// the folder its items are saved in.
TEST(SaveItemsWizard, TheRowHeaderNamesASourceFileHoldingAPlaceholderAsItIs) {
  QTemporaryDir target, source;
  const QString pst = source.path() + QStringLiteral("/x<<TF>>y.pst");
  ASSERT_TRUE(QFile::rename(WriteHostilePst(source.path()), pst));
  TestUiHooks().Reset();
  Wizard w(pst, false, 2);
  w.Start(target.path());
  EXPECT_EQ(w.WaitForOutcome().toStdString(), kSuccess.toStdString()) << w.Rows();
  const QString pstFolder = target.path() + QStringLiteral("/xTFy-pst");
  EXPECT_TRUE(QFileInfo(pstFolder).isDir());
  const QString header = QStringLiteral("Source File \"%1\" Items to Target Folder \"%2\"").arg(pst, pstFolder);
  int rows = 0;
  for (int r = 0; r < w.Grid()->GetRowCount(); ++r) {
    if (w.Grid()->GetCellText(r, 0).isEmpty()) continue;
    ++rows;
    EXPECT_EQ(w.Grid()->GetCellText(r, 0).toStdString(), header.toStdString());
  }
  EXPECT_GT(rows, 0) << w.Rows();
}

// Dates before 1970 are dates: a birthday in 1965, an appointment and a mail of July 1969 keep
// them in the vCard, the iCalendar file and the mail's Date header, as their readers read them.
// Outlook's "no date" as a birthday (4500-08-31 23:59, to 4501-01-01) is no birthday.
TEST(SaveItemsWizard, DatesBefore1970AreKeptAndANoDateBirthdayIsNone) {
  QTemporaryDir source;
  const QString pst = source.path() + QStringLiteral("/Old.pst");
  const QDateTime landing(QDate(1969, 7, 20), QTime(20, 17), QTimeZone::utc());
  const auto utc = [](int year, int month, int day, int hour, int minute) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute), QTimeZone::utc());
  };
  const struct {
    const char* name;
    QDateTime birthday, localBirthday;  // no local birthday where invalid
    const char* bday;                   // as read back; empty: left out
  } contacts[] = {
      {"Anna Alt", utc(1965, 5, 8, 23, 0), QDateTime(), "19650509"},  // midnight at UTC+1
      {"Nina None", utc(4500, 8, 31, 23, 59), QDateTime(), ""},
      {"Noah None", utc(4500, 8, 31, 23, 59), utc(4501, 1, 1, 0, 0), ""},
  };
  {
    const QUuid appointmentSet(QStringLiteral("{00062002-0000-0000-C000-000000000046}"));
    const QUuid addressSet(QStringLiteral("{00062004-0000-0000-C000-000000000046}"));
    PstWriter writer;
    QString error;
    ASSERT_TRUE(writer.Create(pst, QStringLiteral("Old"), QString(), &error)) << error.toStdString();
    const auto add = [&](const QString& folder, const QString& folderClass, const QString& messageClass, const QString& subject,
                         const std::function<void(PstMessage&)>& fill) {
      PstMessage m;
      m.properties.Set(prop::kMessageClass, PropertyValue::String(messageClass));
      m.properties.Set(prop::kSubject, PropertyValue::String(subject));
      fill(m);
      const std::uint32_t id = writer.GetOrCreateFolderPath({folder}, {folderClass}, &error);
      EXPECT_TRUE(id != 0 && writer.AppendMessage(id, m, &error)) << error.toStdString();
    };
    for (const auto& c : contacts)
      add(QStringLiteral("Contacts"), QStringLiteral("IPF.Contact"), QStringLiteral("IPM.Contact"), QString::fromLatin1(c.name), [&](PstMessage& m) {
        m.properties.Set(prop::kDisplayName, PropertyValue::String(QString::fromLatin1(c.name)));
        m.properties.Set(0x3A42, PropertyValue::Time(c.birthday));  // birthday
        if (c.localBirthday.isValid()) m.properties.SetNamed(NamedPropertyKey::ById(addressSet, 0x80DE), PropertyValue::Time(c.localBirthday));
      });
    add(QStringLiteral("Calendar"), QStringLiteral("IPF.Appointment"), QStringLiteral("IPM.Appointment"), QStringLiteral("Moon walk"), [&](PstMessage& m) {
      m.properties.SetNamed(NamedPropertyKey::ById(appointmentSet, 0x820D), PropertyValue::Time(landing));
      m.properties.SetNamed(NamedPropertyKey::ById(appointmentSet, 0x820E), PropertyValue::Time(landing.addSecs(3600)));
    });
    add(QStringLiteral("Inbox"), QStringLiteral("IPF.Note"), QStringLiteral("IPM.Note"), QStringLiteral("The Eagle has landed"), [&](PstMessage& m) {
      m.properties.Set(prop::kClientSubmitTime, PropertyValue::Time(landing));
      m.properties.Set(0x0E06, PropertyValue::Time(landing));  // delivery time
    });
    ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
  }
  // The file below target whose name ends in suffix.
  const auto fileIn = [](const QTemporaryDir& target, const QString& suffix) {
    for (const QString& file : FilesBelow(target.path()))
      if (file.endsWith(suffix)) return target.filePath(file);
    ADD_FAILURE() << "no " << suffix.toStdString() << " among " << FilesBelow(target.path()).join(", ").toStdString();
    return QString();
  };
  // The file written by a save in type whose name ends in suffix.
  const auto save = [&](int type, const QString& suffix, QTemporaryDir& target) {
    TestUiHooks().Reset();
    Wizard w(pst, false, type);
    w.Start(target.path());
    EXPECT_TRUE(w.WaitForOutcome().startsWith(kSuccess)) << w.Rows();
    return fileIn(target, suffix);
  };
  QString error;
  QTemporaryDir cards, calendars, mails;
  save(6, QStringLiteral(".vcf"), cards);
  for (const auto& c : contacts) {
    SCOPED_TRACE(c.name);
    const QList<QJsonObject> card = pelinor::test::SummarizeVObjectFiles({fileIn(cards, QString::fromLatin1(c.name) + ".vcf")}, &error);
    ASSERT_EQ(card.size(), 1) << error.toStdString();
    EXPECT_EQ(card[0]["fn"].toString().toStdString(), c.name);
    EXPECT_EQ(card[0]["bday"].toString().remove(QLatin1Char('-')).toStdString(), c.bday) << QJsonDocument(card[0]).toJson().toStdString();
  }
  const QJsonObject event = pelinor::test::SummarizeICalendar(save(4, QStringLiteral("Moon walk.ics"), calendars), &error);
  EXPECT_EQ(event["dtstart"].toString().toStdString(), "19690720T201700Z") << error.toStdString();
  EXPECT_EQ(event["dtend"].toString().toStdString(), "19690720T211700Z");
  const QJsonObject mail = pelinor::test::SummarizeMime(save(2, QStringLiteral("The Eagle has landed.eml"), mails), &error);
  EXPECT_EQ(mail["date"].toString().toStdString(), "Sun, 20 Jul 1969 20:17:00 +0000") << error.toStdString();
}

// Outlook writes "no date" as 1601-01-01 00:00 and as 4500-08-31 23:59 (to 4501-01-01): both
// calendar formats leave such a date out, an end goes with its start, and real dates stay. The
// row names each item saved without its dates, and the outcome counts it incomplete.
TEST(SaveItemsWizard, CalendarFilesLeaveOutOutlooksNoDateValuesAndNoEndStandsWithoutItsStart) {
  QTemporaryDir source;
  const QString pst = source.path() + QStringLiteral("/Dates.pst");
  const auto utc = [](int year, int month, int day, int hour, int minute) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute), QTimeZone::utc());
  };
  const struct {
    const char* subject;
    QDateTime start, end;
    const char *dtstart, *dtend;  // as read back; empty: left out
  } cases[] = {
      {"no start", utc(1601, 1, 1, 0, 0), utc(1601, 1, 1, 1, 0), "", ""},
      {"no dates", utc(4500, 8, 31, 23, 59), utc(4501, 1, 1, 0, 0), "", ""},
      {"real dates", utc(2024, 3, 4, 10, 0), utc(2024, 3, 4, 11, 0), "20240304T100000Z", "20240304T110000Z"},
  };
  {
    const QUuid appointmentSet(QStringLiteral("{00062002-0000-0000-C000-000000000046}"));
    PstWriter writer;
    QString error;
    ASSERT_TRUE(writer.Create(pst, QStringLiteral("Dates"), QString(), &error)) << error.toStdString();
    const std::uint32_t calendar = writer.GetOrCreateFolderPath({QStringLiteral("Calendar")}, {QStringLiteral("IPF.Appointment")}, &error);
    ASSERT_NE(calendar, 0u) << error.toStdString();
    for (const auto& c : cases) {
      PstMessage m;
      m.properties.Set(prop::kMessageClass, PropertyValue::String(QStringLiteral("IPM.Appointment")));
      m.properties.Set(prop::kSubject, PropertyValue::String(QString::fromLatin1(c.subject)));
      m.properties.SetNamed(NamedPropertyKey::ById(appointmentSet, 0x820D), PropertyValue::Time(c.start));
      m.properties.SetNamed(NamedPropertyKey::ById(appointmentSet, 0x820E), PropertyValue::Time(c.end));
      ASSERT_TRUE(writer.AppendMessage(calendar, m, &error)) << error.toStdString();
    }
    ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
  }
  const auto saved = [&](int saveType, QTemporaryDir& target, const QString& name) {
    for (const QString& file : FilesBelow(target.path()))
      if (file.endsWith(QLatin1Char('/') + name)) return target.filePath(file);
    ADD_FAILURE() << "no " << name.toStdString() << " among " << FilesBelow(target.path()).join(", ").toStdString();
    return QString();
  };
  QTemporaryDir ics, vcs;
  for (auto [saveType, target, format] : {std::tuple{4, &ics, "ICS"}, std::tuple{5, &vcs, "VCS"}}) {
    TestUiHooks().Reset();
    Wizard w(pst, false, saveType);
    w.Start(target->path());
    const QString outcome = w.WaitForOutcome();
    EXPECT_TRUE(outcome.startsWith(QStringLiteral("Process completed. 2 of 3 items were saved incomplete"))) << outcome.toStdString();
    EXPECT_EQ(w.Sum(kCopied), 3) << w.Rows();
    const QString rows = QString::fromStdString(w.Rows());
    for (const auto& c : cases) {
      const QString note = QStringLiteral("\"%1\" was saved incomplete: Its dates were not saved: the item holds no start date the %2 format can hold.")
                               .arg(QLatin1String(c.subject), QLatin1String(format));
      EXPECT_EQ(rows.contains(note), !*c.dtstart) << note.toStdString() << "\n" << w.Rows();
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    QString error;
    const QJsonObject event = pelinor::test::SummarizeICalendar(saved(4, ics, QString::fromLatin1(c.subject) + ".ics"), &error);
    ASSERT_EQ(event["items"].toInt(), 1) << error.toStdString();
    EXPECT_EQ(event["dtstart"].toString().toStdString(), c.dtstart);
    EXPECT_EQ(event["dtend"].toString().toStdString(), c.dtend);
    const QList<QJsonObject> read = pelinor::test::SummarizeVObjectFiles({saved(5, vcs, QString::fromLatin1(c.subject) + ".vcs")}, &error);
    ASSERT_EQ(read.size(), 1) << error.toStdString();
    const QJsonArray items = read[0]["items"].toArray();
    ASSERT_EQ(items.size(), 1) << QJsonDocument(read[0]).toJson().toStdString();
    const auto instant = [&](const QDateTime& when) {
      return *c.dtstart ? when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss+00:00")).toStdString() : std::string();
    };
    EXPECT_EQ(items[0]["dtstart_utc"].toString().toStdString(), instant(c.start)) << QJsonDocument(read[0]).toJson().toStdString();
    EXPECT_EQ(items[0]["dtend_utc"].toString().toStdString(), instant(c.end));
  }
}

TEST(SaveItemsWizard, StopInTheMiddleLeavesOnlyWholeFiles) {
  PELINOR_REQUIRE_FIXTURES();
  TestUiHooks().Reset();
  QTemporaryDir target;
  Wizard w(FixturePst(QStringLiteral("aspose-SampleOstFile.ost")), false, 0);
  w.Start(target.path());
  QElapsedTimer timer;
  timer.start();
  while (w.Sum(kCopied) < 5 && !w.sheet->m_pStatusPage->m_bJobFinished && timer.elapsed() < SaveWait(60000)) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    PumpPendingMessages();
  }
  TestUiHooks().QueueMessageBoxAnswer(IDYES);
  w.sheet->OnCancel();
  EXPECT_TRUE(w.WaitForOutcome().startsWith(QStringLiteral("Process stopped by the user")));
  const QStringList files = FilesBelow(target.path());
  EXPECT_EQ(files.size(), w.Sum(kCopied));
  EXPECT_LT(files.size(), w.Sum(kItemCount) + 200) << "the job went on after the stop";
  for (const QString& file : files) {
    EXPECT_TRUE(file.endsWith(QStringLiteral(".msg"))) << file.toStdString();
    EXPECT_GT(QFileInfo(target.filePath(file)).size(), 0) << file.toStdString();
  }
  // The stopped job's last row still closes.
  EXPECT_NE(w.Grid()->GetCellText(w.Grid()->GetRowCount() - 1, kStatus), QStringLiteral("Running"));
}

// The folders below folder, at any depth.
QStringList FoldersBelow(const QString& folder) {
  QStringList folders;
  QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) folders << QDir(folder).relativeFilePath(it.next());
  return folders;
}

// A source folder whose levels do not fit below the target path keeps the levels that fit; the
// rest are folded into one level below them, which the row names. Where not even a folded level
// fits, the item fails with the reason: it is not saved a folder or two up, and no folder is left
// that holds nothing.
TEST(SaveItemsWizard, AFolderPastThePathLimitIsFoldedIntoOneLevelOrFailsLeavingNoFolder) {
  QTemporaryDir source, base;
  const QString pst = source.filePath(QStringLiteral("Mail.pst"));
  {
    PstWriter writer;
    QString error;
    ASSERT_TRUE(writer.Create(pst, QStringLiteral("Long"), QString(), &error)) << error.toStdString();
    const std::uint32_t folder = writer.GetOrCreateFolderPath({QString(250, u'F'), QString(250, u'G')},
                                                              {QStringLiteral("IPF.Note"), QStringLiteral("IPF.Note")}, &error);
    ASSERT_NE(folder, 0u) << error.toStdString();
    PstMessage message = sample::MakeMessage(0, 0, {});
    message.properties.Set(prop::kSubject, PropertyValue::String(QStringLiteral("short")));
    ASSERT_TRUE(writer.AppendMessage(folder, message, &error)) << error.toStdString();
    ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
  }
  // A target of about 3,700 bytes leaves room for "F..." and a folded "G..." but not for both
  // whole; one of 4,010 bytes leaves no room for a folded level.
  for (const qsizetype targetBytes : {qsizetype(3500), qsizetype(4010)}) {
    QString target = base.path();
    while (target.toUtf8().size() < std::min<qsizetype>(targetBytes, 3800)) target += QLatin1Char('/') + QString(200, u'd');
    if (target.toUtf8().size() < targetBytes) target += QLatin1Char('/') + QString(targetBytes - target.toUtf8().size() - 1, u'e');
    ASSERT_TRUE(QDir().mkpath(target));
    const bool folds = targetBytes < 4000;
    for (const int saveType : {0, 2}) {  // MSG Unicode, EML
      SCOPED_TRACE(testing::Message() << targetBytes << " " << saveType);
      TestUiHooks().Reset();
      Wizard w(pst, false, saveType);
      w.Start(target);
      const QString outcome = w.WaitForOutcome();
      const QStringList files = FilesBelow(target);
      if (folds) {
        EXPECT_EQ(outcome.toStdString(), kSuccess.toStdString()) << w.Rows();
        EXPECT_EQ(w.Sum(kCopied), 1) << w.Rows();
        ASSERT_EQ(files.size(), 1) << w.Rows();
        const QStringList levels = files.front().split(u'/');
        ASSERT_EQ(levels.size(), 5) << files.front().toStdString();
        EXPECT_EQ(levels.mid(0, 3), (QStringList{QStringLiteral("Mail-pst"), QStringLiteral("Long"), QString(250, u'F')}));
        EXPECT_TRUE(levels[3].startsWith(QStringLiteral("GGGG")) && levels[3].contains(QStringLiteral(" ~"))) << levels[3].toStdString();
        EXPECT_NE(w.Rows().find(QStringLiteral("|Long/%1/%2|").arg(QString(250, u'F'), levels[3]).toStdString()), std::string::npos)
            << w.Rows();
      } else {
        EXPECT_NE(outcome.toStdString(), kSuccess.toStdString()) << w.Rows();
        EXPECT_EQ(w.Sum(kCopied), 0) << w.Rows();
        EXPECT_EQ(w.Sum(kFailed), 1) << w.Rows();
        EXPECT_NE(w.Rows().find("the path is too long"), std::string::npos) << w.Rows();
        EXPECT_TRUE(files.isEmpty()) << files.join(u'\n').toStdString();
        EXPECT_TRUE(FoldersBelow(target).isEmpty()) << FoldersBelow(target).join(u'\n').toStdString();
      }
      QDir(target).removeRecursively();
      ASSERT_TRUE(QDir().mkpath(target));
    }
  }
}

// A chain of folders deeper than the tree once showed and longer than a path holds: every level
// gets its row, the mail of the deepest is saved below the levels that fit with the rest
// folded into one level, and the row of the deepest folder names where it went.
TEST(SaveItemsWizard, AChainDeeperThanAPathHoldsSavesItsMailBelowTheLevelsThatFit) {
  constexpr int kLevels = 600;
  QTemporaryDir source, target;
  const QString pst = source.filePath(QStringLiteral("Deep.pst"));
  QStringList names;
  for (int i = 0; i < kLevels; ++i) names << QStringLiteral("nested folder %1 ").arg(i, 3, 10, QLatin1Char('0')) + QString(40, u'n');
  {
    PstWriter writer;
    QString error;
    ASSERT_TRUE(writer.Create(pst, QStringLiteral("Deep"), QString(), &error)) << error.toStdString();
    writer.SetSyncOnFlush(false);
    const std::uint32_t deepest = writer.GetOrCreateFolderPath(names, QStringList(kLevels, QStringLiteral("IPF.Note")), &error);
    ASSERT_NE(deepest, 0u) << error.toStdString();
    PstMessage message = sample::MakeMessage(0, 0, {});
    message.properties.Set(prop::kSubject, PropertyValue::String(QStringLiteral("deepest")));
    ASSERT_TRUE(writer.AppendMessage(deepest, message, &error)) << error.toStdString();
    ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
  }
  TestUiHooks().Reset();
  Wizard w(pst, false, 2);
  w.Start(target.path());
  EXPECT_EQ(w.WaitForOutcome().toStdString(), kSuccess.toStdString());
  EXPECT_EQ(w.Sum(kCopied), 1);
  EXPECT_EQ(w.Sum(kFailed), 0);
  const QStringList files = FilesBelow(target.path());
  ASSERT_EQ(files.size(), 1) << files.join(u'\n').toStdString();
  const QStringList levels = files.front().split(u'/');
  ASSERT_GT(levels.size(), 4);
  const qsizetype kept = levels.size() - 4;  // below "Deep-pst/Deep", above the folded level and the file
  EXPECT_EQ(levels.mid(2, kept), names.mid(0, kept));
  const QString folded = levels[levels.size() - 2];
  EXPECT_TRUE(folded.startsWith(names[kept].left(20)) && folded.contains(QStringLiteral(" ~")))
      << folded.toStdString();
  EXPECT_EQ(levels.back(), QStringLiteral("deepest.eml"));
  // One row for each level; the deepest one's target is the folder the mail was saved in.
  std::set<QString> rowFolders;
  QString deepestTarget;
  for (int r = 0; r < w.Grid()->GetRowCount(); ++r) {
    const QString sourcePath = w.Grid()->GetCellText(r, 1);
    if (!sourcePath.startsWith(QStringLiteral("Deep\\nested"))) continue;
    rowFolders.insert(sourcePath);
    if (sourcePath.endsWith(names.back())) deepestTarget = w.Grid()->GetCellText(r, 2);
  }
  EXPECT_EQ(rowFolders.size(), size_t(kLevels)) << w.Rows();
  EXPECT_EQ(QStringLiteral("Deep-pst/") + deepestTarget, levels.mid(0, levels.size() - 1).join(u'/'));
}

TEST(SaveAttachmentsWizard, WritesEveryAttachmentAndEmbeddedMessagesAsMsg) {
  QTemporaryDir target, source;
  const QString pst = WriteHostilePst(source.path());
  TestUiHooks().Reset();
  Wizard w(pst, true);
  w.sheet->m_pTargetPage->m_bBySubject = 1;  // a blank subject gives the level "Unknown"
  w.sheet->m_pTargetPage->m_bByDate = 1;     // the first date format, "%d-%m-%y"
  w.Start(target.path());
  EXPECT_EQ(w.WaitForOutcome().toStdString(), kSuccess.toStdString()) << w.Rows();
  const QStringList files = FilesBelow(target.path());
  ASSERT_EQ(files.size(), 3) << files.join(", ").toStdString();
  auto* status = static_cast<CSaveAttachStatusPage*>(w.sheet->m_pStatusPage);
  EXPECT_EQ(status->AttachLabel()->text(), QStringLiteral("Total attachment save count = 3"));
  // At the wizard's size every column title is read whole, and each cell's whole text is its tooltip.
  QHeaderView* header = status->GridView()->horizontalHeader();
  for (int c = 1; c < header->count(); ++c)
    EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c)) << w.Grid()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString();
  for (int c = 1; c < w.Grid()->GetColumnCount(); ++c)
    EXPECT_EQ(ShownToolTipText(w.Grid()->data(w.Grid()->index(0, c), Qt::ToolTipRole).toString()),
              w.Grid()->GetCellText(0, c))
        << c;
  // The items done are those with attachments: the line says so, and how many had none.
  EXPECT_EQ(status->ProgressLabel()->text(),
            QStringLiteral("Process 1 of 4 Item: of the 4 items read, 1 had attachments and 3 had none"));
  // Columns: 3 Item Count, 4 Processed Items, 5 Filtered Items, 6 Failed Items, 7 Copied Attachments.
  EXPECT_EQ(w.Sum(3), 4);
  EXPECT_EQ(w.Sum(4), 1);
  EXPECT_EQ(w.Sum(7), 3);
  QString msg;
  for (const QString& file : files) {
    SCOPED_TRACE(file.toStdString());
    EXPECT_TRUE(file.startsWith(QStringLiteral("Mail-2019-pst/Hostile/Evil/")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d-\\d\\d-\\d\\d$")).match(file.section(QLatin1Char('/'), -3, -3)).hasMatch());
    EXPECT_EQ(file.section(QLatin1Char('/'), -2, -2), QStringLiteral("Unknown"));
    const QFileInfo info(target.filePath(file));
    EXPECT_FALSE(info.permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
    if (file.endsWith(QStringLiteral(".msg"))) msg = info.filePath();
    else {
      QFile data(info.filePath());
      ASSERT_TRUE(data.open(QIODevice::ReadOnly));
      const int index = file.contains(QStringLiteral("Datei 1")) ? 1 : 0;
      EXPECT_EQ(data.readAll(), sample::AttachmentData(0, 3, index, sample::Options().attachmentBytes));
    }
  }
  ASSERT_FALSE(msg.isEmpty());
  QProcess convert;
  convert.start(QStringLiteral("msgconvert"), {QStringLiteral("--outfile"), QStringLiteral("-"), msg});
  ASSERT_TRUE(convert.waitForFinished(60000));
  const QByteArray eml = convert.readAllStandardOutput();
  EXPECT_TRUE(eml.contains("Inner body")) << eml.left(600).toStdString();
  EXPECT_TRUE(eml.contains("inner.txt"));

  const QString report = w.Report();
  EXPECT_TRUE(report.contains(QStringLiteral("Extract PST File Attachment on Disk at")));
  EXPECT_TRUE(report.contains(QStringLiteral("Total attachment save count = 3")));
}

// "Save Report" into a place that cannot be written says so, with the path and the reason.
TEST(SaveItemsWizard, AReportThatCannotBeWrittenIsSaidSo) {
  QTemporaryDir target, source;
  const QString pst = WriteHostilePst(source.path());
  TestUiHooks().Reset();
  Wizard w(pst, false);
  w.Start(target.path());
  EXPECT_EQ(w.WaitForOutcome().toStdString(), kSuccess.toStdString()) << w.Rows();
  QFile blocker(source.filePath(QStringLiteral("blocker")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const QString chosen = blocker.fileName() + QStringLiteral("/report.html");
  TestUiHooks().Reset();
  TestUiHooks().QueueSaveFile(chosen);
  w.sheet->m_pStatusPage->OnSaveReport();
  const QStringList texts = TestUiHooks().MessageTexts();
  ASSERT_EQ(texts.size(), 1) << texts.join('|').toStdString();
  EXPECT_TRUE(texts[0].startsWith(QStringLiteral("The report could not be saved in \"%1\": ").arg(chosen)) &&
              texts[0].size() > chosen.size() + 36)
      << texts[0].toStdString();
}

// An attachment whose data the engine can read only in part: what could be read is kept under a
// name that says so, never under the attachment's own name, and it is counted apart from the
// attachments saved whole: the item fails and the job does not claim success. Alike whether a
// block of it cannot be read or its data tree names itself or a block again (what the walk of
// the tree leaves out).
TEST(SaveAttachmentsWizard, AnAttachmentReadOnlyInPartIsKeptMarkedAndCountedApart) {
  constexpr int kBlockData = 8176;
  sample::Options options;
  options.attachments = 2;
  options.attachmentBytes = 20000;  // three blocks
  const QByteArray damaged = sample::AttachmentData(0, 0, 1, options.attachmentBytes);
  struct Case {
    const char* name;
    std::function<void(const QString& pst)> damage;
  };
  const auto lastBlock = [&](const std::function<uint64_t(uint64_t, const std::vector<uint64_t>&)>& id) {
    return [&, id](const QString& pst) {
      QString why;
      ASSERT_TRUE(pstformat::test::RenameLastDataBlock(pst, damaged.left(64), id, &why)) << why.toStdString();
    };
  };
  const Case cases[] = {
      {"its second block loses its trailer",
       [&](const QString& pst) {
         QFile file(pst);
         ASSERT_TRUE(file.open(QIODevice::ReadWrite));
         const QByteArray bytes = file.readAll();
         const qsizetype block = bytes.indexOf(damaged.mid(kBlockData, 64));
         ASSERT_GT(block, 0);
         ASSERT_TRUE(file.seek(block + kBlockData));
         ASSERT_EQ(file.write(QByteArray(16, '\0')), 16);
       }},
      {"its tree names itself as its last block", lastBlock([](uint64_t tree, const std::vector<uint64_t>&) { return tree; })},
      {"its tree names its first block again as its last",
       lastBlock([](uint64_t, const std::vector<uint64_t>& ids) { return ids.front(); })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir target, source;
    const QString pst = source.filePath(QStringLiteral("Damaged.pst"));
    {
      PstWriter writer;
      QString error;
      ASSERT_TRUE(writer.Create(pst, QStringLiteral("Damaged"), QString(), &error)) << error.toStdString();
      const std::uint32_t folder = writer.GetOrCreateFolderPath({QStringLiteral("Mail")}, {QStringLiteral("IPF.Note")}, &error);
      PstMessage message = sample::MakeMessage(0, 0, options);
      message.properties.Set(prop::kMessageFlags, PropertyValue::Int32(static_cast<std::int32_t>(kMessageFlagHasAttach)));
      ASSERT_TRUE(writer.AppendMessage(folder, message, &error)) << error.toStdString();
      ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
    }
    c.damage(pst);
    if (::testing::Test::HasFatalFailure()) return;

    TestUiHooks().Reset();
    Wizard w(pst, true);
    w.Start(target.path());
    const QString outcome = w.WaitForOutcome();
    EXPECT_EQ(outcome.toStdString(), "Process completed with errors: 1 of 1 items could not be processed.") << w.Rows();
    EXPECT_EQ(w.Sum(kFailed), 1);
    EXPECT_EQ(w.Sum(7), 1) << "only the whole attachment counts as saved";
    const QStringList files = FilesBelow(target.path());
    ASSERT_EQ(files.size(), 2) << files.join(", ").toStdString();
    int whole = 0, partial = 0;
    for (const QString& file : files) {
      QFile data(target.filePath(file));
      ASSERT_TRUE(data.open(QIODevice::ReadOnly));
      const QByteArray bytes = data.readAll();
      if (file.contains(QStringLiteral(" (incomplete)"))) {
        ++partial;
        EXPECT_TRUE(bytes.size() < damaged.size() && damaged.startsWith(bytes)) << bytes.size();
      } else {
        ++whole;
        EXPECT_EQ(bytes, sample::AttachmentData(0, 0, 0, options.attachmentBytes)) << file.toStdString();
      }
    }
    EXPECT_EQ(whole, 1);
    EXPECT_EQ(partial, 1);
    EXPECT_TRUE(QString(w.Rows().c_str()).contains(QStringLiteral("could not be read completely"))) << w.Rows();
  }
}

// Items as Outlook keeps them for people known by their Exchange directory name: an appointment
// whose organizer's display name is its outlook.com address, a sent mail whose sender and one
// recipient have a name only, one whose SMTP address is in the sent-representing property; a
// contact and a task; a mail whose pictures' content ids start alike, one of them ("colors-t")
// referenced nowhere; a mail with an appointment attached as "Review.eml", whose sender's SMTP
// address is among the named properties under its tag's name.
QString WritePeopleAndContentPst(const QString& folder) {
  const QString path = folder + QStringLiteral("/People.pst");
  const QUuid appointmentSet(QStringLiteral("{00062002-0000-0000-C000-000000000046}"));
  const QUuid addressSet(QStringLiteral("{00062004-0000-0000-C000-000000000046}"));
  const QString exchangeName = QStringLiteral("/o=First Organization/ou=Exchange Administrative Group (FYDIBOHF23SPDLT)/cn=Recipients/cn=");
  PstWriter writer;
  QString error;
  EXPECT_TRUE(writer.Create(path, QStringLiteral("People"), QString(), &error)) << error.toStdString();
  const auto folderOf = [&](const QString& name, const QString& containerClass) {
    const std::uint32_t id = writer.GetOrCreateFolderPath({name}, {containerClass}, &error);
    EXPECT_NE(id, 0u) << error.toStdString();
    return id;
  };
  const auto item = [](const QString& messageClass, const QString& subject) {
    PstMessage m;
    m.properties.Set(prop::kMessageClass, PropertyValue::String(messageClass));
    m.properties.Set(prop::kSubject, PropertyValue::String(subject));
    m.properties.Set(prop::kBody, PropertyValue::String(subject + QStringLiteral(" body")));
    m.properties.Set(prop::kClientSubmitTime, PropertyValue::Time(QDateTime(QDate(2024, 3, 1), QTime(9, 0), QTimeZone::utc())));
    return m;
  };
  const auto exchangeSender = [&](PstMessage& m, const QString& name, const QString& cn) {
    for (auto [nameId, typeId, addressId] : {std::tuple{0x0C1A, 0x0C1E, 0x0C1F}, std::tuple{0x0042, 0x0064, 0x0065}}) {
      m.properties.Set(nameId, PropertyValue::String(name));
      m.properties.Set(typeId, PropertyValue::String(QStringLiteral("EX")));
      m.properties.Set(addressId, PropertyValue::String(exchangeName + cn));
    }
  };
  const auto recipient = [&](const QString& name, const QString& smtp, std::int32_t type) {
    PstRecipient r;
    r.properties.Set(prop::kDisplayName, PropertyValue::String(name));
    r.properties.Set(prop::kAddressType, PropertyValue::String(QStringLiteral("EX")));
    r.properties.Set(prop::kEmailAddress, PropertyValue::String(exchangeName + name.left(4)));
    if (!smtp.isEmpty()) r.properties.Set(0x39FE, PropertyValue::String(smtp));
    r.properties.Set(prop::kRecipientType, PropertyValue::Int32(type));
    return r;
  };

  const std::uint32_t calendar = folderOf(QStringLiteral("Calendar"), QStringLiteral("IPF.Appointment"));
  PstMessage meeting = item(QStringLiteral("IPM.Appointment"), QStringLiteral("Planning"));
  exchangeSender(meeting, QStringLiteral("sam@outlook.example"), QStringLiteral("sam"));
  const QDateTime start(QDate(2024, 3, 4), QTime(10, 0), QTimeZone::utc());
  meeting.properties.SetNamed(NamedPropertyKey::ById(appointmentSet, 0x820D), PropertyValue::Time(start));
  meeting.properties.SetNamed(NamedPropertyKey::ById(appointmentSet, 0x820E), PropertyValue::Time(start.addSecs(3600)));
  meeting.recipients = {recipient(QStringLiteral("bob@outlook.example"), QString(), 1)};
  EXPECT_TRUE(writer.AppendMessage(calendar, meeting, &error)) << error.toStdString();

  const std::uint32_t sent = folderOf(QStringLiteral("Sent Items"), QStringLiteral("IPF.Note"));
  PstMessage nameOnly = item(QStringLiteral("IPM.Note"), QStringLiteral("Name only"));
  exchangeSender(nameOnly, QStringLiteral("Saqib Razzaq"), QStringLiteral("saqib"));
  nameOnly.recipients = {recipient(QStringLiteral("Dan Dorn"), QString(), 1), recipient(QStringLiteral("Carol"), QStringLiteral("carol@example.org"), 2)};
  EXPECT_TRUE(writer.AppendMessage(sent, nameOnly, &error)) << error.toStdString();
  PstMessage represented = item(QStringLiteral("IPM.Note"), QStringLiteral("Represented"));
  exchangeSender(represented, QStringLiteral("Saqib Razzaq"), QStringLiteral("saqib"));
  represented.properties.Set(0x5D02, PropertyValue::String(QStringLiteral("saqib@example.org")));
  EXPECT_TRUE(writer.AppendMessage(sent, represented, &error)) << error.toStdString();

  const QByteArray png("\x89PNG\r\n\x1a\n\x00\x01 picture", 19);
  PstMessage pictures = item(QStringLiteral("IPM.Note"), QStringLiteral("Pictures"));
  pictures.properties.Set(prop::kBodyHtml, PropertyValue::Binary(
      "<html><body><p>Colours</p><img src=\"cid:colors\"><img src='cid:colors-top'>"
      "<table background=cid:colors-top.x><tr><td>t</td></tr></table></body></html>"));
  for (const char* id : {"colors", "colors-top", "colors-top.x", "colors-t"}) {
    PstAttachment a;
    a.properties.Set(0x3705, PropertyValue::Int32(1));
    a.properties.Set(0x3707, PropertyValue::String(QString::fromLatin1(id) + QStringLiteral(".png")));
    a.properties.Set(0x370E, PropertyValue::String(QStringLiteral("image/png")));
    a.properties.Set(0x3712, PropertyValue::String(QString::fromLatin1(id)));
    a.data = png + id;
    pictures.attachments.push_back(a);
  }
  pictures.properties.Set(prop::kMessageFlags, PropertyValue::Int32(static_cast<std::int32_t>(kMessageFlagHasAttach)));
  EXPECT_TRUE(writer.AppendMessage(sent, pictures, &error)) << error.toStdString();

  PstMessage forwarded = item(QStringLiteral("IPM.Note"), QStringLiteral("Forwarded"));
  exchangeSender(forwarded, QStringLiteral("Fran Forth"), QStringLiteral("fran"));
  forwarded.properties.SetNamed(NamedPropertyKey::ByName(QUuid(QStringLiteral("{00020329-0000-0000-C000-000000000046}")),
                                                         QStringLiteral("http://schemas.microsoft.com/mapi/proptag/0x5D01001F")),
                                PropertyValue::String(QStringLiteral("fran@example.org")));
  PstAttachment invitation;
  invitation.embedded = std::make_shared<PstMessage>(item(QStringLiteral("IPM.Appointment"), QStringLiteral("Review")));
  invitation.embedded->properties.SetNamed(NamedPropertyKey::ById(appointmentSet, 0x820D), PropertyValue::Time(start.addDays(1)));
  invitation.embedded->properties.SetNamed(NamedPropertyKey::ById(appointmentSet, 0x820E),
                                           PropertyValue::Time(start.addDays(1).addSecs(1800)));
  invitation.properties.Set(prop::kDisplayName, PropertyValue::String(QStringLiteral("Review.eml")));
  forwarded.attachments.push_back(invitation);
  forwarded.properties.Set(prop::kMessageFlags, PropertyValue::Int32(static_cast<std::int32_t>(kMessageFlagHasAttach)));
  EXPECT_TRUE(writer.AppendMessage(sent, forwarded, &error)) << error.toStdString();

  const std::uint32_t contacts = folderOf(QStringLiteral("Contacts"), QStringLiteral("IPF.Contact"));
  PstMessage contact = item(QStringLiteral("IPM.Contact"), QStringLiteral("Jane Roe"));
  contact.properties.Set(prop::kDisplayName, PropertyValue::String(QStringLiteral("Jane Roe")));
  contact.properties.SetNamed(NamedPropertyKey::ById(addressSet, 0x8083), PropertyValue::String(QStringLiteral("jane@example.org")));
  EXPECT_TRUE(writer.AppendMessage(contacts, contact, &error)) << error.toStdString();

  const std::uint32_t tasks = folderOf(QStringLiteral("Tasks"), QStringLiteral("IPF.Task"));
  EXPECT_TRUE(writer.AppendMessage(tasks, item(QStringLiteral("IPM.Task"), QStringLiteral("Report due")), &error))
      << error.toStdString();
  folderOf(QStringLiteral("Empty"), QStringLiteral("IPF.Note"));
  EXPECT_TRUE(writer.Close(&error)) << error.toStdString();
  return path;
}

QByteArray FileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Folders below root that hold no file at any depth.
QStringList EmptyFoldersBelow(const QString& root) {
  QStringList empty;
  QDirIterator folders(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
  while (folders.hasNext()) {
    const QString folder = folders.next();
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    if (!files.hasNext()) empty << QDir(root).relativeFilePath(folder);
  }
  return empty;
}

// Every EML the save writes carries what its item holds (an appointment its iCalendar with the
// calendar's method, a task its VTODO, a contact its vCard) beside the text, and names every
// person as a mailbox a mail program reads: the SMTP address where the item has one, a display
// name that is an address as that address, a name alone still as a mailbox with that name.
TEST(SaveItemsWizard, EmlCarriesTheItemsContentAndEveryPersonAsAMailbox) {
  QTemporaryDir target, source;
  const QString pst = WritePeopleAndContentPst(source.path());
  TestUiHooks().Reset();
  Wizard w(pst, false, 2);
  w.Start(target.path());
  EXPECT_EQ(w.WaitForOutcome().toStdString(), kSuccess.toStdString()) << w.Rows();
  QStringList files = FilesBelow(target.path());
  files.sort();
  ASSERT_EQ(files.size(), 7) << files.join(", ").toStdString();
  QStringList paths;
  for (const QString& file : files) paths << target.filePath(file);
  QString error;
  const QList<QJsonObject> mails = pelinor::test::SummarizeMimeFiles(paths, &error);
  ASSERT_EQ(mails.size(), files.size()) << error.toStdString();

  // The calendar or card part of a mail written to a file of its own, for its reader.
  const auto contentFile = [&](const QJsonObject& mail, const QString& type, const QString& name) {
    for (const QJsonValue& part : mail["parts"].toArray()) {
      if (part["content_type"].toString() != type) continue;
      const QString path = source.filePath(name);
      QFile out(path);
      EXPECT_TRUE(out.open(QIODevice::WriteOnly));
      out.write(part["text"].isString() ? part["text"].toString().toUtf8() : part["data"].toString().toLatin1());
      return path;
    }
    return QString();
  };
  const auto mailboxes = [](const QJsonObject& mail) {
    QStringList out;
    for (const QJsonValue& box : mail["from_mailboxes"].toArray())
      out << box.toArray()[0].toString() + QLatin1Char('|') + box.toArray()[1].toString();
    return out.join(QLatin1Char(','));
  };
  int calendars = 0;
  for (int i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].toStdString());
    const QJsonObject& mail = mails[i];
    const QString subject = mail["subject"].toString();
    EXPECT_TRUE(mail["texts"].toArray().size() >= 1 && mail["texts"].toArray()[0].toString().contains(subject + " body"))
        << "the text stays beside the item's content";
    if (subject == QLatin1String("Planning") || subject == QLatin1String("Report due")) {
      const QString ics = contentFile(mail, QStringLiteral("text/calendar"), subject + QStringLiteral(".ics"));
      ASSERT_FALSE(ics.isEmpty()) << "no text/calendar part";
      const QJsonObject calendar = pelinor::test::SummarizeICalendar(ics, &error);
      ASSERT_FALSE(calendar.isEmpty()) << error.toStdString();
      EXPECT_EQ(calendar["summary"].toString(), subject);
      EXPECT_FALSE(calendar["method"].toString().isEmpty());
      ++calendars;
      if (subject == QLatin1String("Planning")) {
        EXPECT_EQ(calendar["kind"].toString(), QStringLiteral("VEVENT"));
        EXPECT_EQ(calendar["dtstart"].toString(), QStringLiteral("20240304T100000Z"));
        EXPECT_EQ(calendar["dtend"].toString(), QStringLiteral("20240304T110000Z"));
        EXPECT_EQ(mailboxes(mail), QStringLiteral("|sam@outlook.example"));
      } else {
        EXPECT_EQ(calendar["kind"].toString(), QStringLiteral("VTODO"));
      }
    } else if (subject == QLatin1String("Jane Roe")) {
      const QString vcf = contentFile(mail, QStringLiteral("text/vcard"), QStringLiteral("jane.vcf"));
      ASSERT_FALSE(vcf.isEmpty()) << "no text/vcard part";
      const QList<QJsonObject> cards = pelinor::test::SummarizeVObjectFiles({vcf}, &error);
      ASSERT_EQ(cards.size(), 1) << error.toStdString();
      EXPECT_EQ(cards[0]["emails"].toArray().first().toString(), QStringLiteral("jane@example.org"));
    } else if (subject == QLatin1String("Name only")) {
      const QStringList from = mailboxes(mail).split(QLatin1Char('|'));
      ASSERT_EQ(from.size(), 2) << mailboxes(mail).toStdString();
      EXPECT_EQ(from[0], QStringLiteral("Saqib Razzaq"));
      EXPECT_FALSE(from[1].isEmpty());
      QStringList to;
      for (const QJsonValue& a : mail["to_addresses"].toArray()) to << a.toString();
      EXPECT_EQ(to.size(), 1) << mail["to"].toString().toStdString();
      EXPECT_TRUE(mail["to"].toString().contains(QStringLiteral("Dan Dorn"))) << mail["to"].toString().toStdString();
      EXPECT_EQ(mail["cc_addresses"].toArray().first().toString(), QStringLiteral("carol@example.org"));
    } else if (subject == QLatin1String("Represented")) {
      EXPECT_EQ(mailboxes(mail), QStringLiteral("Saqib Razzaq|saqib@example.org"));
    } else if (subject == QLatin1String("Forwarded")) {
      EXPECT_EQ(mailboxes(mail), QStringLiteral("Fran Forth|fran@example.org"));
      // The attached appointment carries its calendar inside the mail as well.
      ASSERT_EQ(mail["embedded"].toArray().size(), 1);
      const QJsonObject inner = mail["embedded"].toArray()[0].toObject();
      EXPECT_EQ(inner["subject"].toString(), QStringLiteral("Review"));
      const QString ics = contentFile(inner, QStringLiteral("text/calendar"), QStringLiteral("Review.ics"));
      ASSERT_FALSE(ics.isEmpty()) << "no text/calendar part in the attached appointment";
      EXPECT_EQ(pelinor::test::SummarizeICalendar(ics, &error)["dtstart"].toString(), QStringLiteral("20240305T100000Z"))
          << error.toStdString();
    } else if (subject == QLatin1String("Pictures")) {
      // The pictures the page shows travel with it; the one it does not name is an attachment.
      QStringList related, attached;
      for (const QJsonValue& part : mail["parts"].toArray())
        (part["within"].toString() == QLatin1String("multipart/related") ? related : attached) << part["filename"].toString();
      related.sort();
      EXPECT_EQ(related, (QStringList{"", "colors-top.png", "colors-top.x.png", "colors.png"}));
      EXPECT_TRUE(attached.contains(QStringLiteral("colors-t.png"))) << attached.join(", ").toStdString();
    }
    EXPECT_FALSE(FileBytes(paths[i]).contains(":;")) << "an empty group";
  }
  EXPECT_EQ(calendars, 2);
}

// The HTML save writes every picture the page references and leads each reference to its own
// picture, however alike the content ids begin.
TEST(SaveItemsWizard, HtmlReferencesEachPictureByItsWholeContentId) {
  QTemporaryDir target, source;
  const QString pst = WritePeopleAndContentPst(source.path());
  TestUiHooks().Reset();
  Wizard w(pst, false, 7);
  w.Start(target.path());
  EXPECT_TRUE(w.WaitForOutcome().startsWith(QStringLiteral("Process completed."))) << w.Rows();
  QString page;
  for (const QString& file : FilesBelow(target.path()))
    if (file.endsWith(QStringLiteral("/Pictures.html"))) page = target.filePath(file);
  ASSERT_FALSE(page.isEmpty()) << FilesBelow(target.path()).join(", ").toStdString();
  QString output;
  ASSERT_EQ(pelinor::test::RunTool(pelinor::test::Python(),
                                      {QStringLiteral(PELINOR_SOURCE_DIR "/tests/companions/mapi/html_summary.py"), page}, &output),
            0)
      << output.toStdString();
  const QJsonObject summary = QJsonDocument::fromJson(output.toUtf8()).object();
  QStringList shown;
  for (const QJsonValue& tag : summary["tags"].toArray())
    for (const QJsonValue& attribute : tag["attrs"].toArray()) {
      const QString name = attribute.toArray()[0].toString();
      if (name != QLatin1String("src") && name != QLatin1String("background")) continue;
      const QString file = QFileInfo(page).dir().filePath(QUrl::fromPercentEncoding(attribute.toArray()[1].toString().toUtf8()));
      SCOPED_TRACE(file.toStdString());
      EXPECT_TRUE(QFileInfo(file).isFile());
      shown << QString::fromLatin1(FileBytes(file).mid(19));
    }
  shown.sort();
  EXPECT_EQ(shown, (QStringList{"colors", "colors-top", "colors-top.x"}));
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(page).dir().filePath(QStringLiteral("colors-t.png"))));
}

// An appointment with two files attached, a task with one and a contact with its photo and one file.
QString WriteOrganizerItemsWithAttachmentsPst(const QString& folder) {
  const QString path = folder + QStringLiteral("/Organizer.pst");
  const QUuid appointmentSet(QStringLiteral("{00062002-0000-0000-C000-000000000046}"));
  PstWriter writer;
  QString error;
  EXPECT_TRUE(writer.Create(path, QStringLiteral("Organizer"), QString(), &error)) << error.toStdString();
  const auto file = [](const QString& name, bool photo = false) {
    PstAttachment a;
    a.properties.Set(0x3705, PropertyValue::Int32(1));
    a.properties.Set(0x3707, PropertyValue::String(name));
    if (photo) a.properties.Set(0x7FFF, PropertyValue::Boolean(true));
    a.data = QByteArray("\xFF\xD8\xFF\xE0 ", 5) + name.toUtf8();
    return a;
  };
  const auto add = [&](const QString& folderName, const QString& folderClass, const QString& messageClass,
                       const QString& subject, const std::vector<PstAttachment>& attachments) {
    const std::uint32_t id = writer.GetOrCreateFolderPath({folderName}, {folderClass}, &error);
    EXPECT_NE(id, 0u) << error.toStdString();
    PstMessage m;
    m.properties.Set(prop::kMessageClass, PropertyValue::String(messageClass));
    m.properties.Set(prop::kSubject, PropertyValue::String(subject));
    m.properties.Set(prop::kDisplayName, PropertyValue::String(subject));
    if (messageClass == QLatin1String("IPM.Appointment")) {
      const QDateTime start(QDate(2024, 3, 4), QTime(10, 0), QTimeZone::utc());
      m.properties.SetNamed(NamedPropertyKey::ById(appointmentSet, 0x820D), PropertyValue::Time(start));
      m.properties.SetNamed(NamedPropertyKey::ById(appointmentSet, 0x820E), PropertyValue::Time(start.addSecs(3600)));
    }
    m.attachments = attachments;
    m.properties.Set(prop::kMessageFlags, PropertyValue::Int32(static_cast<std::int32_t>(kMessageFlagHasAttach)));
    EXPECT_TRUE(writer.AppendMessage(id, m, &error)) << error.toStdString();
  };
  add(QStringLiteral("Calendar"), QStringLiteral("IPF.Appointment"), QStringLiteral("IPM.Appointment"), QStringLiteral("Agenda"),
      {file(QStringLiteral("minutes.doc")), file(QStringLiteral("plan.xls"))});
  add(QStringLiteral("Tasks"), QStringLiteral("IPF.Task"), QStringLiteral("IPM.Task"), QStringLiteral("Chores"),
      {file(QStringLiteral("list.txt"))});
  add(QStringLiteral("Contacts"), QStringLiteral("IPF.Contact"), QStringLiteral("IPM.Contact"), QStringLiteral("Ann Lee"),
      {file(QStringLiteral("ContactPicture.jpg"), true), file(QStringLiteral("cv.pdf"))});
  EXPECT_TRUE(writer.Close(&error)) << error.toStdString();
  return path;
}

// An HTML page keeps only the pictures it shows, a vCard only the contact's photo, and RTF and
// calendar files no attachment: the row names each item whose attachments were left out and how
// many, and the outcome counts those items.
TEST(SaveItemsWizard, SavesSayHowManyAttachmentsTheFormatLeftOut) {
  QTemporaryDir source;
  const QString people = WritePeopleAndContentPst(source.path());
  const QString organizer = WriteOrganizerItemsWithAttachmentsPst(source.path());
  // Of the four attachments of "Pictures", its page shows three; "Forwarded" carries a message.
  const struct {
    int saveType;
    const QString& pst;
    int saved;
    const char* outcome;
    std::vector<const char*> rows;
  } cases[] = {
      {7, people, 7, "Process completed. 2 of 7 items were saved incomplete",
       {"\"Pictures\" was saved incomplete: 1 attachment was not saved: the HTML format holds none.",
        "\"Forwarded\" was saved incomplete: 1 attachment was not saved: the HTML format holds none."}},
      {3, people, 7, "Process completed. 2 of 7 items were saved incomplete",
       {"\"Pictures\" was saved incomplete: 4 attachments were not saved: the RTF format holds none.",
        "\"Forwarded\" was saved incomplete: 1 attachment was not saved: the RTF format holds none."}},
      {4, organizer, 2, "Process completed. 2 of 3 items were saved incomplete",
       {"\"Agenda\" was saved incomplete: 2 attachments were not saved: the ICS format holds none.",
        "\"Chores\" was saved incomplete: 1 attachment was not saved: the ICS format holds none."}},
      {5, organizer, 2, "Process completed. 2 of 3 items were saved incomplete",
       {"\"Agenda\" was saved incomplete: 2 attachments were not saved: the VCS format holds none.",
        "\"Chores\" was saved incomplete: 1 attachment was not saved: the VCS format holds none."}},
      {6, organizer, 1, "Process completed. 1 of 3 items was saved incomplete",
       {"\"Ann Lee\" was saved incomplete: 1 attachment was not saved: the VCF format holds none."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saveType);
    QTemporaryDir target;
    TestUiHooks().Reset();
    Wizard w(c.pst, false, c.saveType);
    w.Start(target.path());
    const QString outcome = w.WaitForOutcome();
    EXPECT_TRUE(outcome.startsWith(QLatin1String(c.outcome))) << outcome.toStdString();
    EXPECT_EQ(w.Sum(kCopied), c.saved) << w.Rows();
    const std::string rows = w.Rows();
    for (const char* row : c.rows) EXPECT_NE(rows.find(row), std::string::npos) << row << "\n" << rows;
  }
}

// A message attached under an .eml name is saved as the Internet message its name says, with the
// appointment's calendar in it.
TEST(SaveAttachmentsWizard, AMessageAttachedAsEmlIsSavedAsEmlWithItsCalendar) {
  QTemporaryDir target, source;
  const QString pst = WritePeopleAndContentPst(source.path());
  TestUiHooks().Reset();
  Wizard w(pst, true);
  w.Start(target.path());
  EXPECT_EQ(w.WaitForOutcome().toStdString(), kSuccess.toStdString()) << w.Rows();
  QString eml;
  for (const QString& file : FilesBelow(target.path()))
    if (file.endsWith(QStringLiteral(".eml"))) eml = target.filePath(file);
  ASSERT_FALSE(eml.isEmpty()) << FilesBelow(target.path()).join(", ").toStdString();
  QString error;
  const QJsonObject mail = pelinor::test::SummarizeMime(eml, &error);
  ASSERT_FALSE(mail.isEmpty()) << error.toStdString();
  EXPECT_EQ(mail["subject"].toString(), QStringLiteral("Review"));
  QString calendar;
  for (const QJsonValue& part : mail["parts"].toArray())
    if (part["content_type"].toString() == QLatin1String("text/calendar")) calendar = part["text"].toString();
  ASSERT_FALSE(calendar.isEmpty()) << FileBytes(eml).left(400).toStdString();
  QFile ics(source.filePath(QStringLiteral("attached.ics")));
  ASSERT_TRUE(ics.open(QIODevice::WriteOnly));
  ics.write(calendar.toUtf8());
  ics.close();
  EXPECT_EQ(pelinor::test::SummarizeICalendar(ics.fileName(), &error)["dtstart"].toString(), QStringLiteral("20240305T100000Z"))
      << error.toStdString();
  EXPECT_EQ(EmptyFoldersBelow(target.path()), QStringList());
}

// A save creates a folder only where it writes a file: a vCard save of mail folders writes the
// contacts' folder alone, and a folder with no item leaves nothing behind in any format.
TEST(SaveItemsWizard, ASaveMakesOnlyTheFoldersItWritesInto) {
  QTemporaryDir source;
  const QString pst = WritePeopleAndContentPst(source.path());
  for (int saveType : {6, 2}) {
    SCOPED_TRACE(saveType);
    QTemporaryDir target;
    TestUiHooks().Reset();
    Wizard w(pst, false, saveType);
    w.Start(target.path());
    w.WaitForOutcome();
    const QStringList files = FilesBelow(target.path());
    EXPECT_EQ(files.size(), saveType == 6 ? 1 : 7) << files.join(", ").toStdString();
    EXPECT_EQ(EmptyFoldersBelow(target.path()), QStringList()) << w.Rows();
  }
}

// Items a format does not hold (a mail in a vCard save) are passed over and said so, not failed:
// the progress counts what the save writes of the grid's Item Count, and the outcome tells how
// many were passed over.
TEST(SaveItemsWizard, ItemsTheFormatDoesNotHoldArePassedOverNotFailed) {
  QTemporaryDir source;
  const QString pst = WritePeopleAndContentPst(source.path());
  const struct {
    int saveType;
    int written;
    const char* sentence;
  } cases[] = {{6, 1, "6 items were passed over: a vCard holds only contacts."},
               {4, 2, "5 items were passed over: an iCalendar file holds only appointments, meetings and tasks."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saveType);
    QTemporaryDir target;
    TestUiHooks().Reset();
    Wizard w(pst, false, c.saveType);
    w.Start(target.path());
    EXPECT_EQ(w.WaitForOutcome().toStdString(), (kSuccess + QStringLiteral(". ") + QLatin1String(c.sentence)).toStdString())
        << w.Rows();
    EXPECT_EQ(FilesBelow(target.path()).size(), c.written);
    EXPECT_EQ(w.Sum(kCopied), c.written);
    EXPECT_EQ(w.Sum(kFailed), 0);
    EXPECT_EQ(w.Sum(kFiltered), 7 - c.written);
    EXPECT_EQ(w.Sum(kItemCount), 7);
    EXPECT_EQ(w.sheet->m_pStatusPage->ProgressLabel()->text(),
              QStringLiteral("Process %1 of 7 Item (%2 passed over)").arg(c.written).arg(7 - c.written));
  }
}

// The date filter's days are whole local days whatever the time the wizard was opened at: on
// the night clocks go forward, 02:30 does not exist, and the range still holds.
TEST(SaveItemsWizard, TheDateFilterHoldsOnTheDayClocksGoForward) {
  samples::ScopedTimeZone zone("Europe/Berlin");
  const QDate gapDay(2024, 3, 31);
  QTemporaryDir source, target;
  const QString path = source.filePath(QStringLiteral("dst.pst"));
  {
    PstWriter writer;
    QString error;
    ASSERT_TRUE(writer.Create(path, QStringLiteral("Dst"), QString(), &error)) << error.toStdString();
    const std::uint32_t folder = writer.GetOrCreateFolderPath({QStringLiteral("Mail")}, {QStringLiteral("IPF.Note")}, &error);
    ASSERT_NE(folder, 0u) << error.toStdString();
    const QDateTime times[] = {QDateTime(gapDay.addDays(-1), QTime(23, 59, 59)), QDateTime(gapDay, QTime(0, 0, 0)),
                               QDateTime(gapDay, QTime(3, 30, 0)), QDateTime(gapDay, QTime(23, 59, 59)),
                               QDateTime(gapDay.addDays(1), QTime(0, 0, 0))};
    for (int i = 0; i < 5; ++i) {
      PstMessage m;
      m.properties.Set(prop::kMessageClass, PropertyValue::String(QStringLiteral("IPM.Note")));
      m.properties.Set(prop::kSubject, PropertyValue::String(QStringLiteral("item %1").arg(i)));
      m.properties.Set(prop::kLastModificationTime, PropertyValue::Time(times[i]));
      ASSERT_TRUE(writer.AppendMessage(folder, m, &error)) << error.toStdString();
    }
    ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
  }
  TestUiHooks().Reset();
  Wizard w(path, false, 2);
  w.Start(target.path(), [&] {
    CSourceFilterPage* page = w.sheet->m_pFilterPage;
    page->m_dtFromPick = page->m_dtToPick = OleDateTime(2024, 3, 31, 2, 30, 0);  // opened at 02:30
    page->FromPicker()->setDate(gapDay);
    page->ToPicker()->setDate(gapDay);
    page->OnAddDateRange();
    ASSERT_EQ(page->DateGrid()->rowCount(), 1);
  });
  EXPECT_EQ(w.WaitForOutcome().toStdString(), kSuccess.toStdString()) << w.Rows();
  EXPECT_EQ(w.Sum(kCopied), 3) << w.Rows();
  EXPECT_EQ(w.Sum(kFiltered), 2) << w.Rows();
  EXPECT_EQ(FilesBelow(target.path()).size(), 3);
}

// A day the local clock skips whole has no start: its range is refused, saying so, and the
// wizard stays on the filter page instead of saving everything.
TEST(SaveItemsWizard, ADateRangeThatCannotBeReadIsRefused) {
  samples::ScopedTimeZone zone("Pacific/Apia");
  QTemporaryDir source, target;
  const QString pst = WriteHostilePst(source.path());
  TestUiHooks().Reset();
  Wizard w(pst, false, 2);
  w.sheet->OnWizardNext();
  TestUiHooks().QueueFolder(target.path() + QStringLiteral("/"));
  w.sheet->m_pTargetPage->OnBrowse();
  w.sheet->OnWizardNext();
  ASSERT_EQ(w.sheet->ActivePage(), 2);
  CSourceFilterPage* page = w.sheet->m_pFilterPage;
  page->FromPicker()->setDate(QDate(2011, 12, 29));
  page->ToPicker()->setDate(QDate(2011, 12, 30));
  page->OnAddDateRange();
  ASSERT_EQ(page->DateGrid()->rowCount(), 1);
  w.sheet->OnWizardNext();
  EXPECT_EQ(w.sheet->ActivePage(), 2);
  EXPECT_EQ(TestUiHooks().MessageTexts().last(),
            QStringLiteral("The date range 12/29/2011 to 12/30/2011 cannot be used: one of its days does not exist in "
                           "this computer's time zone. Remove the range and choose other days."));
  EXPECT_TRUE(FilesBelow(target.path()).isEmpty());
}

}  // namespace

// Where two long texts first differ, with a little of each from there; empty where they are equal.
std::string Difference(const QString& actual, const QString& expected) {
  qsizetype at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  if (at == actual.size() && at == expected.size()) return {};
  return QStringLiteral("at %1 of %2 (expected %3): \"%4\" where \"%5\" was expected")
      .arg(at).arg(actual.size()).arg(expected.size()).arg(actual.mid(at, 40), expected.mid(at, 40)).toStdString();
}

// Bodies larger than a message's other values (more than 1 MiB of text, of HTML, of RTF) are
// saved whole in each format, read back by readers that are not ours where the format has one.
TEST(SaveItemsWizard, BodiesOfMoreThanAMegabyteAreSavedWhole) {
  QTemporaryDir source;
  const sample::BigBodies bodies = sample::MakeBigBodies(3 << 19);
  const QString pst = source.filePath(QStringLiteral("Big.pst"));
  {
    PstWriter writer;
    QString error;
    ASSERT_TRUE(writer.Create(pst, QStringLiteral("Big"), QString(), &error)) << error.toStdString();
    const std::uint32_t inbox = writer.GetOrCreateFolderPath({QStringLiteral("Inbox")}, {QStringLiteral("IPF.Note")}, &error);
    ASSERT_NE(inbox, 0u) << error.toStdString();
    for (const PstMessage& m : bodies.Messages()) ASSERT_TRUE(writer.AppendMessage(inbox, m, &error)) << error.toStdString();
    ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
  }
  const QString html = QString::fromUtf8(bodies.html);
  for (const auto& [type, extension] : {std::pair{0, "msg"}, std::pair{2, "eml"}, std::pair{3, "rtf"}, std::pair{7, "html"}}) {
    SCOPED_TRACE(extension);
    QTemporaryDir target;
    TestUiHooks().Reset();
    Wizard w(pst, false, type);
    w.Start(target.path());
    EXPECT_EQ(w.WaitForOutcome().toStdString(), kSuccess.toStdString()) << w.Rows();
    EXPECT_EQ(w.Sum(kCopied), 3) << w.Rows();
    QStringList subjects, paths;
    for (const QString& file : FilesBelow(target.path())) {
      const QFileInfo info(target.filePath(file));
      if (info.suffix() != QLatin1String(extension)) continue;
      subjects << info.completeBaseName();
      paths << info.filePath();
    }
    ASSERT_EQ(subjects.size(), 3) << FilesBelow(target.path()).join(", ").toStdString();
    QString error;
    const QList<QJsonObject> mails = type == 0   ? pelinor::test::SummarizeMsgFiles(paths, &error)
                                     : type == 2 ? pelinor::test::SummarizeMimeFiles(paths, &error)
                                                 : QList<QJsonObject>();
    for (int i = 0; i < subjects.size(); ++i) {
      const QString& subject = subjects[i];
      SCOPED_TRACE(subject.toStdString());
      QString whole = QString::fromUtf8(FileBytes(paths[i]));
      if (!mails.isEmpty()) {
        ASSERT_EQ(mails.size(), paths.size()) << error.toStdString();
        whole.clear();
        for (const QJsonValue& part : mails[i]["parts"].toArray()) {
          const QString text = part["text"].toString() + part["data"].toString();
          whole += text;
          // The body as the item holds it is a part of its own (the reader gives its lines ended by LF).
          const QString type = part["content_type"].toString();
          if (subject == QLatin1String("plain") && type == QLatin1String("text/plain"))
            EXPECT_EQ(Difference(text, QString(bodies.text).replace("\r\n", "\n")), "");
          if (subject == QLatin1String("html") && type == QLatin1String("text/html"))
            EXPECT_EQ(Difference(text, QString(html).replace("\r\n", "\n")), "");
          if (subject == QLatin1String("rtf") && type == QLatin1String("application/rtf"))
            EXPECT_EQ(Difference(text, QString::fromLatin1(bodies.rtf)), "");
        }
      }
      EXPECT_TRUE(whole.contains(QStringLiteral("BEGIN ") + subject)) << whole.left(300).toStdString();
      EXPECT_TRUE(whole.contains(QStringLiteral("END ") + subject)) << whole.right(300).toStdString();
    }
  }
}

// A file of the project's writer holding one mail, subject "body", with the text body given.
void WriteOneTextBody(const QString& pst, const QString& text) {
  PstMessage m;
  m.properties.Set(prop::kMessageClass, PropertyValue::String(QStringLiteral("IPM.Note")));
  m.properties.Set(prop::kSubject, PropertyValue::String(QStringLiteral("body")));
  m.properties.Set(prop::kBody, PropertyValue::String(text));
  PstWriter writer;
  QString error;
  ASSERT_TRUE(writer.Create(pst, QStringLiteral("Body"), QString(), &error)) << error.toStdString();
  const std::uint32_t inbox = writer.GetOrCreateFolderPath({QStringLiteral("Inbox")}, {QStringLiteral("IPF.Note")}, &error);
  ASSERT_NE(inbox, 0u) << error.toStdString();
  ASSERT_TRUE(writer.AppendMessage(inbox, m, &error)) << error.toStdString();
  ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
}

// Saves the file's one mail as EML; its body as Python's email package reads it back.
QString SaveOneBodyAsEml(const QString& pst, const QString& targetPath, QString* outcome, std::string* rows) {
  TestUiHooks().Reset();
  Wizard w(pst, false, 2);
  w.Start(targetPath);
  *outcome = w.WaitForOutcome();
  *rows = w.Rows();
  QStringList emls;
  for (const QString& file : FilesBelow(targetPath))
    if (file.endsWith(QLatin1String(".eml"))) emls << targetPath + QLatin1Char('/') + file;
  QString error;
  const QList<QJsonObject> mails = pelinor::test::SummarizeMimeFiles(emls, &error);
  if (mails.size() != 1) {
    ADD_FAILURE() << error.toStdString() << " " << FilesBelow(targetPath).join(", ").toStdString();
    return QString();
  }
  QString body;
  for (const QJsonValue& part : mails[0]["parts"].toArray())
    if (part["content_type"].toString() == QLatin1String("text/plain")) body += part["text"].toString();
  return body;
}

// A body one of whose blocks is lost is saved with the rest, and the item says how much of it is
// missing (not that the body could not be recovered); the outcome names the item saved incomplete.
TEST(SaveItemsWizard, ABodyReadInPartSaysHowMuchOfItIsMissing) {
  QTemporaryDir source, target;
  const sample::BigBodies bodies = sample::MakeBigBodies(3 << 19);
  const QString pst = source.filePath(QStringLiteral("Body.pst"));
  WriteOneTextBody(pst, bodies.text);
  // A block in the middle of the body loses its trailer: it cannot be read, the others can.
  constexpr int kBlockData = 8176;
  const QByteArray stored(reinterpret_cast<const char*>(bodies.text.utf16()), bodies.text.size() * 2);
  {
    QFile file(pst);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray bytes = file.readAll();
    const qsizetype block = bytes.indexOf(stored.mid(stored.size() / kBlockData / 2 * kBlockData, 64));
    ASSERT_GT(block, 0);
    ASSERT_TRUE(file.seek(block + kBlockData));
    ASSERT_EQ(file.write(QByteArray(16, '\0')), 16);
  }
  QString outcome;
  std::string rows;
  const QString body = SaveOneBodyAsEml(pst, target.path(), &outcome, &rows);
  EXPECT_TRUE(outcome.startsWith(QStringLiteral("Process completed. 1 of 1 items was saved incomplete"))) << outcome.toStdString();
  const QString note = QStringLiteral("\"body\" was saved incomplete: The plain-text body was recovered with 8 KB of its %1 KB missing.")
                           .arg((stored.size() + 1023) / 1024);
  EXPECT_TRUE(QString::fromStdString(rows).contains(note)) << rows;
  // All of it but the lost block's 4088 characters (the reader gives lines ended by LF).
  const qsizetype whole = QString(bodies.text).replace("\r\n", "\n").size();
  EXPECT_TRUE(body.size() < whole && body.size() >= whole - kBlockData / 2 - 1) << body.size() << " of " << whole;
  EXPECT_TRUE(body.startsWith(QStringLiteral("BEGIN plain"))) << body.left(100).toStdString();
  EXPECT_TRUE(body.trimmed().endsWith(QStringLiteral("END plain"))) << body.right(100).toStdString();
}

// A sound body larger than the most the program reads of one value (256 MB) is not damage: the item
// says it is too large to be read, and the outcome names it saved incomplete.
TEST(SaveItemsWizard, ABodyPastTheMostReadOfOneValueIsNamedAsTooLarge) {
  QTemporaryDir source, target;
  const QString pst = source.filePath(QStringLiteral("Body.pst"));
  const qsizetype characters = (qsizetype(256) << 19) + 4096;
  {
    const QString begin = QStringLiteral("BEGIN body\r\n"), end = QStringLiteral("END body\r\n");
    WriteOneTextBody(pst, begin + QString(characters - begin.size() - end.size(), QLatin1Char('x')) + end);
  }
  QString outcome;
  std::string rows;
  SaveOneBodyAsEml(pst, target.path(), &outcome, &rows);
  EXPECT_TRUE(outcome.startsWith(QStringLiteral("Process completed. 1 of 1 items was saved incomplete"))) << outcome.toStdString();
  const QString note = QStringLiteral("\"body\" was saved incomplete: The plain-text body (%1 KB) is larger than the 256 MB "
                                      "the program reads of one value.")
                           .arg((characters * 2 + 1023) / 1024);
  EXPECT_TRUE(QString::fromStdString(rows).contains(note)) << rows;
}

// A file cut short after the wizard was opened on it: its folders, whose names hold line breaks
// and format characters, cannot be listed. The outcome, the folders' rows and the saved report
// name each folder on one line as the tree shows it, the report's markup still escaped.
TEST(SaveItemsWizard, FoldersThatCannotBeReadAreNamedAsTheTreeShowsThem) {
  const auto kNames = pelinor::test::HostileRecoveredNames();
  QTemporaryDir source, target;
  const QString pst = source.filePath(QStringLiteral("names.pst"));
  {
    PstWriter writer;
    QString error;
    ASSERT_TRUE(writer.Create(pst, QStringLiteral("Store <b>bold</b>\r\nX-Injected: 1"), QString(), &error))
        << error.toStdString();
    for (const auto& name : kNames) {
      const std::uint32_t folder = writer.GetOrCreateFolderPath({name.raw}, {QStringLiteral("IPF.Note")}, &error);
      ASSERT_NE(folder, 0u) << error.toStdString();
      ASSERT_TRUE(writer.AppendMessage(folder, sample::MakeMessage(0, 0, {}), &error)) << error.toStdString();
    }
    ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
  }
  TestUiHooks().Reset();
  Wizard w(pst, false, 1);
  w.Start(target.path(), [&] {
    // The user opened every branch of the folder page before the file was cut.
    CSourceFolderTree* tree = w.sheet->m_pFolderPage->Tree();
    for (HTREEITEM root = tree->Control().GetChildItem(TVI_ROOT); root; root = tree->Control().GetNextSiblingItem(root))
      tree->CheckedFoldersBelow(root, true);
    QFile(pst).resize(512);
  });
  const QString outcome = w.WaitForOutcome();
  ASSERT_TRUE(outcome.contains(QStringLiteral(" folders could not be read whole: "))) << outcome.toStdString();
  EXPECT_TRUE(pelinor::test::BreakOrFormatCharacter(outcome).isNull()) << outcome.toStdString();

  const pelinor::test::ReportPage page = pelinor::test::ReadReportPage(w.Report().toUtf8());
  ASSERT_TRUE(page.wellFormed) << page.error.toStdString();
  QStringList reportCells = page.h2 + page.h3 + page.h4;
  for (const QStringList& row : page.rows) reportCells += row;
  for (const QString& cell : reportCells)
    EXPECT_TRUE(pelinor::test::BreakOrFormatCharacter(cell).isNull()) << cell.toStdString();
  for (const auto& name : kNames) {
    SCOPED_TRACE(name.shown.toStdString());
    EXPECT_TRUE(outcome.contains(QLatin1Char('\\') + name.shown + QLatin1Char('"'))) << outcome.toStdString();
    int rows = 0;
    for (int r = 0; r < w.Grid()->GetRowCount(); ++r) {
      const QString cell = w.Grid()->GetCellText(r, 1);
      EXPECT_TRUE(pelinor::test::BreakOrFormatCharacter(cell).isNull()) << cell.toStdString();
      if (cell.endsWith(QLatin1Char('\\') + name.shown)) ++rows;
    }
    EXPECT_EQ(rows, 1) << w.Rows();
    EXPECT_EQ(std::count_if(page.rows.begin(), page.rows.end(),
                            [&](const QStringList& row) {
                              return !row.isEmpty() && row.first().endsWith(QLatin1Char('\\') + name.shown);
                            }),
              1);
  }
}
