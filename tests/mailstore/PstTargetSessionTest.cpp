// The PST session over the MAPI stand-in: logon through a temporary profile, target PSTs, the
// folder walk, item copies with their retry rules and the target folder index, every file read
// back by libpff.

#include "companions/mapi/objects/MapiStandInControl.h"
#include "companions/mapi/objects/MapiTags.h"
#include "companions/mapi/stores/PstStore.h"
#include "engine/records/PstMessages.h"
#include "mailstore/PstTargetSession.h"
#include "tests/companions/pstformat/PstReadBack.h"
#include "tests/mailstore/MailStoreTestSupport.h"
#include "util/FileHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QSet>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace mailstore::test;
using mapi::MapiStandInControl;
namespace readback = pelinor::pst::readback;

namespace {

const QString T = QStringLiteral("<<QvFolderTag>>");

QString Path(std::initializer_list<QString> names) {
  QString path;
  for (const QString& name : names) path += name + T;
  return path;
}

class PstTargetSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    ResetStandIn();
    m_tempFiles = TempPstFiles();
  }
  void TearDown() override {
    m_session.CloseAll();
    ResetStandIn();
    mapi::PstStore::CloseAll();
  }
  QString PathOf(const QString& name) const { return m_dir.filePath(name); }
  void Open(const QString& pst, const QString& password = QString()) {
    QString error;
    ASSERT_TRUE(m_session.OpenSession(error, HWND())) << error.toStdString();
    ASSERT_TRUE(m_session.OpenTargetPst(PathOf(pst), "Target", error, password)) << error.toStdString();
  }
  // The folder below the top of the file, by names.
  static const readback::Folder* Find(const readback::Store& store, const QStringList& names) {
    const readback::Folder* folder = store.root.Sub("Top of Personal Folders");
    for (const QString& name : names) folder = folder ? folder->Sub(name) : nullptr;
    return folder;
  }
  static int CountNamed(const readback::Folder& parent, const QString& name) {
    int n = 0;
    for (const auto& sub : parent.subfolders) n += sub.name == name;
    return n;
  }
  readback::Store ReadBack(const QString& pst) {
    m_session.ClosePst();
    return readback::Read(PathOf(pst));
  }
  bool Copy(const QString& subject, const QString& marker, QString& error, const QString& messageId = QString()) {
    DispatchDriver item = SourceItem(SampleMessage(subject, messageId));
    CTargetStoreEngine local;
    return local.CopyItemToFolder(marker, item, m_session.m_engine.m_targetFolder, error);
  }

  QTemporaryDir m_dir;
  QStringList m_tempFiles;
  CPstTargetSession m_session;
};

TEST_F(PstTargetSessionTest, LogonLeavesNoProfileAndCloseLeavesNoFile) {
  QString error;
  ASSERT_TRUE(m_session.OpenSession(error, HWND())) << error.toStdString();
  EXPECT_TRUE(m_session.IsLoggedOn());
  EXPECT_TRUE(ProfileNames().isEmpty());
  EXPECT_EQ(m_session.m_strOutlookVersion, "16.0.0.0");
  const QString scratch = m_session.m_strTempPstPath;
  EXPECT_NE(scratch, m_session.m_strProfilePstPath);
  m_session.CloseAll();
  EXPECT_FALSE(m_session.IsLoggedOn());
  EXPECT_EQ(TempPstFiles(), m_tempFiles);

  // A second session names its files anew.
  ASSERT_TRUE(m_session.OpenSession(error, HWND()));
  EXPECT_NE(m_session.m_strTempPstPath, scratch);
}

TEST_F(PstTargetSessionTest, FailedLogonOrProfileIsNeverSuccess) {
  struct Case {
    const char* object;
    DISPID dispid;
  } cases[] = {{"Session", 0x4}, {"Profiles", 0x3}, {"Service", 0x7}};
  for (const Case& c : cases) {
    MapiStandInControl::Instance().InjectFault(c.object, c.dispid, "MAPI_E_LOGON_FAILED");
    MapiStandInControl::Instance().ClearCalls();
    QString error;
    EXPECT_FALSE(m_session.OpenSession(error, HWND())) << c.object;
    EXPECT_TRUE(error.contains("MAPI_E_LOGON_FAILED")) << error.toStdString();
    EXPECT_TRUE(ProfileNames().isEmpty());
    EXPECT_FALSE(m_session.m_session);
    EXPECT_EQ(TempPstFiles(), m_tempFiles);
    if (c.dispid != 0x4) {
      // Without a profile of its own the session does not log on at all.
      for (const mapi::MapiCall& call : MapiStandInControl::Instance().Calls())
        EXPECT_FALSE(call.object == "Session" && call.dispid == 0x4) << c.object;
    }
    MapiStandInControl::Instance().ClearFaults();
  }
}

