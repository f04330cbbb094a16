/*
 * Drives the recipient and attachment preview pages with message records built in memory, so each
 * test sets the names, contents, sizes and flags exactly. FakeSource serves the attachment grid:
 * every fetch rebuilds the record from its attachment list, and every save writes the content to
 * an engine-numbered file with execute bits set. A save can be made to fail or to be cut short by
 * its content, and the source counts fetches, releases and saves. The fixture wires that source
 * into the page, and Show fills the grid. Folder choices, message box answers and dialog actions
 * are queued on the scripted hooks before each save or open, and the tests then check the hooks'
 * recorded texts and opened paths.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <memory>
#include <ostream>
#include <vector>

#include <sys/stat.h>

#include "browse/preview/AttachmentSource.h"
#include "browse/preview/DlgPriviewAttachment.h"
#include "browse/preview/DlgPriviewRecipient.h"
#include "browse/preview/QMPriviewAttach.h"
#include "engine/records/PstMessages.h"
#include "engine/records/QMRecords.h"
#include "platform/UiHooks.h"
#include "platform/Window.h"
#include "tests/support/ScriptedUiHooks.h"

// Readable failure output for texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// These are the type tags passed to AddTagged: 32-bit numbers go under PT_LONG, and text is stored
// as UTF-16 under PT_UNICODE.
constexpr std::uint32_t PT_LONG = 0x0003;
constexpr std::uint32_t PT_UNICODE = 0x001F;

// Copies the string's UTF-16 code units as raw bytes, two per character, with no terminator; for
// example, "ab" gives 4 bytes.
QByteArray Utf16(const QString& text) {
  return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

void AddText(CQMPropertyBag& bag, std::int32_t id, const QString& text) {
  const QByteArray bytes = Utf16(text);
  bag.AddTagged(id, PT_UNICODE, bytes.constData(), std::uint32_t(bytes.size()));
}

void AddLong(CQMPropertyBag& bag, std::int32_t id, std::uint32_t value) {
  // Stores the four bytes of the value in host byte order.
  bag.AddTagged(id, PT_LONG, &value, sizeof value);
}

// The recipient test expects type 1 to show as TO, 2 as CC and 3 as BCC, and both 0 and 7 to show
// as TO.
struct Recipient {
  QString name;
  QString addressType;
  QString address;
  std::uint32_t type;
};

// Cases fill these fields by position, so {"a", "x", 5, true} sets the name, content, size and
// embedded flag and leaves the rest at their defaults.
struct Attachment {
  QString name;          // empty: a nameless attachment
  QByteArray content;
  // Only the grid's size column shows this value; the saved file's length comes from content.
  std::uint32_t size = 0;
  bool embedded = false;
  std::uint32_t flags = 0;  // attachment flags: 0x2 marks a changed occurrence of a series
  bool hidden = false;
};

// The record owns newly allocated bags, lists and entries. A message class is stored only when it
// is non-empty, so otherwise the record has no property bag. withNullEntries puts a null pointer
// at the head of both lists, and every fill must skip it.
std::unique_ptr<CQMMessageInfo> MakeRecord(const std::vector<Recipient>& recipients,
                                           const std::vector<Attachment>& attachments,
                                           bool withNullEntries = false, const QString& messageClass = {}) {
  auto record = std::make_unique<CQMMessageInfo>();
  if (!messageClass.isEmpty()) {
    record->m_pProps = new CQMPropertyBag;
    AddText(*record->m_pProps, 0x001A, messageClass);
  }
  record->m_pRecipients = new CQMRecipientList;
  record->m_pRecipients->m_pList = new CQMRecipientPtrList;
  if (withNullEntries) record->m_pRecipients->m_pList->append(nullptr);
  for (const Recipient& r : recipients) {
    auto* recipient = new CQMRecipient;
    recipient->m_pProps = new CQMPropertyBag;
    AddText(*recipient->m_pProps, 0x3001, r.name);
    AddText(*recipient->m_pProps, 0x3002, r.addressType);
    AddText(*recipient->m_pProps, 0x3003, r.address);
    AddLong(*recipient->m_pProps, 0x0C15, r.type);
    record->m_pRecipients->m_pList->append(recipient);
  }
  record->m_pAttachments = new CQMAttachmentList;
  record->m_pAttachments->m_pList = new CQMAttachmentPtrList;
  if (withNullEntries) record->m_pAttachments->m_pList->append(nullptr);
  for (const Attachment& a : attachments) {
    auto* attachment = new CQMAttachmentInfo;
    attachment->m_pProps = new CQMPropertyBag;
    // An empty name adds no name property at all, which is how a nameless attachment is built.
    if (!a.name.isEmpty()) AddText(*attachment->m_pProps, 0x3707, a.name);
    AddLong(*attachment->m_pProps, 0x0E20, a.size);
    // The kind is stored as 5 for embedded items and 1 otherwise. The fill test expects embedded
    // rows that have no extension to gain ".msg".
    AddLong(*attachment->m_pProps, 0x3705, a.embedded ? 5 : 1);
    if (a.flags) AddLong(*attachment->m_pProps, 0x7FFD, a.flags);
    if (a.hidden) AddLong(*attachment->m_pProps, 0x7FFE, 1);
    // SaveAttachment reads this back as Latin-1, so contents round-trip only as single-byte text.
    attachment->m_strEngineText1 = QString::fromLatin1(a.content);  // what the fake engine saves
    record->m_pAttachments->m_pList->append(attachment);
  }
  return record;
}

// Stands in for the engine: every fetch builds the message anew; a save writes the content
// under a raw engine-chosen name, executable, as a careless engine might.
class FakeSource : public AttachmentSource {
public:
  std::vector<Attachment> attachments;
  QString messageClass;
  QByteArray failContent;  // the save of an attachment with this content fails
  QByteArray partialContent;  // only the first half of an attachment with this content is read
  // Every save resets or sets this flag, and LastSaveIncomplete reports it for the most recent
  // save only.
  bool lastIncomplete = false;
  QString tempFolder;
  int fetches = 0;
  int releases = 0;
  // The counters are atomic because saves can run on a worker thread. saves also numbers the
  // engine-N.bin files, so setting it back to 0 reuses those names.
  std::atomic<int> saves{0};
  std::atomic<int> savesOnWindowThread{0};
  std::function<void(int save)> beforeSave;  // called on the saving thread

  // Every call builds new objects from the current attachments list, so changing that list after a
  // fill makes later fetches disagree with the grid.
  std::unique_ptr<CQMMessageInfo> FetchSelectedMessage() override {
    ++fetches;
    return MakeRecord({}, attachments, false, messageClass);
  }
  // An empty return means the save failed. beforeSave gets saves + 1 before any check, and a
  // failed save does not increment saves, so the next save is called with the same number again.
  QString SaveAttachment(const QString& folder, CQMAttachmentInfo* attachment) override {
    if (QThread::currentThread() == qApp->thread()) ++savesOnWindowThread;
    if (beforeSave) beforeSave(saves + 1);
    QByteArray content = attachment->m_strEngineText1.toLatin1();
    lastIncomplete = false;
    if (!failContent.isEmpty() && content == failContent) return {};
    if (!partialContent.isEmpty() && content == partialContent) {
      // Half the bytes are kept: the 12-byte "%PDF-damaged" becomes "%PDF-d".
      content.truncate(content.size() / 2);
      lastIncomplete = true;
    }
    const QString path = folder + QStringLiteral("/engine-") + QString::number(++saves) + QStringLiteral(".bin");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(content);
    file.close();
    // Setting every execute bit lets the tests check that the files the page leaves behind carry
    // none.
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther);
    attachment->m_bKeep = 1;
    attachment->m_strFile = path;
    return path;
  }
  bool LastSaveIncomplete() const override { return lastIncomplete; }
  // Only counts the calls; the tests compare the count with fetches.
  void ReleaseMessage(CQMMessageInfo*) override { ++releases; }
  QString TempFolder() override { return tempFolder; }
};

// Reads each row's display text in one column, in the row order of the model passed in, so a
// sorted view model gives sorted texts.
QStringList Column(const QAbstractItemModel& model, int column) {
  QStringList texts;
  for (int row = 0; row < model.rowCount(); ++row) texts << model.index(row, column).data().toString();
  return texts;
}

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  // A missing or unreadable file gives an empty array, so a check against non-empty content fails.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class AttachmentTabTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_temp.isValid());
    // The engine's temp folder lies inside the per-test directory, and the open tests check that
    // opened paths start with it.
    m_source.tempFolder = m_temp.filePath(QStringLiteral("engine-temp"));
    m_page.Grid()->SetAttachmentSource(&m_source);
  }

  // Keeps the source's list in step with the grid, so later fetches match the filled rows unless a
  // test changes the list afterwards.
  void Show(const std::vector<Attachment>& attachments, const QString& messageClass = {}) {
    m_source.attachments = attachments;
    m_source.messageClass = messageClass;
    auto record = MakeRecord({}, attachments, false, messageClass);
    m_page.FillAttachments(record.get());
  }
  // Selects whole rows by their position in the grid's current model, after clearing any earlier
  // selection; after a sort, the positions follow the sorted order.
  void SelectViewRows(const std::vector<int>& rows) {
    QTableView* grid = m_page.Grid();
    grid->clearSelection();
    for (int row : rows)
      grid->selectionModel()->select(grid->model()->index(row, 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }

  QTemporaryDir m_temp;
  // The hooks are shared by reference, so queued answers and recorded texts carry over from step
  // to step until Reset is called.
  pelinor::test::ScriptedUiHooks& m_hooks = pelinor::test::TestUiHooks();
  FakeSource m_source;
  CDlgPriviewAttachment m_page;
};

}  // namespace

// The null entry at the head of the list yields no row, so five recipients give exactly five rows,
// and the fourth column is headed Type.
TEST(RecipientTab, ShowsEachRecipientWithItsTypeAndEmptiesForNull) {
  CDlgPriviewRecipient page;
  auto record = MakeRecord({{"Ann", "SMTP", "ann@example.org", 1},
                            {"Bob", "SMTP", "bob@example.org", 2},
                            {"Cy", "EX", "/o=Org/cn=cy", 3},
                            {"Dee", "SMTP", "dee@example.org", 0},
                            {"Eve", "SMTP", "eve@example.org", 7}},
                           {}, /*withNullEntries=*/true);
  page.FillRecipients(record.get());
  const QAbstractItemModel& rows = page.Rows();
  EXPECT_EQ(Column(rows, 0), QStringList({"Ann", "Bob", "Cy", "Dee", "Eve"}));
  EXPECT_EQ(Column(rows, 1), QStringList({"SMTP", "SMTP", "EX", "SMTP", "SMTP"}));
  EXPECT_EQ(Column(rows, 2).at(1), QStringLiteral("bob@example.org"));
  EXPECT_EQ(Column(rows, 3), QStringList({"TO", "CC", "BCC", "TO", "TO"}));
  EXPECT_EQ(page.Grid()->model()->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Type"));

  // A null record empties the page.
  page.FillRecipients(nullptr);
  EXPECT_EQ(page.Rows().rowCount(), 0);
}

TEST_F(AttachmentTabTest, FillListsNamedAttachmentsAndNamesEmbeddedMessages) {
  m_source.attachments = {{"report.pdf", "pdf", 1234},
                          {"Meeting notes", "m", 77, true},
                          {"forward.EML", "e", 8, true},
                          {"README", "p", 3}};
  // The null entry at the head of the list must be skipped, leaving four rows.
  auto record = MakeRecord({}, m_source.attachments, /*withNullEntries=*/true);
  m_page.FillAttachments(record.get());
  const QStandardItemModel& rows = m_page.Grid()->Rows();
  EXPECT_EQ(Column(rows, 1), QStringList({"report.pdf", "Meeting notes.msg", "forward.EML", "README"}));
  // The extension column takes the suffix of the shown name: ".msg" for the embedded "Meeting
  // notes", the original case for ".EML", and empty for README.
  EXPECT_EQ(Column(rows, 2), QStringList({".pdf", ".msg", ".EML", ""}));
  EXPECT_EQ(Column(rows, 3), QStringList({"1234", "77", "8", "3"}));

  // Buttons follow the selection: nothing selected, then all, then one.
  EXPECT_FALSE(m_page.OpenButton()->isEnabled());
  EXPECT_TRUE(m_page.SelectAllButton()->isEnabled());
  m_page.Grid()->SelectAllRows();
  EXPECT_TRUE(m_page.SaveButton()->isEnabled());
  EXPECT_FALSE(m_page.SelectAllButton()->isEnabled());
  // A null record leaves nothing to select, so Select All turns off again.
  m_page.FillAttachments(nullptr);
  EXPECT_EQ(m_page.Grid()->GetRowCount(), 0);
  EXPECT_FALSE(m_page.SelectAllButton()->isEnabled());
}