TEST_F(PstTargetSessionTest, TargetPstOpensOnlyTheFileAsked) {
  QString error = "before";
  ASSERT_TRUE(m_session.OpenSession(error, HWND()));
  error = "before";
  EXPECT_FALSE(m_session.OpenTargetPst(QString(), "x", error, QString()));
  EXPECT_EQ(error, "before");

  ASSERT_TRUE(m_session.OpenTargetPst(PathOf("first.pst"), "First", error, QString())) << error.toStdString();
  EXPECT_EQ(m_session.m_strDisplayName, "First");
  // Without a ClosePst in between, the second file is still the one opened.
  ASSERT_TRUE(m_session.OpenTargetPst(PathOf("second ü.pst"), "Second", error, QString()));
  EXPECT_EQ(m_session.m_strDisplayName, "Second");
  ASSERT_TRUE(m_session.GetOrCreateTargetFolder(Path({"Only here"}), QString(), error));
  const readback::Store second = ReadBack("second ü.pst");
  ASSERT_TRUE(second.ok) << second.error.toStdString();
  EXPECT_TRUE(Find(second, {"Only here"}));
  const readback::Store first = readback::Read(PathOf("first.pst"));
  ASSERT_TRUE(first.ok);
  EXPECT_FALSE(Find(first, {"Only here"}));
}

TEST_F(PstTargetSessionTest, ExistingPstWithPasswordOpensOnlyWithIt) {
  Open("locked.pst", "secret");
  m_session.ClosePst();
  QString error;
  EXPECT_FALSE(m_session.OpenTargetPst(PathOf("locked.pst"), "Locked", error, "wrong"));
  EXPECT_FALSE(error.isEmpty());
  error.clear();
  EXPECT_TRUE(m_session.OpenTargetPst(PathOf("locked.pst"), "Locked", error, "secret")) << error.toStdString();
}

// Descriptors of this process open on the file.
int OpenDescriptors(const QString& path) {
  const QString canonical = QFileInfo(path).canonicalFilePath();
  int n = 0;
  for (const QFileInfo& fd : QDir("/proc/self/fd").entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
    n += fd.symLinkTarget() == canonical;
  return n;
}

// The stand-in closes a PST once the session that added it is gone, with all it was given; a
// later session opens the same file again and adds to it.
TEST_F(PstTargetSessionTest, ClosedSessionLetsGoOfItsFile) {
  const QString pst = PathOf("released.pst");
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    Open("released.pst");
    QString error;
    ASSERT_TRUE(m_session.GetOrCreateTargetFolder(Path({"Inbox"}), QString(), error)) << error.toStdString();
    ASSERT_TRUE(Copy(QStringLiteral("Round %1").arg(round), QString(), error)) << error.toStdString();
    EXPECT_GT(OpenDescriptors(pst), 0);
    m_session.CloseAll();
    EXPECT_EQ(OpenDescriptors(pst), 0);
    const readback::Store store = readback::Read(pst);
    ASSERT_TRUE(store.ok) << store.error.toStdString();
    const readback::Folder* inbox = Find(store, {"Inbox"});
    ASSERT_TRUE(inbox);
    EXPECT_EQ(inbox->messages.size(), size_t(round));
  }
}