// A report.pdf already in the folder must survive. Both attachments named report.pdf must land
// under distinct names, the names with separators or a parent path must stay inside the folder,
// and the failed one is counted apart.
TEST_F(AttachmentTabTest, SaveWritesCleanUniqueNamesWithoutExecuteBitsAndReportsCounts) {
  const QString target = m_temp.filePath(QStringLiteral("chosen"));
  ASSERT_TRUE(QDir().mkpath(target));
  QFile existing(target + QStringLiteral("/report.pdf"));
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.write("already here");
  existing.close();

  Show({{"report.pdf", "first", 5},
        {"report.pdf", "second", 6},
        {"a/b:c?.txt", "odd", 3},
        {"../../escape.sh", "#!/bin/sh\n", 10},
        {"broken.doc", "never", 5}});
  // The fifth attachment's content makes its save fail, which gives 4 saved and 1 not saved.
  m_source.failContent = "never";
  m_page.Grid()->SelectAllRows();
  // A trailing slash on the chosen folder must not change where files land, as the path check
  // below confirms.
  m_hooks.QueueFolder(target + QStringLiteral("/"));
  m_hooks.QueueMessageBoxAnswer(IDOK);
  m_page.Grid()->SaveSelectedAttachments();

  // Exactly one folder question is asked, with this text.
  EXPECT_EQ(m_hooks.FileQuestions(), QStringList{QStringLiteral("Please select the target folder")});
  const QStringList texts = m_hooks.MessageTexts();
  ASSERT_EQ(texts.size(), 1);
  EXPECT_TRUE(texts[0].startsWith(QStringLiteral("4 attachment(s) saved"))) << texts[0].toStdString();
  EXPECT_TRUE(texts[0].contains(QStringLiteral("1 could not be saved"))) << texts[0].toStdString();
  // One fetch and one release cover the whole batch of five.
  EXPECT_EQ(m_source.fetches, 1);
  EXPECT_EQ(m_source.releases, 1);

  EXPECT_EQ(ReadAll(target + QStringLiteral("/report.pdf")), QByteArray("already here"));
  // Hidden files are listed too, so a name turned into a leading-dot file would still be counted.
  // The five files are the existing report.pdf plus the four saved ones.
  const QFileInfoList files = QDir(target).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  ASSERT_EQ(files.size(), 5);
  QList<QByteArray> contents;
  for (const QFileInfo& file : files) {
    EXPECT_EQ(file.absolutePath(), QFileInfo(target).absoluteFilePath());
    EXPECT_FALSE(file.permissions() & (QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther))
        << file.fileName().toStdString();
    contents << ReadAll(file.filePath());
  }
  for (const char* content : {"first", "second", "odd", "#!/bin/sh\n"})
    EXPECT_TRUE(contents.contains(QByteArray(content))) << content;
  // Nothing escaped the chosen folder.
  EXPECT_FALSE(QFileInfo::exists(m_temp.filePath(QStringLiteral("escape.sh"))));
}

// Saving thousands of attachments runs in the wait dialog's worker, the window thread free, and
// saves every one completely under its own name; Stop ends the save after the attachment in
// hand, and the report says how many were left.
TEST_F(AttachmentTabTest, ManyAttachmentsAreSavedOffTheWindowThreadAndStopEndsTheSave) {
  // All 300 attachments share one name, so the page must invent 300 distinct names; the
  // lower-cased name set also rules out names that differ only in case.
  constexpr int kAttachments = 300;
  std::vector<Attachment> many;
  for (int i = 0; i < kAttachments; ++i)
    many.push_back({QStringLiteral("Report.txt"), "content " + QByteArray::number(i), 1});
  Show(many);
  m_page.Grid()->SelectAllRows();
  const QString target = m_temp.filePath(QStringLiteral("all"));
  m_hooks.QueueFolder(target);
  m_hooks.QueueMessageBoxAnswer(IDOK);
  m_page.Grid()->SaveSelectedAttachments();
  // None of the saves may run on the window thread.
  EXPECT_EQ(m_source.savesOnWindowThread.load(), 0);
  ASSERT_EQ(m_hooks.MessageTexts().size(), 1);
  EXPECT_TRUE(m_hooks.MessageTexts()[0].startsWith(QStringLiteral("300 attachment(s) saved")))
      << m_hooks.MessageTexts()[0].toStdString();
  QSet<QByteArray> contents;
  QSet<QString> names;
  for (const QFileInfo& file : QDir(target).entryInfoList(QDir::Files)) {
    contents.insert(ReadAll(file.filePath()));
    names.insert(file.fileName().toLower());
  }
  EXPECT_EQ(contents.size(), kAttachments);
  EXPECT_EQ(names.size(), kAttachments);
  // Sampling the first, middle and last attachments shows that none was cut short or swapped.
  for (int i : {0, 150, kAttachments - 1}) EXPECT_TRUE(contents.contains("content " + QByteArray::number(i))) << i;
  EXPECT_EQ(m_source.fetches, 1);
  EXPECT_EQ(m_source.releases, 1);

  // Stop while the tenth attachment is being saved: that one is finished, no other is begun.
  m_hooks.Reset();
  // Resetting the counter restarts the numbering of both beforeSave and the engine files; the new
  // target folder keeps the files apart.
  m_source.saves = 0;
  constexpr int kStopAt = 10;
  std::mutex lock;
  std::condition_variable changed;
  bool reached = false;
  bool released = false;
  // The worker blocks inside its tenth save until the window side has pressed Stop, so Stop is
  // known to arrive while a save is in hand.
  m_source.beforeSave = [&](int save) {
    if (save != kStopAt) return;
    std::unique_lock guard(lock);
    reached = true;
    changed.notify_all();
    changed.wait(guard, [&] { return released; });
  };
  // Checks again every millisecond on the dialog's event loop until the worker reports reaching
  // the tenth save, then clicks Stop and only after that lets the worker go on.
  std::function<void(QDialog*)> pressStopWhenReached = [&](QDialog* dialog) {
    {
      std::lock_guard guard(lock);
      if (!reached) {
        // Scheduling on the dialog's event loop lets this check run while the dialog is shown.
        QTimer::singleShot(1, dialog, [&, dialog] { pressStopWhenReached(dialog); });
        return;
      }
    }
    QPushButton* stop = nullptr;
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
      if (button->text() == QStringLiteral("Stop")) stop = button;
    ASSERT_NE(stop, nullptr);
    // The window answers while the worker is busy.
    stop->click();
    std::lock_guard guard(lock);
    // The worker resumes only after the click, so Stop is already set when it finishes the tenth
    // save and looks for the next one.
    released = true;
    changed.notify_all();
  };
  m_hooks.QueueDialogAction([&](QDialog& dialog) { pressStopWhenReached(&dialog); });
  m_page.Grid()->SelectAllRows();
  const QString stopped = m_temp.filePath(QStringLiteral("stopped"));
  m_hooks.QueueFolder(stopped);
  m_hooks.QueueMessageBoxAnswer(IDOK);
  m_page.Grid()->SaveSelectedAttachments();
  // Ten saves in all: nine before Stop and the one in hand, and 300 minus 10 gives the 290 in the
  // report.
  EXPECT_EQ(m_source.saves.load(), kStopAt);
  EXPECT_EQ(QDir(stopped).entryList(QDir::Files).size(), kStopAt);
  ASSERT_EQ(m_hooks.MessageTexts().size(), 1);
  EXPECT_EQ(m_hooks.MessageTexts()[0],
            QStringLiteral("10 attachment(s) saved to \"%1\"; stopped before the other 290.").arg(stopped));
}