TEST_F(PstTargetSessionTest, FolderWalkFindsOrMakesEveryLevel) {
  Open("walk.pst");
  struct Case {
    QString path;
    QString classPath;
    bool found;
  } cases[] = {
      {Path({"Inbox", "Old"}), QString(), true},
      {Path({"INBOX", "old"}), QString(), true},             // letter case
      {Path({" Inbox ", "Old"}), QString(), true},          // blanks around a name
      {Path({"a/b", "c\\d"}), QString(), true},             // separators are part of names
      {Path({"Calendar"}), "IPF.Appointment" + T, true},
      {Path({"Contacts", "Deep"}), "IPM.Contact" + T, true},  // shorter class path
      {Path({"   "}), QString(), true},                     // made as "Unknown"
      {"Inbox" + T + T + "Old" + T, QString(), false},      // an empty level
      {"no tag", QString(), false},
      {QString(), QString(), false},
  };
  for (const Case& c : cases) {
    QString error;
    EXPECT_EQ(m_session.GetOrCreateTargetFolder(c.path, c.classPath, error), c.found) << c.path.toStdString();
    EXPECT_EQ(static_cast<bool>(m_session.m_engine.m_targetFolder), c.found) << c.path.toStdString();
    if (!c.found && !c.path.isEmpty() && c.path != "no tag")
      EXPECT_EQ(error, "Can't find \"Inbox\\\\Old\" Folder");
    m_session.DropTargetFolder();
  }
  QString error;
  ASSERT_TRUE(m_session.GetOrCreateTargetFolder("Target" + T, QString(), error));  // the store's own name
  const readback::Store store = ReadBack("walk.pst");
  ASSERT_TRUE(store.ok) << store.error.toStdString();
  const readback::Folder* top = store.root.Sub("Top of Personal Folders");
  ASSERT_TRUE(top);
  EXPECT_EQ(CountNamed(*top, "Inbox"), 1);
  EXPECT_EQ(CountNamed(*Find(store, {"Inbox"}), "Old"), 1);
  EXPECT_TRUE(Find(store, {"a/b", "c\\d"}));
  EXPECT_TRUE(Find(store, {"Unknown"}));
  EXPECT_FALSE(Find(store, {"Target"}));
  const auto containerClass = [&](const QStringList& names) {
    return readback::Utf16ToString(Find(store, names)->props.at(0x3613));
  };
  EXPECT_EQ(containerClass({"Calendar"}), "IPF.Appointment");
  EXPECT_EQ(containerClass({"Contacts"}), "IPF.Contact");
  EXPECT_EQ(containerClass({"Contacts", "Deep"}), "IPF.Note");
}

TEST_F(PstTargetSessionTest, UnreadableHierarchyNeverMakesASecondFolder) {
  Open("twice.pst");
  QString error;
  ASSERT_TRUE(m_session.GetOrCreateTargetFolder(Path({"Inbox", "Old"}), QString(), error));
  m_session.DropTargetFolder();
  MapiStandInControl::Instance().InjectFault("Folders", 0xD, "MAPI_E_CALL_FAILED", -1);
  ASSERT_TRUE(m_session.GetOrCreateTargetFolder(Path({"Inbox", "Old"}), QString(), error));
  m_session.DropTargetFolder();
  MapiStandInControl::Instance().InjectFault("Folders", 0x1, "MAPI_E_CALL_FAILED", -1);
  MapiStandInControl::Instance().InjectFault("Folders", 0x9, "MAPI_E_CALL_FAILED", -1);
  EXPECT_FALSE(m_session.GetOrCreateTargetFolder(Path({"Inbox", "Old"}), QString(), error));
  MapiStandInControl::Instance().ClearFaults();
  const readback::Store store = ReadBack("twice.pst");
  ASSERT_TRUE(store.ok);
  EXPECT_EQ(CountNamed(*store.root.Sub("Top of Personal Folders"), "Inbox"), 1);
  EXPECT_EQ(CountNamed(*Find(store, {"Inbox"}), "Old"), 1);
}