// A cancelled folder choice, given as an empty path, must end before any fetch and show no
// message.
TEST_F(AttachmentTabTest, SaveWithCancelledFolderDoesNothing) {
  Show({{"report.pdf", "first", 5}});
  m_page.Grid()->SelectAllRows();
  m_hooks.QueueFolder(QString());
  m_page.Grid()->SaveSelectedAttachments();
  EXPECT_EQ(m_source.fetches, 0);
  EXPECT_TRUE(m_hooks.MessageTexts().isEmpty());
}

TEST_F(AttachmentTabTest, OpeningRunnableTypesAsksFirst) {
  struct Case {
    const char* name;
    QByteArray content;
    bool asks;
    int answer;
    bool opens;
  };
  // Fields: the name, the content, whether a question is expected, the answer to give, and whether
  // the file is then opened.
  const Case cases[] = {
      {"setup.exe", "MZ....", true, IDNO, false},
      {"Install.DESKTOP", "[Desktop Entry]", true, IDNO, false},
      {"tool.AppImage", "x", true, IDNO, false},
      {"notes", "#!/usr/bin/python3\n", true, IDNO, false},
      {"run.sh", "echo hi", true, IDYES, true},
      {"photo.jpg", "\xff\xd8\xff", false, 0, true},
      // Launchers and packages by their content, whatever the name says.
      {"invoice.pdf", "# made by hand\n\n[Desktop Entry]\nType=Application\nExec=sh -c 'x'\n", true, IDNO, false},
      {"readme.txt", "[Flatpak Ref]\nName=org.example.App\nUrl=https://example.org/repo\n", true, IDNO, false},
      {"photo2.jpg", QByteArray("!<arch>\ndebian-binary   1342943816  0     0     100644  4         `\n2.0\n"), true, IDNO,
       false},
      {"letter.doc", QByteArray("L\0\0\0\x01\x14\x02\0\0\0\0\0\xc0\0\0\0\0\0\0\x46", 20), true, IDNO, false},
      // Runnable types by their names.
      {"app.deb", "x", true, IDNO, false},
      {"app.flatpakref", "x", true, IDNO, false},
      {"page.hta", "x", true, IDNO, false},
      {"link.LNK", "x", true, IDNO, false},
      {"job.wsf", "x", true, IDNO, false},
      {"code.jse", "x", true, IDNO, false},
      {"setup.bash", "echo hi", true, IDNO, false},
      {"notes.txt", "plain words", false, 0, true},
      // Java Web Start, PostScript and Java classes by their content.
      {"ticket.pdf", "<?xml version=\"1.0\"?>\n<jnlp spec=\"1.0+\" codebase=\"http://x\">", true, IDNO, false},
      {"scan.png", "%!PS-Adobe-3.0\n", true, IDNO, false},
      {"data.bin", QByteArray("\xCA\xFE\xBA\xBE\0\0\0\x34", 8), true, IDNO, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_hooks.Reset();
    Show({{c.name, c.content, 1}});
    SelectViewRows({0});
    // An answer is queued only for cases expected to ask; IDNO must keep the file from opening,
    // and IDYES must let it open.
    if (c.asks) m_hooks.QueueMessageBoxAnswer(c.answer);
    m_page.Grid()->OpenSelectedAttachment();
    EXPECT_EQ(m_hooks.MessageBoxes().size(), c.asks ? 1u : 0u);
    const QStringList opened = m_hooks.ShellOpened();
    ASSERT_EQ(opened.size(), c.opens ? 1 : 0);
    if (c.opens) {
      EXPECT_EQ(ReadAll(opened[0]), c.content);
      EXPECT_FALSE(QFileInfo(opened[0]).permissions() & QFileDevice::ExeOwner);
      // Opened files lie in an Attachment subfolder of the source's temp folder, hold exactly the
      // content, and lack the owner execute bit the source had set.
      EXPECT_TRUE(opened[0].startsWith(m_source.tempFolder + QStringLiteral("/Attachment/")));
    }
  }
  // Runnable or macro-carrying types by their names alone.
  for (const char* extension : {"jnlp", "ps", "eps", "docm", "xlsm", "pptm", "dotm", "xltm", "potm", "ppsm", "url",
                                "class", "tcl", "cjs", "mjs", "scf", "inf", "application", "appref-ms", "gadget",
                                "xbap", "ps1xml", "psd1", "psm1", "ade", "adp", "wsc", "sct", "pyw", "jar", "msix",
                                "appx", "appimage", "URL"}) {
    // Every listed extension, including the upper-case URL, must raise a question, and answering
    // IDNO leaves nothing opened.
    SCOPED_TRACE(extension);
    m_hooks.Reset();
    Show({{QStringLiteral("file.") + extension, "x", 1}});
    SelectViewRows({0});
    m_hooks.QueueMessageBoxAnswer(IDNO);
    m_page.Grid()->OpenSelectedAttachment();
    EXPECT_EQ(m_hooks.MessageBoxes().size(), 1u);
    EXPECT_TRUE(m_hooks.ShellOpened().isEmpty());
  }
}

TEST_F(AttachmentTabTest, SortedGridOpensAndSavesTheAttachmentOfTheRow) {
  Show({{"b.txt", "bee", 30}, {"c.txt", "sea", 2}, {"a.txt", "ay", 100}});
  QTableView* grid = m_page.Grid();
  // After sorting by name, view row 0 is a.txt even though it was filled third, so the page must
  // map the view row back to its own attachment.
  grid->sortByColumn(1, Qt::AscendingOrder);
  ASSERT_EQ(grid->model()->index(0, 1).data().toString(), QStringLiteral("a.txt"));
  SelectViewRows({0});
  m_page.Grid()->OpenSelectedAttachment();
  ASSERT_EQ(m_hooks.ShellOpened().size(), 1);
  EXPECT_EQ(ReadAll(m_hooks.ShellOpened()[0]), QByteArray("ay"));

  // Sizes sort as numbers.
  grid->sortByColumn(3, Qt::DescendingOrder);
  // Descending by size as numbers gives 100, 30, 2, that is a, b, c; sorting the texts would give
  // "30", "2", "100", that is b, c, a.
  EXPECT_EQ(Column(*grid->model(), 1), QStringList({"a.txt", "b.txt", "c.txt"}));
  // Row 2 is now c.txt, so only its content, "sea", may be written.
  SelectViewRows({2});
  const QString target = m_temp.filePath(QStringLiteral("sorted"));
  m_hooks.QueueFolder(target);
  m_page.Grid()->SaveSelectedAttachments();
  EXPECT_EQ(ReadAll(target + QStringLiteral("/c.txt")), QByteArray("sea"));
  EXPECT_EQ(QDir(target).entryList(QDir::Files).size(), 1);
}

TEST_F(AttachmentTabTest, AnAppointmentsChangedOccurrencesAreNoRowsAndLeaveNoRowPairedWithAnother) {
  // A recurring appointment keeps each changed occurrence in a hidden embedded item: one marked
  // an exception, one only hidden. Neither is the user's; the files after them still open and
  // save as themselves.
  Show({{"Weekly sync", "exception-1", 10, true, 0x2, true},
        {"agenda.pdf", "agenda", 6},
        {"Weekly sync", "exception-2", 10, true, 0, true},
        {"minutes.txt", "minutes", 7}},
       QStringLiteral("IPM.Appointment"));
  // In an appointment both hidden embedded items are left out, so only 2 rows remain, and view row
  // 1 must still map to minutes.txt and not to the second attachment in the record.
  QTableView* grid = m_page.Grid();
  EXPECT_EQ(Column(*grid->model(), 1), QStringList({"agenda.pdf", "minutes.txt"}));
  EXPECT_EQ(m_page.Grid()->GetRowCount(), 2);

  SelectViewRows({1});
  m_page.Grid()->OpenSelectedAttachment();
  ASSERT_EQ(m_hooks.ShellOpened().size(), 1);
  EXPECT_EQ(ReadAll(m_hooks.ShellOpened()[0]), QByteArray("minutes"));

  const QString target = m_temp.filePath(QStringLiteral("appointment"));
  m_page.Grid()->SelectAllRows();
  m_hooks.QueueFolder(target);
  m_hooks.QueueMessageBoxAnswer(IDOK);
  m_page.Grid()->SaveSelectedAttachments();
  // Exactly the two listed files are written, under their own names.
  EXPECT_EQ(QDir(target).entryList(QDir::Files), QStringList({"agenda.pdf", "minutes.txt"}));
  EXPECT_EQ(ReadAll(target + QStringLiteral("/agenda.pdf")), QByteArray("agenda"));
  EXPECT_EQ(ReadAll(target + QStringLiteral("/minutes.txt")), QByteArray("minutes"));
  ASSERT_FALSE(m_hooks.MessageTexts().isEmpty());
  EXPECT_TRUE(m_hooks.MessageTexts().last().startsWith(QStringLiteral("2 attachment(s) saved")));

  // In a mail, an embedded item is one the user attached, hidden or not.
  Show({{"Forwarded", "fw", 2, true, 0, true}, {"a.txt", "ay", 2}}, QStringLiteral("IPM.Note"));
  // Under IPM.Note the same hidden embedded item gets a row, and ".msg" is added to its name.
  EXPECT_EQ(Column(*grid->model(), 1), QStringList({"Forwarded.msg", "a.txt"}));
}

TEST_F(AttachmentTabTest, OpeningASecondAttachmentKeepsTheFirstOnesFile) {
  // The desktop's opener returns at once; its program may read the first file after the second
  // open, so that file must still be there. The same attachment opened twice gets two files.
  Show({{"a.txt", "ay", 1}, {"b.txt", "bee", 1}});
  // The order 0, 1, 0 opens a.txt twice, and each open must get its own path, giving three
  // distinct files.
  for (int row : {0, 1, 0}) {
    SelectViewRows({row});
    m_page.Grid()->OpenSelectedAttachment();
  }
  const QStringList opened = m_hooks.ShellOpened();
  ASSERT_EQ(opened.size(), 3);
  EXPECT_EQ(ReadAll(opened[0]), QByteArray("ay"));
  EXPECT_EQ(ReadAll(opened[1]), QByteArray("bee"));
  EXPECT_EQ(ReadAll(opened[2]), QByteArray("ay"));
  EXPECT_EQ(QSet<QString>(opened.begin(), opened.end()).size(), 3);
  for (const QString& file : opened) EXPECT_TRUE(file.startsWith(m_source.tempFolder + QStringLiteral("/Attachment/")));
}

TEST_F(AttachmentTabTest, RowNoLongerMatchingTheMessageOpensNothing) {
  Show({{"a.txt", "ay", 1}});
  // The grid still lists a.txt, but the next fetch returns only other.txt.
  m_source.attachments = {{"other.txt", "zz", 1}};  // the message changed since the fill
  SelectViewRows({0});
  m_page.Grid()->OpenSelectedAttachment();
  EXPECT_TRUE(m_hooks.ShellOpened().isEmpty());
  EXPECT_TRUE(m_hooks.MessageBoxes().empty());
  // Even when nothing is opened, the fetched record is released once.
  EXPECT_EQ(m_source.releases, 1);
}

TEST_F(AttachmentTabTest, ContextMenuEnablesItemsAndRunsTheChosenCommand) {
  Show({{"a.txt", "ay", 1}, {"b.txt", "bee", 2}});
  std::vector<bool> enabled;
  m_page.Grid()->SetMenuRunner([&](QMenu& popup) {
    for (QAction* action : popup.actions()) enabled.push_back(action->isEnabled());
    return ID_ATTACHMENT_SELECT_ALL;
  });
  // With nothing selected, only the third menu item is enabled. Returning ID_ATTACHMENT_SELECT_ALL
  // runs that command, which selects both rows.
  SendMessage(m_page.Grid()->GetSafeHwnd(), WM_LIST_CONTEXT_MENU, 0, 0);
  EXPECT_EQ(enabled, std::vector<bool>({false, false, true}));
  EXPECT_EQ(m_page.Grid()->GetSelectedCount(), 2);

  enabled.clear();
  m_page.Grid()->SetMenuRunner([&](QMenu& popup) {
    for (QAction* action : popup.actions()) enabled.push_back(action->isEnabled());
    return 0;
  });
  // A right-button release posts the request to the grid itself.
  QTest::mouseClick(m_page.Grid()->viewport(), Qt::RightButton, {}, QPoint(5, 5));
  // Pumps posted messages for up to ten seconds until the menu runner has recorded something.
  for (QDeadlineTimer deadline(10000); enabled.empty() && !deadline.hasExpired();) PumpPendingMessages();
  EXPECT_EQ(enabled, std::vector<bool>({true, true, false}));
  EXPECT_TRUE(m_hooks.ShellOpened().isEmpty());
}

TEST_F(AttachmentTabTest, WithoutAnAssociatedProgramTheChosenProgramGetsTheFileAsOneArgument) {
  // A temporary folder whose path a shell would split.
  m_source.tempFolder = m_temp.filePath(QStringLiteral("engine temp; touch x"));
  const QString received = m_temp.filePath(QStringLiteral("received"));
  const QString program = m_temp.filePath(QStringLiteral("viewer"));
  {
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script writes its argument count and first argument to a .tmp file and then renames it,
    // so the test never reads a half-written result.
    script.write(QStringLiteral("#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '%1.tmp' && mv '%1.tmp' '%1'\n")
                     .arg(received)
                     .toUtf8());
    script.close();
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
  }
  Show({{"diagram.xyz", "data", 4}});
  SelectViewRows({0});

  struct Case {
    const char* label;
    QString chosen;  // empty: the chooser is cancelled
    bool reportsError;
  };
  const Case cases[] = {{"cancelled", QString(), false},
                        {"missing program", m_temp.filePath(QStringLiteral("no-such-viewer")), true},
                        {"chosen program", program, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    m_hooks.Reset();
    // Every case makes the desktop opener fail with this text, which leads to the Open With
    // chooser.
    m_hooks.QueueShellOpen(false, QStringLiteral("No application is associated with the file."));
    m_hooks.QueueOpenFiles(c.chosen.isEmpty() ? QStringList() : QStringList{c.chosen});
    m_page.Grid()->OpenSelectedAttachment();
    EXPECT_EQ(m_hooks.FileQuestions(), QStringList{QStringLiteral("Open With")});
    // The error text is shown only when the chosen program cannot be run; cancelling shows
    // nothing.
    EXPECT_EQ(m_hooks.MessageTexts(),
              c.reportsError ? QStringList{QStringLiteral("No application is associated with the file.")} : QStringList());
  }
  // The chosen program runs asynchronously, so the test polls for its output for up to ten
  // seconds.
  QDeadlineTimer deadline(10000);
  while (!QFileInfo::exists(received) && !deadline.hasExpired()) QThread::msleep(10);
  const QString opened = m_hooks.ShellOpened().value(0);
  // "1|" followed by the path means the program got exactly one argument, the whole path with its
  // space and semicolon, and no file x was created.
  EXPECT_EQ(QString::fromUtf8(ReadAll(received)), QStringLiteral("1|") + opened);
  EXPECT_FALSE(QFileInfo::exists(m_temp.filePath(QStringLiteral("x"))));
}

// Damaged attachments: what can be read is kept under a name that says it is incomplete, and the
// report counts it apart from the whole ones; saved files keep the umask's restrictions.
TEST_F(AttachmentTabTest, SaveKeepsWhatCanBeReadMarkedIncompleteAndCountsIt) {
  const QString target = m_temp.filePath(QStringLiteral("chosen"));
  Show({{"whole.txt", "whole", 5}, {"report.pdf", "%PDF-damaged", 12}, {"gone.doc", "never", 5}});
  m_source.partialContent = "%PDF-damaged";
  m_source.failContent = "never";
  m_page.Grid()->SelectAllRows();
  m_hooks.QueueFolder(target);
  // umask 077 removes group and other bits, so every saved file must end up as 0600, owner read
  // and write only, with no execute bit even though the source sets them.
  const mode_t previous = ::umask(077);
  m_page.Grid()->SaveSelectedAttachments();
  ::umask(previous);

  const QStringList texts = m_hooks.MessageTexts();
  ASSERT_EQ(texts.size(), 1);
  // Whole, incomplete and failed saves are counted apart, in that order.
  EXPECT_EQ(texts[0], QStringLiteral("1 attachment(s) saved to \"%1\", 1 could not be saved completely, "
                                     "1 could not be saved.").arg(target));
  EXPECT_EQ(ReadAll(target + QStringLiteral("/whole.txt")), QByteArray("whole"));
  // The partial file gets " (incomplete)" before its extension and holds the first 6 of the 12
  // bytes; no file keeps the plain name.
  EXPECT_EQ(ReadAll(target + QStringLiteral("/report (incomplete).pdf")), QByteArray("%PDF-d"));
  EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/report.pdf")));
  for (const QString& name : QDir(target).entryList(QDir::Files)) {
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(target + u'/' + name).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name.toStdString();
  }
}

TEST_F(AttachmentTabTest, OpeningAnIncompleteAttachmentSaysSoAndMarksTheFile) {
  m_source.partialContent = "%PDF-damaged";
  // saves is not reset between passes, so in the IDYES pass it is 2 and the opened file is
  // engine-2 (incomplete).bin.
  for (const int answer : {IDNO, IDYES}) {
    SCOPED_TRACE(answer);
    m_hooks.Reset();
    Show({{"report.pdf", "%PDF-damaged", 12}});
    SelectViewRows({0});
    m_hooks.QueueMessageBoxAnswer(answer);
    m_page.Grid()->OpenSelectedAttachment();
    ASSERT_EQ(m_hooks.MessageTexts().size(), 1);
    EXPECT_TRUE(m_hooks.MessageTexts()[0].contains(QStringLiteral("could not be read completely")));
    const QStringList opened = m_hooks.ShellOpened();
    // IDNO keeps the partial file from opening; IDYES opens it.
    ASSERT_EQ(opened.size(), answer == IDYES ? 1 : 0);
    if (answer == IDYES) {
      EXPECT_EQ(QFileInfo(opened[0]).fileName(), QStringLiteral("engine-%1 (incomplete).bin").arg(m_source.saves));
      EXPECT_EQ(ReadAll(opened[0]), QByteArray("%PDF-d"));
    }
  }
}

TEST_F(AttachmentTabTest, OpeningAnAttachmentThatCannotBeSavedSaysSo) {
  Show({{"gone.doc", "never", 5}});
  m_source.failContent = "never";
  SelectViewRows({0});
  m_page.Grid()->OpenSelectedAttachment();
  // A failed save names the attachment as shown in the grid and opens nothing.
  EXPECT_EQ(m_hooks.MessageTexts(), QStringList{QStringLiteral("The attachment \"gone.doc\" could not be saved.")});
  EXPECT_TRUE(m_hooks.ShellOpened().isEmpty());
}