// A level is asked of its parent by name: reading a row of every sibling at each level made a
// target of thousands of sibling folders cost the square of its folders.
TEST_F(PstTargetSessionTest, FolderWalkAsksEachLevelByNameNotForEverySibling) {
  Open("named.pst");
  QString error;
  for (const QString name : {"A", "B", "C"}) {
    ASSERT_TRUE(m_session.GetOrCreateTargetFolder(Path({"Inbox", name}), QString(), error)) << error.toStdString();
    m_session.DropTargetFolder();
  }
  MapiStandInControl::Instance().ClearCalls();
  ASSERT_TRUE(m_session.GetOrCreateTargetFolder(Path({" inbox ", "b"}), QString(), error));  // found
  m_session.DropTargetFolder();
  ASSERT_TRUE(m_session.GetOrCreateTargetFolder(Path({"Inbox", "D"}), QString(), error));  // made
  m_session.DropTargetFolder();
  for (const mapi::MapiCall& call : MapiStandInControl::Instance().Calls())
    EXPECT_FALSE(call.object == "Folders" && call.dispid == 0xD) << "the hierarchy table was read";
  const readback::Store store = ReadBack("named.pst");
  ASSERT_TRUE(store.ok) << store.error.toStdString();
  EXPECT_EQ(CountNamed(*store.root.Sub("Top of Personal Folders"), "Inbox"), 1);
  for (const QString name : {"A", "B", "C", "D"}) EXPECT_EQ(CountNamed(*Find(store, {"Inbox"}), name), 1) << name.toStdString();
  EXPECT_EQ(Find(store, {"Inbox"})->subfolders.size(), 4u);
}

TEST_F(PstTargetSessionTest, CopiedItemsReadBackWhole) {
  Open("copy.pst");
  QString error;
  ASSERT_TRUE(m_session.GetOrCreateTargetFolder(Path({"Inbox"}), QString(), error));
  ASSERT_TRUE(Copy("Direct ✓", QString(), error)) << error.toStdString();
  // The import path: the copy into the new item fails, the item travels through a message file.
  MapiStandInControl::Instance().InjectFault("Mail", 0x5, "MAPI_E_NO_SUPPORT");
  ASSERT_TRUE(Copy("Imported", QString(), error)) << error.toStdString();
  // The search-result export's copy into the session's own target folder.
  DispatchDriver item = SourceItem(SampleMessage("Search result"));
  error.clear();
  ASSERT_TRUE(m_session.m_engine.CopyItemToTargetFolder(item, error)) << error.toStdString();
  EXPECT_TRUE(QDir(GetTempFolder()).entryList({"*.msg", "*.eml"}).isEmpty());

  const readback::Store store = ReadBack("copy.pst");
  ASSERT_TRUE(store.ok) << store.error.toStdString();
  const readback::Folder* inbox = Find(store, {"Inbox"});
  ASSERT_TRUE(inbox);
  ASSERT_EQ(inbox->messages.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const readback::Item& m = inbox->messages[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(m.String(mapi::PR_SUBJECT), (QStringList{"Direct ✓", "Imported", "Search result"}[int(i)]));
    EXPECT_EQ(m.Int32(mapi::PR_MESSAGE_FLAGS) & 0x1, 0);  // still unread
    EXPECT_EQ(m.recipients.size(), 2u);
    ASSERT_EQ(m.attachments.size(), 2u);
    EXPECT_EQ(m.attachments[0].data, QByteArray("\x00\x01payload\xFF", 10));
    ASSERT_TRUE(m.attachments[1].embedded);
    EXPECT_EQ(m.attachments[1].embedded->String(mapi::PR_SUBJECT), "Inner message");
  }
}

// Every way an item is copied into a PST leaves its marker on the copy, the message-file ways
// the copy into a new item takes when it fails too: a later run or a read-back after a failed
// commit finds each copy by it.
TEST_F(PstTargetSessionTest, EveryCopyPathStampsTheMarker) {
  Open("markers.pst");
  QString error;
  ASSERT_TRUE(m_session.GetOrCreateTargetFolder(Path({"Inbox"}), QString(), error));
  struct Way {
    bool ownFolder;      // the search-result export's copy into the session's target folder
    bool copyRefused;    // the copy into a new item fails: the item travels through a message file
  };
  const Way ways[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  QStringList stamped;
  for (size_t i = 0; i < std::size(ways); ++i) {
    SCOPED_TRACE(i);
    const QString marker = QStringLiteral("pst:way-%1").arg(i);
    if (ways[i].copyRefused) MapiStandInControl::Instance().InjectFault("Mail", 0x5, "MAPI_E_NO_SUPPORT");
    error.clear();
    if (ways[i].ownFolder) {
      DispatchDriver item = SourceItem(SampleMessage(marker));
      EXPECT_TRUE(m_session.m_engine.CopyItemToTargetFolder(item, error, marker)) << error.toStdString();
    } else {
      EXPECT_TRUE(Copy(marker, marker, error)) << error.toStdString();
    }
    MapiStandInControl::Instance().ClearFaults();
    stamped << marker;
  }
  const auto markers = CTargetStoreEngine::ReadFolderMarkers(m_session.m_engine.m_targetFolder);
  ASSERT_TRUE(markers);
  EXPECT_EQ(markers->Size(), size_t(stamped.size()));
  for (const QString& marker : stamped) EXPECT_TRUE(markers->Contains(marker)) << marker.toStdString();
  EXPECT_FALSE(markers->Contains(QStringLiteral("pst:way-%1").arg(std::size(ways))));
}

TEST_F(PstTargetSessionTest, RetriedCopiesLandOnceAndLostOnesAreNotWritten) {
  Open("retry.pst");
  QString error;
  ASSERT_TRUE(m_session.GetOrCreateTargetFolder(Path({"Inbox"}), QString(), error));
  // As a live-store writer does: up to six attempts while the copy reports failure.
  const auto writerCopy = [&](const QString& subject, const QString& marker) {
    int attempts = 0;
    QString text;
    while (attempts < 6 && !Copy(subject, marker, text)) ++attempts;
    return attempts;
  };
  // A network failure after the item could be written: it is there, no second copy follows.
  MapiStandInControl::Instance().InjectFault("Mail", 0x38, "Mail.Sent: MAPI_E_NETWORK_ERROR (0x80040115)");
  EXPECT_EQ(writerCopy("Flaky network", "key-1"), 0);
  // A save that fails with a network error: retried until it lands, once.
  MapiStandInControl::Instance().InjectFault("Mail", 0x6, "Mail.Save: MAPI_E_NETWORK_ERROR (0x80040115)", 2);
  EXPECT_EQ(writerCopy("Save retried", "key-2"), 2);
  EXPECT_TRUE(CTargetStoreEngine::IsItemInFolder(m_session.m_engine.m_targetFolder, "key-2"));
  EXPECT_FALSE(CTargetStoreEngine::IsItemInFolder(m_session.m_engine.m_targetFolder, "key-3"));
  // A save that fails for good: not written, and the error says why.
  MapiStandInControl::Instance().InjectFault("Mail", 0x6, "Mail.Save: MAPI_E_DISK_ERROR (0x80040116)");
  error.clear();
  EXPECT_FALSE(Copy("Lost", QString(), error));
  EXPECT_TRUE(error.contains("MAPI_E_DISK_ERROR"));
  // A source that cannot be copied nor saved to a file: nothing is written.
  MapiStandInControl::Instance().InjectFault("Mail", 0x5, "MAPI_E_NO_SUPPORT");
  MapiStandInControl::Instance().InjectFault("Mail", 0x48, "MAPI_E_NO_SUPPORT", 3);
  EXPECT_FALSE(Copy("Unsaveable", QString(), error));
  MapiStandInControl::Instance().ClearFaults();

  const readback::Store store = ReadBack("retry.pst");
  ASSERT_TRUE(store.ok);
  QStringList subjects;
  for (const readback::Item& m : Find(store, {"Inbox"})->messages) subjects << m.String(mapi::PR_SUBJECT);
  EXPECT_EQ(subjects, QStringList({"Flaky network", "Save retried"}));
}

TEST_F(PstTargetSessionTest, WritersCopyConcurrentlyWithoutLossOrDuplicate) {
  Open("writers.pst");
  QString error;
  ASSERT_TRUE(m_session.GetOrCreateTargetFolder(Path({"Inbox"}), QString(), error));
  constexpr int kWriters = 8;
  constexpr int kItemsEach = 25;
  std::vector<std::thread> writers;
  std::atomic<int> failed{0};
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < kItemsEach; ++i) {
        QString text;
        if (!Copy(QStringLiteral("w%1-%2").arg(w).arg(i), QString(), text)) ++failed;
      }
    });
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(failed.load(), 0);
  const readback::Store store = ReadBack("writers.pst");
  ASSERT_TRUE(store.ok);
  QSet<QString> subjects;
  for (const readback::Item& m : Find(store, {"Inbox"})->messages) subjects.insert(m.String(mapi::PR_SUBJECT));
  EXPECT_EQ(Find(store, {"Inbox"})->messages.size(), size_t(kWriters * kItemsEach));
  EXPECT_EQ(subjects.size(), kWriters * kItemsEach);
}

TEST_F(PstTargetSessionTest, IndexFindsWhatTheFolderHolds) {
  Open("index.pst");
  QString error;
  ASSERT_TRUE(m_session.GetOrCreateTargetFolder(Path({"Inbox"}), QString(), error));
  ASSERT_TRUE(Copy("With id", QString(), error, "<one@example.org>"));
  ASSERT_TRUE(Copy("With marker", "marker-2", error));

  CTargetStoreEngine& engine = m_session.m_engine;
  AlertWindow window;
  MapiStandInControl::Instance().InjectFault("Table", 0x8, "Table.GetRows: MAPI_E_NETWORK_ERROR (0x80040115)");
  engine.IndexTargetFolder(window.GetSafeHwnd());
  ASSERT_EQ(window.alerts.size(), 2u);
  EXPECT_EQ(window.alerts[0].first, DESKTOP_ALERT_SHOW);
  EXPECT_TRUE(window.alerts[0].second.contains("network connection"));
  EXPECT_EQ(window.alerts[1].first, DESKTOP_ALERT_CLOSE);
  EXPECT_FALSE(engine.m_targetItems);
  EXPECT_TRUE(engine.CheckDuplicate("<one@example.org>", QString(), "ItemLog"));
  EXPECT_TRUE(engine.CheckDuplicate(QString(), "marker-2", "ItemLog"));
  EXPECT_FALSE(engine.CheckDuplicate("<new@example.org>", QString(), "ItemLog"));
  EXPECT_TRUE(engine.CheckDuplicate("<new@example.org>", QString(), "ItemLog"));  // recorded by the first check

  // A failure that is not a network one, stopped by the user during the retries.
  window.alerts.clear();
  window.onAlert = [&] { engine.SetRunState(CTargetStoreEngine::kStop); };
  MapiStandInControl::Instance().InjectFault("Table", 0x8, "Table.GetRows: MAPI_E_CALL_FAILED", -1);
  engine.IndexTargetFolder(window.GetSafeHwnd());
  MapiStandInControl::Instance().ClearFaults();
  ASSERT_EQ(window.alerts.size(), 2u);
  EXPECT_EQ(window.alerts[1].first, DESKTOP_ALERT_CLOSE);
  EXPECT_FALSE(engine.m_hNotifyWnd);
}

TEST_F(PstTargetSessionTest, AnIndexThatCannotReadTheFolderSaysSoAndTheFolderIsAskedInstead) {
  Open("partial-index.pst");
  QString error;
  ASSERT_TRUE(m_session.GetOrCreateTargetFolder(Path({"Inbox"}), QString(), error));
  ASSERT_TRUE(Copy("Already there", "marker-1", error, "<there@example.org>"));

  CTargetStoreEngine& engine = m_session.m_engine;
  AlertWindow window;
  MapiStandInControl::Instance().InjectFault("Table", 0x2, "Table.RowCount: MAPI_E_CALL_FAILED");
  QString failure;
  EXPECT_FALSE(engine.IndexTargetFolder(window.GetSafeHwnd(), &failure));
  MapiStandInControl::Instance().ClearFaults();
  EXPECT_TRUE(failure.contains("MAPI_E_CALL_FAILED")) << failure.toStdString();

  // The register never saw the folder's rows: the folder itself answers for what it holds.
  engine.GetTargetItems();
  EXPECT_TRUE(engine.CheckDuplicate("<there@example.org>", QString(), "ItemLog"));
  EXPECT_TRUE(engine.CheckDuplicate(QString(), "marker-1", "ItemLog"));
  EXPECT_FALSE(engine.CheckDuplicate("<new@example.org>", QString(), "ItemLog"));

  // A complete index reports success and no longer asks the folder.
  failure.clear();
  EXPECT_TRUE(engine.IndexTargetFolder(window.GetSafeHwnd(), &failure));
  EXPECT_TRUE(failure.isEmpty());
  EXPECT_TRUE(engine.CheckDuplicate("<there@example.org>", QString(), "ItemLog"));
}

}  // namespace
