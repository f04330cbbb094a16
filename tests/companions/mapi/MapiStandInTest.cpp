// The MAPI stand-in's object model called by dispatch identifier as the program calls it:
// sessions, profiles, PST stores, folders, items, recipients, tables and queries.

#include "companions/mapi/objects/EntryIds.h"
#include "companions/mapi/objects/MapiError.h"
#include "companions/mapi/objects/MapiSession.h"
#include "companions/mapi/objects/MapiStandInControl.h"
#include "companions/mapi/formats/MsgFileWriter.h"
#include "companions/mapi/logon/ProfileRegistry.h"
#include "companions/mapi/stores/PstStore.h"
#include "companions/mapi/objects/RdoMail.h"
#include "companions/mapi/objects/RdoStores.h"
#include "platform/Settings.h"
#include "platform/automation/DispatchDriver.h"
#include "platform/automation/Recordset.h"
#include "tests/companions/mapi/EngineReadBack.h"
#include "tests/companions/pstformat/PstReadBack.h"
#include "tests/support/TestSupport.h"
#include "tests/support/FileModes.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>

using namespace mapi;
using pelinor::test::RunTool;

namespace {

// Shorthands for the three dispatch call kinds. Each InvokeHelper and InvokeObject call below
// passes one of them to choose between reading a property, writing it or calling a method.
constexpr unsigned short GET = DISPATCH_PROPERTYGET;
constexpr unsigned short PUT = DISPATCH_PROPERTYPUT;
constexpr unsigned short CALL = DISPATCH_METHOD;
// The property set GUID that every GetIDsFromNames call and every "mapi/string/..." query column
// uses. The named marker is resolved against this one set, so a query must name the same GUID to
// find it.
const QString kCommonSet = QStringLiteral("{00062008-0000-0000-C000-000000000046}");

// The text of the failure a call raises, or "" when it raises none.
QString FailureOf(const std::function<void()>& call) {
  // Only AutomationException is caught, so its message becomes the result. Any other exception
  // escapes and fails the test, and a call that returns normally gives the empty string.
  try {
    call();
  } catch (const AutomationException& e) {
    return e.GetErrorMessage();
  }
  return QString();
}

DispatchDriver NewSession() {
  RegisterMapiClasses();
  DispatchDriver session;
  EXPECT_TRUE(session.CreateDispatch(QStringLiteral("Redemption.RDOSession")));
  return session;
}

// Builds the source message that each copy test starts from. It has two recipients (the first To,
// the second CC), one attachment held by value and one embedded message.
MapiMessage SourceMessage(const QString& subject, const QString& messageId) {
  MapiMessage m;
  m.props.Set(PR_MESSAGE_CLASS, MapiValue::Text(QStringLiteral("IPM.Note")));
  m.props.Set(PR_SUBJECT, MapiValue::Text(subject));
  m.props.Set(PR_BODY, MapiValue::Text(QStringLiteral("Body of ") + subject));
  m.props.Set(PR_INTERNET_MESSAGE_ID, MapiValue::Text(messageId));
  // A fixed submit time, so each copy carries the same time value for the VT_DATE column checks
  // further down.
  m.props.Set(PR_CLIENT_SUBMIT_TIME, MapiValue::Int64(133537176000000000LL, PT_SYSTIME));
  m.props.Set(PR_MESSAGE_FLAGS, MapiValue::Long(1));
  // A binary entry id on the source. The PST read-back later checks that the copy does not carry
  // these exact bytes.
  m.props.Set(0x0FFF, MapiValue::Binary("source entry id"));
  for (int i = 0; i < 2; ++i) {
    MapiRecipient r;
    r.props.Set(PR_DISPLAY_NAME, MapiValue::Text(QStringLiteral("Empfänger %1").arg(i)));
    r.props.Set(PR_ADDRTYPE, MapiValue::Text(QStringLiteral("SMTP")));
    r.props.Set(PR_EMAIL_ADDRESS, MapiValue::Text(QStringLiteral("r%1@example.org").arg(i)));
    r.props.Set(PR_RECIPIENT_TYPE, MapiValue::Long(i == 0 ? MAPI_TO : MAPI_CC));
    m.recipients.push_back(r);
  }
  MapiAttachment file;
  file.props.Set(PR_ATTACH_METHOD, MapiValue::Long(ATTACH_BY_VALUE));
  file.props.Set(PR_ATTACH_LONG_FILENAME, MapiValue::Text(QStringLiteral("data ä.bin")));
  // The length is given explicitly because the literal holds a NUL byte, which would otherwise end
  // the byte array after two bytes. The same ten bytes are compared after every read-back.
  file.props.Set(PR_ATTACH_DATA, MapiValue::Binary(QByteArray("\x00\x01payload\xFF", 10)));
  m.attachments.push_back(file);
  MapiAttachment embedded;
  embedded.props.Set(PR_ATTACH_METHOD, MapiValue::Long(ATTACH_EMBEDDED_MSG));
  embedded.props.Set(PR_DISPLAY_NAME, MapiValue::Text(QStringLiteral("Inner")));
  embedded.embedded = std::make_shared<MapiMessage>();
  embedded.embedded->props.Set(PR_MESSAGE_CLASS, MapiValue::Text(QStringLiteral("IPM.Note")));
  embedded.embedded->props.Set(PR_SUBJECT, MapiValue::Text(QStringLiteral("Inner message")));
  embedded.embedded->props.Set(PR_BODY, MapiValue::Text(QStringLiteral("Inner body")));
  m.attachments.push_back(embedded);
  return m;
}

// A source item as the mail library makes it.
DispatchDriver SourceItem(const QString& subject, const QString& messageId, const QString& storeFolder) {
  // A single library session is made on the first call and reused by every later call and every
  // test in the process.
  static MapiSession* library = [] {
    auto* s = new MapiSession;
    return s;
  }();
  // Open runs on every call with a path under the caller's temporary folder, so each test's source
  // items are made against a store file inside that test's own directory.
  library->Open(storeFolder + QStringLiteral("/temp.store"), nullptr);
  // The returned driver wraps the mail object that CreateMail makes from a fresh SourceMessage.
  // Callers use it only as the source of a CopyTo.
  return DispatchDriver(library->CreateMail(SourceMessage(subject, messageId), nullptr));
}

class MapiStandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    // Removing the registry file gives each test a start with no profiles. The profile tests count
    // on this, for example when they expect zero profiles before any Add.
    QFile::remove(ProfileRegistry::FilePath());
    MapiStandInControl::Instance().ClearFaults();
    // The call log is emptied so the password test inspects only the calls made by that test.
    MapiStandInControl::Instance().ClearCalls();
  }
  // Closes every open PST writer after each test, even one that failed part way, so the next test
  // never meets a writer left open from an earlier one.
  void TearDown() override { PstStore::CloseAll(); }
  QString PathOf(const QString& name) const { return m_dir.filePath(name); }

  // Each test gets its own temporary directory, which is removed when the fixture is destroyed.
  // PathOf builds every file path inside it.
  QTemporaryDir m_dir;
};

// ---- platform values and the failure text ----------------------------------------------------

TEST(MapiPlatformValues, ArraysShortsAndFailureTexts) {
  const Variant row = Variant::Array({Variant(1), Variant(QStringLiteral("x")), Variant::Array({Variant(2)})});
  // The copy must keep the nested array intact, and the third element is itself an array that
  // still holds 2.
  const Variant copy = row;
  EXPECT_EQ(copy.vt(), VT_VARIANT_ARRAY);
  ASSERT_EQ(copy.ToArray().size(), 3u);
  EXPECT_EQ(copy.ToArray()[2].ToArray()[0].ToInt(), 2);
  // A scalar read as an array yields an empty list rather than a failure.
  EXPECT_TRUE(Variant(5).ToArray().empty());
  // Short keeps the VT_I2 type and the sign, so -3 reads back as -3.
  const Variant index = Variant::Short(-3);
  EXPECT_EQ(index.vt(), VT_I2);
  EXPECT_EQ(index.ToInt(), -3);

  // The failure text is object, method, code name, hex value, then the detail. Here each of the
  // two characters of CR LF in "lost\r\nlink" becomes a space, which gives "lost  link" with two
  // spaces.
  EXPECT_EQ(MapiErrorText("Items", "Save", MapiCode::NetworkError, QStringLiteral("lost\r\nlink")),
            QStringLiteral("Items.Save: MAPI_E_NETWORK_ERROR (0x80040115): lost  link"));
  // With no detail given, the text ends right after the closing parenthesis, with no colon.
  EXPECT_EQ(MapiErrorText("Store", "Flush", MapiCode::StoreFull), QStringLiteral("Store.Flush: MAPI_E_STORE_FULL (0x8004060C)"));
}

// ---- session without a logon -------------------------------------------------------------------

TEST_F(MapiStandInTest, SessionAnswersWithoutLogon) {
  // Each call below works before any logon; only the user-related property and a logon to an
  // unknown profile are expected to fail.
  DispatchDriver session = NewSession();
  EXPECT_FALSE(session.GetProperty(RdoSession::kLoggedOn).ToBool());
  EXPECT_EQ(session.InvokeObject(RdoSession::kStores, GET).GetProperty(0x2).ToInt(), 0);
  const QString version = session.GetProperty(RdoSession::kOutlookVersion).ToString();
  EXPECT_GT(version.indexOf(QLatin1Char('.')), 0);
  // The version text must contain a dot, and the number before the first dot must be above 10;
  // only those two facts are checked.
  EXPECT_GT(version.section(QLatin1Char('.'), 0, 0).toInt(), 10);
  EXPECT_TRUE(session.InvokeObject(RdoSession::kAddressBook, GET));
  EXPECT_TRUE(session.InvokeObject(RdoSession::kProfiles, GET));
  EXPECT_EQ(session.GetProperty(RdoSession::kExchangeServerName).ToString(), QString());
  // Logoff without a logon raises nothing.
  EXPECT_NO_THROW(session.InvokeHelper(RdoSession::kLogoff, CALL));
  // Each of the four options takes false without raising.
  for (DISPID option : {RdoSession::kOption1, RdoSession::kOption2, RdoSession::kOption3, RdoSession::kOption4})
    EXPECT_NO_THROW(session.SetProperty(option, Variant(false)));
  EXPECT_NO_THROW(session.SetProperty(RdoSession::kParentWindow, Variant(0x7FFF0001)));
  EXPECT_TRUE(FailureOf([&] { session.GetProperty(RdoSession::kCurrentUser); })
                  .startsWith(QStringLiteral("Session.CurrentUser: MAPI_E_NOT_INITIALIZED (0x80040605)")));
  // The logon names a profile that SetUp's registry removal guarantees does not exist.
  EXPECT_TRUE(FailureOf([&] { session.InvokeHelper(RdoSession::kLogon, CALL, {Variant("nobody"), Variant(""), Variant(1), Variant(1), Variant(0), Variant(1)}); })
                  .contains(QStringLiteral("MAPI_E_LOGON_FAILED (0x80040111)")));
  // A dispatch id the session does not know yields exactly the standard member-not-found status
  // text, not a MAPI error text.
  EXPECT_EQ(FailureOf([&] { session.InvokeHelper(0x7777, CALL); }), StatusCodeText(DISP_E_MEMBERNOTFOUND));
}

// ---- the PST export: create, add again, folders, copies with marker, tables, queries -------------

TEST_F(MapiStandInTest, PstExportRoundTripsThroughLibpffPffexportAndReadpst) {
  const QString file = PathOf(QStringLiteral("Export ✓.pst"));
  // CreatePstFile: a session of its own makes the file and removes it again.
  {
    // A separate session makes the file. The block checks that creating, flushing twice and
    // removing twice neither logs that session on nor leaves the store in its list.
    DispatchDriver maker = NewSession();
    DispatchDriver store = maker.InvokeObject(RdoSession::kCreatePstStore, CALL,
                                              {Variant(file), Variant(2), Variant(QStringLiteral("Recovered ✓")), Variant(""), Variant(0)});
    ASSERT_TRUE(store);
    EXPECT_FALSE(maker.GetProperty(RdoSession::kLoggedOn).ToBool());
    store.InvokeHelper(RdoStore::kFlush, CALL);
    store.InvokeHelper(RdoStore::kFlush, CALL);
    store.InvokeHelper(RdoStore::kRemove, CALL);
    store.InvokeHelper(RdoStore::kRemove, CALL);  // idempotent
    EXPECT_EQ(maker.InvokeObject(RdoSession::kStores, GET).GetProperty(0x2).ToInt(), 0);
  }
  // Remove only detaches the store from the session; the file stays on disk for the second session
  // to open.
  ASSERT_TRUE(QFile::exists(file));

  DispatchDriver session = NewSession();
  DispatchDriver stores = session.InvokeObject(RdoSession::kStores, GET);
  // The file exists already, so the display name passed here is not used and the store keeps the
  // name it was created with, as the next line checks.
  DispatchDriver store = stores.InvokeObject(0x5, CALL, {Variant(file), Variant(2), Variant(QStringLiteral("ignored"))});
  EXPECT_EQ(store.GetProperty(RdoStore::kName).ToString(), QStringLiteral("Recovered ✓"));
  EXPECT_EQ(store.GetProperty(RdoStore::kStoreKind).ToInt(), 2);
  EXPECT_EQ(stores.GetProperty(0x2).ToInt(), 1);
  // Lookup by name ignores surrounding spaces and letter case: "  recovered ✓ " finds the store
  // named "Recovered ✓", and the entry ids match.
  EXPECT_EQ(stores.InvokeObject(0x0, GET, {Variant(QStringLiteral("  recovered ✓ "))}).GetProperty(RdoStore::kEntryID).ToString(),
            store.GetProperty(RdoStore::kEntryID).ToString());
  // An unknown dispatch id on a store also gives the member-not-found status text.
  EXPECT_EQ(FailureOf([&] { store.GetProperty(0x6005000c); }), StatusCodeText(DISP_E_MEMBERNOTFOUND));
  // A new store has Outlook's standard folders, the Inbox among them.
  EXPECT_EQ(store.InvokeObject(RdoStore::kGetDefaultFolder, CALL, {Variant(6)}).GetProperty(0x0).ToString(),
            QStringLiteral("Inbox"));

  DispatchDriver root = store.InvokeObject(RdoStore::kRootFolder, GET);
  // The root folder has no parent, so asking for its parent raises NOT_FOUND.
  EXPECT_TRUE(FailureOf([&] { root.GetProperty(0xb); }).startsWith("Folder.Parent: MAPI_E_NOT_FOUND"));
  DispatchDriver top = store.InvokeObject(RdoStore::kIPMRootFolder, GET);
  EXPECT_EQ(top.GetProperty(0x0).ToString(), QStringLiteral("Top of Personal Folders"));
  // The IPM root's store property leads back to the same store, as the matching entry ids show.
  EXPECT_EQ(top.InvokeObject(0xe, GET).GetProperty(RdoStore::kEntryID).ToString(), store.GetProperty(RdoStore::kEntryID).ToString());

  // Folder walk: add, collision, a name holding "/" stays one level, the hierarchy table.
  DispatchDriver folders = top.InvokeObject(0x12, GET);
  // 0x4 on a folder collection adds a folder from a name and a folder class.
  DispatchDriver inbox = folders.InvokeObject(0x4, CALL, {Variant(QStringLiteral("Posteingang ü")), Variant(QStringLiteral("IPF.Note"))});
  inbox.InvokeHelper(0x6, CALL);
  // The collision check ignores case, including the umlaut: "POSTEINGANG Ü" collides with
  // "Posteingang ü".
  EXPECT_TRUE(FailureOf([&] { folders.InvokeHelper(0x4, CALL, {Variant(QStringLiteral("POSTEINGANG Ü")), Variant("IPF.Note")}); })
                  .startsWith("Folders.Add: MAPI_E_COLLISION (0x80040604)"));
  // The slash is kept inside the name and does not make a nested path, as the read-backs later
  // confirm with a sub-folder named "a/b".
  DispatchDriver slash = inbox.InvokeObject(0x12, GET).InvokeObject(0x4, CALL, {Variant(QStringLiteral("a/b")), Variant("IPF.Note")});
  EXPECT_EQ(slash.GetProperty(0x0).ToString(), QStringLiteral("a/b"));
  const int standardFolders = 12;  // Deleted Items, Inbox, Outbox, Sent Items, Calendar, ...
  // The count covers only the direct children of the IPM root, so "a/b" under the new folder is
  // not among them.
  EXPECT_EQ(folders.GetProperty(0x1).ToInt(), standardFolders + 1);
  DispatchDriver table = folders.InvokeObject(0xd, GET);
  // Seven columns are set. The row checks below read column 1 as the entry id bytes, 2 as the
  // name, 3 as the class and 4 and 6 as booleans.
  table.SetProperty(0x3, Variant::Array({Variant(0x66700102), Variant(0x0FFF0102), Variant(0x3001001F), Variant(0x3613001E),
                                          Variant(0x360A000B), Variant(0x36020003), Variant(0x10F4000B)}));
  EXPECT_EQ(table.GetProperty(0x2).ToInt(), standardFolders + 1);
  // 0x4 is called on the table before the read. The read then returns every row: 12 standard
  // folders plus the new one, which comes last at index 12.
  table.InvokeHelper(0x4, CALL);
  // A count well above the row total returns all 13 rows at once.
  const Variant rows = table.InvokeHelper(0x8, CALL, {Variant(3486)});
  ASSERT_EQ(rows.ToArray().size(), size_t(standardFolders + 1));
  const VariantList& inboxRow = rows.ToArray()[standardFolders].ToArray();
  EXPECT_EQ(inboxRow[2].ToString(), QStringLiteral("Posteingang ü"));
  EXPECT_EQ(inboxRow[3].ToString(), QStringLiteral("IPF.Note"));
  EXPECT_TRUE(inboxRow[4].ToBool());
  EXPECT_FALSE(inboxRow[6].ToBool());
  // The first read has consumed every row, so a further read of 10 returns none.
  EXPECT_EQ(table.InvokeHelper(0x8, CALL, {Variant(10)}).ToArray().size(), 0u);
  const QString folderHex = QString::fromLatin1(inboxRow[1].ToBytes().toHex());  // lower case, as the program writes it
  // The folder id is passed as lower-case hex and still opens the same folder.
  DispatchDriver reopened = store.InvokeObject(RdoStore::kGetFolderFromID, CALL, {Variant(folderHex), Variant(16)});
  EXPECT_EQ(reopened.GetProperty(0x0).ToString(), QStringLiteral("Posteingang ü"));
  // "zz" is not hex, so the id is refused as invalid rather than reported as not found.
  EXPECT_TRUE(FailureOf([&] { store.InvokeHelper(RdoStore::kGetFolderFromID, CALL, {Variant("zz"), Variant(16)}); })
                  .contains("MAPI_E_INVALID_ENTRYID"));

  // Copies: a marker named property, sent and unread states, recipients, attachments, embedded.
  DispatchDriver items = inbox.InvokeObject(0x11, GET);
  for (int i = 0; i < 3; ++i) {
    DispatchDriver source = SourceItem(QStringLiteral("Subject %1 ✓").arg(i), QStringLiteral("<id%1@example.org>").arg(i), m_dir.path());
    // The new item's class is given in upper case. After the copy the read-back finds "IPM.Note",
    // which is the source's class.
    DispatchDriver target = items.InvokeObject(0x4, CALL, {Variant(QStringLiteral("IPM.NOTE"))});
    source.InvokeHelper(RdoMail::kCopyTo, CALL, {Variant(target.m_lpDispatch)});
    // The named id must be non-zero with its low 16 bits clear, so a type can be joined on with |,
    // as the Fields calls below do.
    const int named = target.InvokeHelper(RdoMail::kGetIDsFromNames, CALL, {Variant(kCommonSet), Variant(QStringLiteral("TarvoxID"))}).ToInt();
    ASSERT_NE(named, 0);
    EXPECT_EQ(named & 0xFFFF, 0);
    // A second, new item in the same folder resolves the same name to the same id, so the id
    // depends on the store and not on the item. That item is never saved and does not add to the
    // count.
    EXPECT_EQ(named, items.InvokeObject(0x4, CALL, {Variant("")}).InvokeHelper(RdoMail::kGetIDsFromNames, CALL,
                                                                              {Variant(kCommonSet), Variant("TarvoxID")}).ToInt());
    target.InvokeHelper(RdoMail::kFields, PUT, {Variant(named | 0x001F), Variant(QStringLiteral("marker '%1'").arg(i))});
    EXPECT_EQ(target.InvokeHelper(RdoMail::kFields, GET, {Variant(named | 0x001F)}).ToString(), QStringLiteral("marker '%1'").arg(i));
    // Sent is set on every copy and UnRead only on copy 1. The read-backs show this as flag value
    // 1 for copies 0 and 2 and 0 for copy 1, under the mask 0x9.
    target.SetProperty(RdoMail::kSent, Variant(true));
    target.SetProperty(RdoMail::kUnRead, Variant(i == 1));
    DispatchDriver recipients = target.InvokeObject(RdoMail::kRecipients, GET);
    ASSERT_EQ(recipients.GetProperty(0x50).ToInt(), 2);
    // Recipient indexes start at 1: with two recipients, index 1 returns "Empfänger 0" and index 3
    // raises NOT_FOUND.
    DispatchDriver first = recipients.InvokeObject(0x0, GET, {Variant(1)});
    // The value written here by tag is what the program's reader later finds as PR_SMTP_ADDRESS on
    // recipient 0.
    first.InvokeHelper(0x1, PUT, {Variant(0x39FE001E), Variant(QStringLiteral("smtp0@example.org"))});
    EXPECT_EQ(first.GetProperty(0x6002001B).ToString(), QStringLiteral("smtp0@example.org"));
    EXPECT_EQ(first.GetProperty(0x7).ToString(), QStringLiteral("Empfänger 0"));
    EXPECT_TRUE(FailureOf([&] { recipients.InvokeObject(0x0, GET, {Variant(3)}); }).contains("MAPI_E_NOT_FOUND"));
    target.InvokeHelper(RdoMail::kSave, CALL);
    // An item that is already saved refuses a second Save with NO_SUPPORT.
    EXPECT_TRUE(FailureOf([&] { target.InvokeHelper(RdoMail::kSave, CALL); }).startsWith("Mail.Save: MAPI_E_NO_SUPPORT"));
  }
  // A copy straight into the folder, and an item discarded before its save.
  SourceItem(QStringLiteral("Direct"), QStringLiteral("<direct@example.org>"), m_dir.path())
      .InvokeHelper(RdoMail::kCopyTo, CALL, {Variant(inbox.m_lpDispatch)});
  DispatchDriver dropped = items.InvokeObject(0x4, CALL, {Variant("IPM.Post")});
  // An item deleted before any Save never counts: the total is the three saved copies plus the
  // direct copy.
  dropped.InvokeHelper(RdoMail::kDelete, CALL, {Variant(2)});
  EXPECT_EQ(items.GetProperty(0x1).ToInt(), 4);

  // The index reads the contents table in blocks; the duplicate queries find exact values only.
  const int marker = items.InvokeObject(0x4, CALL, {Variant("")}).InvokeHelper(RdoMail::kGetIDsFromNames, CALL,
                                                                          {Variant(kCommonSet), Variant("TarvoxID")}).ToInt();
  DispatchDriver contents = items.InvokeObject(0xd, GET);
  // Three columns: the message id, the marker as 0x001E text, though it was written as 0x001F, and
  // a time column that comes back as VT_DATE.
  contents.SetProperty(0x3, Variant::Array({Variant(0x1035001F), Variant(marker | 0x001E), Variant(0x00390040)}));
  EXPECT_EQ(contents.GetProperty(0x2).ToInt(), 4);
  // After this positioning call with 1, the next read starts at the second row. The block of 2
  // then holds copies 1 and 2, and the final read of 5285 gets only the direct copy, so 1 + 2 + 1
  // = 4 rows.
  contents.InvokeHelper(0x6, CALL, {Variant(1)});
  const Variant block = contents.InvokeHelper(0x8, CALL, {Variant(2)});
  ASSERT_EQ(block.ToArray().size(), 2u);
  EXPECT_EQ(block.ToArray()[0].ToArray()[0].ToString(), QStringLiteral("<id1@example.org>"));
  EXPECT_EQ(block.ToArray()[0].ToArray()[1].ToString(), QStringLiteral("marker '1'"));
  EXPECT_EQ(block.ToArray()[0].ToArray()[2].vt(), VT_DATE);
  // The second row of the block is copy 2, whose marker is set, so the value there is not empty.
  EXPECT_TRUE(block.ToArray()[1].ToArray()[1].IsEmpty() == false);
  EXPECT_EQ(contents.InvokeHelper(0x8, CALL, {Variant(5285)}).ToArray().size(), 1u);

  struct QueryCase {
    QString sql;
    // The expected record count for that query: 1 when a match exists, since each query asks for
    // TOP 1.
    long count;
  } queries[] = {
      {QStringLiteral("SELECT TOP 1 \"DAV:id\" from Folder where \"http://schemas.microsoft.com/mapi/proptag/0x1035001F\" = '<id2@example.org>'"), 1},
      {QStringLiteral("select top 1 \"DAV:id\" FROM Folder WHERE \"http://schemas.microsoft.com/mapi/proptag/0x1035001f\"='<ID2@example.org>'"), 0},
      {QStringLiteral("SELECT TOP 1 \"DAV:id\" from Folder where \"http://schemas.microsoft.com/mapi/string/{00062008-0000-0000-C000-000000000046}/TarvoxID\" = 'marker ''0'''"), 1},
      {QStringLiteral("SELECT TOP 1 \"DAV:id\" from Folder where \"http://schemas.microsoft.com/mapi/string/{00062008-0000-0000-C000-000000000046}/TarvoxID\" = 'marker'"), 0},
  };
  for (const QueryCase& q : queries) {
    SCOPED_TRACE(qPrintable(q.sql));
    // 0x6002000e on the table runs the query text and returns an object that QueryRecordset turns
    // into a Recordset.
    DispatchDriver answer = contents.InvokeObject(0x6002000e, CALL, {Variant(q.sql)});
    Recordset* recordset = QueryRecordset(answer.m_lpDispatch);
    ASSERT_TRUE(recordset);
    // Matching is exact. The upper-case "<ID2@..." finds nothing, and '' inside a quoted value
    // stands for one quote, so 'marker ''0''' matches "marker '0'", while 'marker' alone matches
    // nothing.
    EXPECT_EQ(recordset->RecordCount(), q.count);
    if (q.count) {
      // A found record's first field, the requested "DAV:id", must hold a non-empty value.
      EXPECT_FALSE(recordset->FieldValue(Variant::Short(0)).ToString().isEmpty());
    }
    recordset->Close();
  }
  // A query that asks for every column is refused with TOO_COMPLEX.
  EXPECT_TRUE(FailureOf([&] { contents.InvokeHelper(0x6002000e, CALL, {Variant("SELECT * from Folder")}); })
                  .startsWith("Table.ExecSQL: MAPI_E_TOO_COMPLEX (0x80040117)"));

  // Flush, remove, logoff, release and CloseAll all come before the readers open the file, so it
  // is closed and complete when libpff reads it.
  store.InvokeHelper(RdoStore::kFlush, CALL);
  store.InvokeHelper(RdoStore::kRemove, CALL);
  session.InvokeHelper(RdoSession::kLogoff, CALL);
  stores.ReleaseDispatch();
  store.ReleaseDispatch();
  PstStore::CloseAll();

  // libpff (the engine's reader) sees every folder, property, recipient and attachment.
  const pelinor::pst::readback::Store read = pelinor::pst::readback::Read(file);
  ASSERT_TRUE(read.ok) << qPrintable(read.error);
  EXPECT_FALSE(read.corrupted);
  const auto* readTop = read.root.Sub(QStringLiteral("Top of Personal Folders"));
  ASSERT_TRUE(readTop);
  const auto* readInbox = readTop->Sub(QStringLiteral("Posteingang ü"));
  ASSERT_TRUE(readInbox);
  EXPECT_TRUE(readInbox->Sub(QStringLiteral("a/b")));
  ASSERT_EQ(readInbox->messages.size(), 4u);
  // Messages come back in saving order, so index 1 is the copy saved with i == 1, the one left
  // unread.
  const auto& copy = readInbox->messages[1];
  EXPECT_EQ(copy.String(PR_SUBJECT), QStringLiteral("Subject 1 ✓"));
  EXPECT_EQ(copy.String(PR_MESSAGE_CLASS), QStringLiteral("IPM.Note"));  // the copy carries the source's class
  EXPECT_EQ(copy.Int32(PR_MESSAGE_FLAGS) & 0x9, 0);  // unread and sent
  EXPECT_EQ(readInbox->messages[0].Int32(PR_MESSAGE_FLAGS) & 0x9, 1);
  // The copy must not carry the source's binary entry id under 0x0FFF.
  EXPECT_FALSE(copy.props.count(0x0FFF) && copy.props.at(0x0FFF) == QByteArray("source entry id"));
  EXPECT_EQ(copy.recipients.size(), 2u);
  ASSERT_EQ(copy.attachments.size(), 2u);
  EXPECT_EQ(copy.attachments[0].data, QByteArray("\x00\x01payload\xFF", 10));
  ASSERT_TRUE(copy.attachments[1].embedded);
  EXPECT_EQ(copy.attachments[1].embedded->String(PR_SUBJECT), QStringLiteral("Inner message"));
  bool markerFound = false;
  // Named properties are matched by a name containing the marker name, and the value is decoded
  // from UTF-16 before the comparison.
  for (const auto& [name, value] : copy.named)
    if (name.contains(QStringLiteral("TarvoxID")))
      markerFound = pelinor::pst::readback::Utf16ToString(value) == QStringLiteral("marker '1'");
  EXPECT_TRUE(markerFound);

  // The program's own reader sees the same folders, copies, marker, recipients, attachments and
  // embedded message.
  {
    using namespace pelinor::test;
    pstformat::MessageStore engine;
    QString reason, detail;
    ASSERT_TRUE(engine.Open(file, &reason, &detail)) << qPrintable(reason + detail);
    const QStringList inboxPath{QStringLiteral("Top of Personal Folders"), QStringLiteral("Posteingang ü")};
    // Follows the path down from the engine's root and returns 0 when a step is missing, which is
    // why the result is compared with 0.
    const std::uint32_t engineInbox = EngineFolder(engine, kEngineRootFolder, inboxPath);
    ASSERT_NE(engineInbox, 0u);
    EXPECT_NE(EngineFolder(engine, engineInbox, {QStringLiteral("a/b")}), 0u);
    const std::vector<std::uint32_t> ids = engine.FolderMessages(engineInbox);
    ASSERT_EQ(ids.size(), 4u);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const pstformat::Message copy = engine.OpenMessage(ids[static_cast<std::size_t>(i)]);
      ASSERT_TRUE(copy.IsValid());
      EXPECT_EQ(pstformat::PropertyString(copy.Find(PR_SUBJECT)), QStringLiteral("Subject %1 ✓").arg(i));
      EXPECT_EQ(pstformat::PropertyString(copy.Find(PR_INTERNET_MESSAGE_ID)), QStringLiteral("<id%1@example.org>").arg(i));
      // Copy 1 was left unread, so its masked flags are 0; copies 0 and 2 give 1.
      EXPECT_EQ(pstformat::PropertyUInt32(copy.Find(PR_MESSAGE_FLAGS)) & 0x9, i == 1 ? 0u : 1u);
      EXPECT_EQ(EngineMarker(engine, copy), QStringLiteral("marker '%1'").arg(i));
      const std::vector<pstformat::PropertyValues> recipients = copy.Recipients();
      ASSERT_EQ(recipients.size(), 2u);
      EXPECT_EQ(EngineRecipientText(recipients[1], PR_DISPLAY_NAME), QStringLiteral("Empfänger 1"));
      EXPECT_EQ(EngineRecipientText(recipients[0], PR_SMTP_ADDRESS), QStringLiteral("smtp0@example.org"));
      ASSERT_EQ(copy.AttachmentCount(), 2);
      EXPECT_EQ(EngineAttachmentData(copy, 0), QByteArray("\x00\x01payload\xFF", 10));
      // The second attachment is the embedded message, opened through the program's own reader.
      const pstformat::Message inner = copy.EmbeddedMessage(copy.AttachmentAt(1));
      ASSERT_TRUE(inner.IsValid());
      EXPECT_EQ(pstformat::PropertyString(inner.Find(PR_SUBJECT)), QStringLiteral("Inner message"));
      EXPECT_EQ(pstformat::PropertyString(inner.Find(PR_BODY)), QStringLiteral("Inner body"));
    }
    EXPECT_EQ(EngineMarker(engine, engine.OpenMessage(ids[3])), QString());  // the direct copy carries none
  }

  QString out;
  const QString exportBase = PathOf(QStringLiteral("export"));
  // pffexport must exit with 0 and print no "Unable" line for any item.
  ASSERT_EQ(RunTool(QStringLiteral("pffexport"), {QStringLiteral("-m"), QStringLiteral("items"), QStringLiteral("-t"), exportBase, file}, &out), 0)
      << qPrintable(out);
  EXPECT_FALSE(out.contains(QStringLiteral("Unable"), Qt::CaseInsensitive)) << qPrintable(out);
  const QString rpOut = PathOf(QStringLiteral("readpst"));
  QDir().mkpath(rpOut);
  // readpst writes its output into the folder made just above.
  ASSERT_EQ(RunTool(QStringLiteral("readpst"), {QStringLiteral("-j"), QStringLiteral("0"), QStringLiteral("-o"), rpOut, QStringLiteral("-D"), file}, &out), 0)
      << qPrintable(out);
  // readpst counts the sub-folder "a/b" among the items.
  EXPECT_TRUE(out.contains(QStringLiteral("\"Posteingang ü\" - 5 items done, 0 items skipped"))) << qPrintable(out);
  EXPECT_TRUE(out.contains(QStringLiteral("Processing Folder \"a/b\""))) << qPrintable(out);

}

TEST_F(MapiStandInTest, MessagesAlreadyInAPstFileJoinItsContentsTables) {
  const QString file = PathOf(QStringLiteral("earlier.pst"));
  // Copies one source item into a new item in the folder, sets the marker for index i and saves
  // it. The subject, message id and marker all carry the same i, so later checks can match the
  // three up.
  const auto copyInto = [&](DispatchDriver& folder, int i) {
    DispatchDriver source = SourceItem(QStringLiteral("Subject %1").arg(i), QStringLiteral("<id%1@example.org>").arg(i), m_dir.path());
    DispatchDriver target = folder.InvokeObject(0x11, GET).InvokeObject(0x4, CALL, {Variant(QStringLiteral("IPM.NOTE"))});
    source.InvokeHelper(RdoMail::kCopyTo, CALL, {Variant(target.m_lpDispatch)});
    const int named = target.InvokeHelper(RdoMail::kGetIDsFromNames, CALL, {Variant(kCommonSet), Variant("TarvoxID")}).ToInt();
    target.InvokeHelper(RdoMail::kFields, PUT, {Variant(named | 0x001F), Variant(QStringLiteral("marker '%1'").arg(i))});
    target.InvokeHelper(RdoMail::kSave, CALL);
  };
  // Searches the IPM root's folders by one-based index for "Target" and adds the folder only if it
  // is missing. The second session therefore finds the folder that the first one left in the file.
  const auto openTarget = [&](DispatchDriver& session) {
    DispatchDriver store = session.InvokeObject(RdoSession::kStores, GET).InvokeObject(0x5, CALL, {Variant(file), Variant(2), Variant("Earlier")});
    DispatchDriver folders = store.InvokeObject(RdoStore::kIPMRootFolder, GET).InvokeObject(0x12, GET);
    for (int i = 1; i <= folders.GetProperty(0x1).ToInt(); ++i) {
      DispatchDriver folder = folders.InvokeObject(0x9, CALL, {Variant(i)});
      if (folder.GetProperty(0x0).ToString() == QStringLiteral("Target")) return folder;
    }
    // Reached only on the first run, when the file does not hold "Target" yet.
    return folders.InvokeObject(0x4, CALL, {Variant(QStringLiteral("Target")), Variant("IPF.Note")});
  };
  {
    DispatchDriver session = NewSession();
    DispatchDriver target = openTarget(session);
    for (int i = 0; i < 3; ++i) copyInto(target, i);
    session.InvokeHelper(RdoSession::kLogoff, CALL);
  }
  // Closing every writer makes the second session read the file from disk instead of reusing a
  // writer that is still open.
  PstStore::CloseAll();  // as a later run finds the file

  {
    DispatchDriver session = NewSession();
    DispatchDriver target = openTarget(session);
    DispatchDriver items = target.InvokeObject(0x11, GET);
    // The three messages saved by the earlier session count, though this session saved none of
    // them.
    EXPECT_EQ(items.GetProperty(0x1).ToInt(), 3);
    const int marker = items.InvokeObject(0x4, CALL, {Variant("")}).InvokeHelper(RdoMail::kGetIDsFromNames, CALL,
                                                                            {Variant(kCommonSet), Variant("TarvoxID")}).ToInt();
    DispatchDriver contents = items.InvokeObject(0xd, GET);
    // The marker is read with the same 0x001F type it was written with.
    contents.SetProperty(0x3, Variant::Array({Variant(0x1035001F), Variant(marker | 0x001F), Variant(0x00390040)}));
    // 5285 exceeds the row count, so all three rows arrive, in saving order, which puts copy 2 at
    // index 2.
    const VariantList rows = contents.InvokeHelper(0x8, CALL, {Variant(5285)}).ToArray();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].ToArray()[0].ToString(), QStringLiteral("<id2@example.org>"));
    EXPECT_EQ(rows[2].ToArray()[1].ToString(), QStringLiteral("marker '2'"));
    EXPECT_EQ(rows[2].ToArray()[2].vt(), VT_DATE);
    const struct {
      QString column;
      QString value;
      long count;
    } queries[] = {{QStringLiteral("proptag/0x1035001F"), QStringLiteral("<id1@example.org>"), 1},
                   {QStringLiteral("string/{00062008-0000-0000-C000-000000000046}/TarvoxID"), QStringLiteral("marker ''0''"), 1},
                   {QStringLiteral("string/{00062008-0000-0000-C000-000000000046}/TarvoxID"), QStringLiteral("marker"), 0}};
    for (const auto& q : queries) {
      SCOPED_TRACE(qPrintable(q.value));
      DispatchDriver answer = contents.InvokeObject(
          0x6002000e, CALL,
          {Variant(QStringLiteral("SELECT TOP 1 \"DAV:id\" from Folder where \"http://schemas.microsoft.com/mapi/%1\" = '%2'").arg(q.column, q.value))});
      ASSERT_TRUE(QueryRecordset(answer.m_lpDispatch));
      EXPECT_EQ(QueryRecordset(answer.m_lpDispatch)->RecordCount(), q.count);
    }
    // A fourth copy goes into the folder that was loaded from the file, and the count rises from 3
    // to 4.
    copyInto(target, 3);
    EXPECT_EQ(items.GetProperty(0x1).ToInt(), 4);
    session.InvokeHelper(RdoSession::kLogoff, CALL);
  }
  PstStore::CloseAll();
  const pelinor::pst::readback::Store read = pelinor::pst::readback::Read(file);
  ASSERT_TRUE(read.ok) << qPrintable(read.error);
  const auto* top = read.root.Sub(QStringLiteral("Top of Personal Folders"));
  ASSERT_TRUE(top && top->Sub(QStringLiteral("Target")));
  EXPECT_EQ(top->Sub(QStringLiteral("Target"))->messages.size(), 4u);
  pstformat::MessageStore engine;
  QString reason, detail;
  ASSERT_TRUE(engine.Open(file, &reason, &detail)) << qPrintable(reason + detail);
  const std::uint32_t folder = pelinor::test::EngineFolder(engine, pelinor::test::kEngineRootFolder,
                                                           {QStringLiteral("Top of Personal Folders"), QStringLiteral("Target")});
  const std::vector<std::uint32_t> ids = engine.FolderMessages(folder);
  ASSERT_EQ(ids.size(), 4u);
  // All four messages, three from the first session and one from the second, keep their subjects
  // and markers in order 0 to 3.
  for (int i = 0; i < 4; ++i) {
    const pstformat::Message message = engine.OpenMessage(ids[static_cast<std::size_t>(i)]);
    EXPECT_EQ(pstformat::PropertyString(message.Find(PR_SUBJECT)), QStringLiteral("Subject %1").arg(i));
    EXPECT_EQ(pelinor::test::EngineMarker(engine, message), QStringLiteral("marker '%1'").arg(i));
  }
}

TEST_F(MapiStandInTest, SavingPastThePstSizeLimitReportsTheStoreFullAndWritesNothing) {
  // Outlook's limit, set to 1 MB for this test.
  AppSettings outlook(QStringLiteral("Microsoft"), QStringLiteral("Outlook"));
  // The stored limit is 1, which the comment above reads as 1 MB. The store-full check below
  // depends on this value being read when the store is made.
  ASSERT_TRUE(outlook.WriteProfileInt(QStringLiteral("PST"), QStringLiteral("MaxLargeFileSize"), 1));
  const QString file = PathOf(QStringLiteral("capped.pst"));
  DispatchDriver session = NewSession();
  DispatchDriver store = session.InvokeObject(RdoSession::kCreatePstStore, CALL,
                                              {Variant(file), Variant(2), Variant("Capped"), Variant(QString()), Variant(0)});
  DispatchDriver folder = store.InvokeObject(RdoStore::kIPMRootFolder, GET).InvokeObject(0x12, GET).InvokeObject(
      0x4, CALL, {Variant(QStringLiteral("Target")), Variant("IPF.Note")});
  DispatchDriver items = folder.InvokeObject(0x11, GET);
  const auto save = [&](int i) {
    DispatchDriver source = SourceItem(QStringLiteral("Large %1").arg(i), QStringLiteral("<large%1@example.org>").arg(i), m_dir.path());
    DispatchDriver target = items.InvokeObject(0x4, CALL, {Variant(QStringLiteral("IPM.NOTE"))});
    source.InvokeHelper(RdoMail::kCopyTo, CALL, {Variant(target.m_lpDispatch)});
    // Each body is 150 × 1024 = 153600 characters of one letter: 'a' for item 0, 'b' for item 1,
    // 'c' for item 2. This is the field the engine later reads as PR_BODY.
    target.InvokeHelper(RdoMail::kFields, PUT, {Variant(0x1000001F), Variant(QString(150 * 1024, QLatin1Char('a' + i)))});
    // Returns the failure text of Save, or an empty string when the save succeeds.
    return FailureOf([&] { target.InvokeHelper(RdoMail::kSave, CALL); });
  };
  EXPECT_EQ(save(0), QString());
  EXPECT_EQ(save(1), QString());
  // Two large items fit under the limit, and the third would pass it, so its Save fails with
  // STORE_FULL.
  const QString full = save(2);
  EXPECT_TRUE(full.startsWith(QStringLiteral("Mail.Save: MAPI_E_STORE_FULL (0x8004060C): "))) << qPrintable(full);
  // The refused item is not counted: the folder still holds 2.
  EXPECT_EQ(items.GetProperty(0x1).ToInt(), 2);
  session.InvokeHelper(RdoSession::kLogoff, CALL);
  PstStore::CloseAll();
  outlook.WriteProfileInt(QStringLiteral("PST"), QStringLiteral("MaxLargeFileSize"), 0);  // the default again
  // The file stays within 1 << 20 = 1048576 bytes after the refused save.
  EXPECT_LE(QFileInfo(file).size(), 1 << 20);
  // The file holds the two items saved before, whole, and nothing of the third.
  const pelinor::pst::readback::Store read = pelinor::pst::readback::Read(file);
  ASSERT_TRUE(read.ok) << qPrintable(read.error);
  EXPECT_FALSE(read.corrupted);
  const auto* top = read.root.Sub(QStringLiteral("Top of Personal Folders"));
  ASSERT_TRUE(top && top->Sub(QStringLiteral("Target")));
  EXPECT_EQ(top->Sub(QStringLiteral("Target"))->messages.size(), 2u);
  pstformat::MessageStore engine;
  QString reason, detail;
  ASSERT_TRUE(engine.Open(file, &reason, &detail)) << qPrintable(reason + detail);
  const std::uint32_t target =
      pelinor::test::EngineFolder(engine, pelinor::test::kEngineRootFolder, {QStringLiteral("Top of Personal Folders"), QStringLiteral("Target")});
  const std::vector<std::uint32_t> ids = engine.FolderMessages(target);
  ASSERT_EQ(ids.size(), 2u);
  // Both stored bodies read back complete, 153600 characters of 'a' and of 'b', so the refused
  // save damaged neither.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(pstformat::PropertyString(engine.OpenMessage(ids[static_cast<std::size_t>(i)]).Find(PR_BODY)),
              QString(150 * 1024, QLatin1Char('a' + i)));
}

// ---- adding PST files: passwords, existing files, identity by path -----------------------------

TEST_F(MapiStandInTest, AddingPstFilesChecksPasswordsAndSharesOpenFiles) {
  DispatchDriver session = NewSession();
  const QString locked = PathOf(QStringLiteral("locked.pst"));
  // The store is created with a password. The cases below open the same file again through another
  // session's store list.
  ASSERT_TRUE(session.InvokeObject(RdoSession::kCreatePstStore, CALL,
                                   {Variant(locked), Variant(2), Variant("Locked"), Variant("secret"), Variant(0)}));
  // The session driver is temporary; only its store collection is kept and used from here on.
  DispatchDriver stores = NewSession().InvokeObject(RdoSession::kStores, GET);
  struct Case {
    const char* name;
    VariantList args;
    DISPID dispid;
    // An empty failure means the call must succeed. Otherwise the text only has to appear
    // somewhere in the failure.
    QString failure;  // "" = succeeds
  } cases[] = {
      {"add without password", {Variant(locked), Variant(2), Variant("x")}, 0x5, "Stores.AddPSTStore: MAPI_E_LOGON_FAILED (0x80040111)"},
      {"wrong password", {Variant(locked), Variant(2), Variant("x"), Variant("wrong"), Variant(1), Variant(2)}, 0x6002000E, "MAPI_E_LOGON_FAILED"},
      {"right password", {Variant(locked), Variant(2), Variant("x"), Variant("secret"), Variant(1), Variant(2)}, 0x6002000E, ""},
      {"ANSI format", {Variant(PathOf("ansi.pst")), Variant(1), Variant("x")}, 0x5, "MAPI_E_NO_SUPPORT (0x80040102)"},
      {"missing folder", {Variant(PathOf("no/such/dir.pst")), Variant(2), Variant("x")}, 0x5, "MAPI_E_NO_ACCESS"},
      {"missing file is made", {Variant(PathOf("new.pst")), Variant(2), Variant("New")}, 0x5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString failure = FailureOf([&] { stores.InvokeHelper(c.dispid, CALL, c.args); });
    if (c.failure.isEmpty()) {
      EXPECT_EQ(failure, QString());
    } else {
      EXPECT_TRUE(failure.contains(c.failure)) << qPrintable(failure);
    }
  }
  // Every logged call is checked, so a password must never appear among any call's recorded
  // arguments.
  for (const MapiCall& call : MapiStandInControl::Instance().Calls())
    EXPECT_FALSE(call.args.contains(QStringLiteral("secret"))) << "the call log holds a password";
  // Two cases succeeded, the right password and the new file, so the list holds 2 stores.
  EXPECT_EQ(stores.GetProperty(0x2).ToInt(), 2);
  // Index 2 is the store made from the missing file; index 3 does not exist.
  EXPECT_EQ(stores.InvokeObject(0x3, CALL, {Variant(2), Variant(272)}).GetProperty(RdoStore::kName).ToString(), QStringLiteral("New"));
  EXPECT_TRUE(FailureOf([&] { stores.InvokeObject(0x3, CALL, {Variant(3), Variant(16)}); }).contains("MAPI_E_NOT_FOUND"));

  // An existing file is opened and added to, never replaced: a file that is no PST is refused,
  // an Outlook-made Unicode PST keeps its folders and takes a new one.
  const QString foreign = PathOf(QStringLiteral("foreign.pst"));
  // Opening for writing leaves a zero-byte file. It must be refused as corrupt and stay at zero
  // bytes, so nothing was written into it.
  QFile(foreign).open(QIODevice::WriteOnly);
  EXPECT_TRUE(FailureOf([&] { stores.InvokeHelper(0x5, CALL, {Variant(foreign), Variant(2), Variant("x")}); })
                  .contains("MAPI_E_CORRUPT_DATA"));
  EXPECT_EQ(QFileInfo(foreign).size(), 0);
  // A PST that may not be written is refused for that, not called damaged.
  const QString readOnly = pelinor::test::CopyFixtureToTemp(QStringLiteral("pstsdk-sample1.pst"));
  ASSERT_FALSE(readOnly.isEmpty());
  // Read permission is left for everyone and write permission for no one.
  ASSERT_TRUE(QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
  {
    const pelinor::test::WithoutFileOverride asUser;  // as root, file modes would not hold
    const auto readAll = [](const QString& path) {
      QFile file(path);
      return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray before = readAll(readOnly);
    const QString refused = FailureOf([&] { stores.InvokeHelper(0x5, CALL, {Variant(readOnly), Variant(2), Variant("x")}); });
    EXPECT_TRUE(refused.contains("MAPI_E_NO_ACCESS")) << qPrintable(refused);
    EXPECT_TRUE(refused.contains("cannot be written: Permission denied")) << qPrintable(refused);
    // The refused open must leave every byte of the file as it was.
    EXPECT_EQ(readAll(readOnly), before);
  }
  const QString outlookMade = pelinor::test::CopyFixtureToTemp(QStringLiteral("pstsdk-sample1.pst"));
  ASSERT_FALSE(outlookMade.isEmpty());
  std::map<QString, int> countsBefore;
  {
    pstformat::MessageStore engine;
    QString reason, detail;
    ASSERT_TRUE(engine.Open(outlookMade, &reason, &detail)) << qPrintable(reason + detail);
    countsBefore = pelinor::test::EngineMessageCounts(engine);
  }
  {
    DispatchDriver opened = stores.InvokeObject(0x5, CALL, {Variant(outlookMade), Variant(2), Variant("ignored")});
    DispatchDriver openedTop = opened.InvokeObject(RdoStore::kIPMRootFolder, GET);
    DispatchDriver openedFolders = openedTop.InvokeObject(0x12, GET);
    const int before = openedFolders.GetProperty(0x1).ToInt();
    EXPECT_GE(before, 1);
    DispatchDriver added = openedFolders.InvokeObject(0x4, CALL, {Variant(QStringLiteral("Added")), Variant("IPF.Note")});
    // The new folder raises the folder count by exactly one.
    EXPECT_EQ(openedFolders.GetProperty(0x1).ToInt(), before + 1);
    SourceItem(QStringLiteral("Appended"), QStringLiteral("<appended@example.org>"), m_dir.path())
        .InvokeHelper(RdoMail::kCopyTo, CALL, {Variant(added.m_lpDispatch)});
    opened.InvokeHelper(RdoStore::kRemove, CALL);
    // The top folder's name is read after Remove and gives the prefix of the counting key for the
    // added folder.
    const QString topName = openedTop.GetProperty(0x0).ToString();
    // Every message the file held is still there, and the appended one with them.
    pstformat::MessageStore engine;
    QString reason, detail;
    ASSERT_TRUE(engine.Open(outlookMade, &reason, &detail)) << qPrintable(reason + detail);
    std::map<QString, int> countsAfter = pelinor::test::EngineMessageCounts(engine);
    // The added folder holds the one appended message. Once that entry is erased, every other
    // folder must show its old count.
    EXPECT_EQ(countsAfter[topName + QStringLiteral(" > Added")], 1);
    countsAfter.erase(topName + QStringLiteral(" > Added"));
    EXPECT_EQ(countsAfter, countsBefore);
    int total = 0;
    for (const auto& [path, count] : countsBefore) total += count;
    // The fixture must have held messages, or the equal counts would prove nothing.
    EXPECT_GT(total, 0);
    const pelinor::pst::readback::Store read = pelinor::pst::readback::Read(outlookMade);
    ASSERT_TRUE(read.ok) << qPrintable(read.error);
    EXPECT_FALSE(read.corrupted);
  }
  // A deleted file is made anew, never the old open writer handed back.
  const QString temp = PathOf(QStringLiteral("again.pst"));
  DispatchDriver first = stores.InvokeObject(0x5, CALL, {Variant(temp), Variant(2), Variant("First")});
  first.InvokeHelper(RdoStore::kRemove, CALL);
  first.ReleaseDispatch();
  ASSERT_TRUE(QFile::remove(temp));
  EXPECT_EQ(stores.InvokeObject(0x5, CALL, {Variant(temp), Variant(2), Variant("Second")}).GetProperty(RdoStore::kName).ToString(),
            QStringLiteral("Second"));

  // Store identifiers are stable texts that reopen the store.
  DispatchDriver byId = stores.InvokeObject(0x3, CALL, {Variant(2), Variant(16)});
  const QString id = byId.GetProperty(RdoStore::kEntryID).ToString();
  // Entry ids are upper-case hex, and the lower-case form opens the same store.
  EXPECT_EQ(id, id.toUpper());
  EXPECT_EQ(session.InvokeObject(RdoSession::kGetStoreFromID, CALL, {Variant(id.toLower()), Variant(16)}).GetProperty(RdoStore::kName).ToString(),
            QStringLiteral("New"));
  // "0g" holds a character that is not hex and is refused as invalid.
  EXPECT_TRUE(FailureOf([&] { session.InvokeHelper(RdoSession::kGetStoreFromID, CALL, {Variant("0g"), Variant(16)}); }).contains("MAPI_E_INVALID_ENTRYID"));
  // A well-formed id for a file that does not exist gives NOT_FOUND, not an invalid-id failure.
  const QString goneId = HexText(StoreEntryId(StoreIdKind::PstFile, PathOf("gone.pst")));
  EXPECT_TRUE(FailureOf([&] { session.InvokeHelper(RdoSession::kGetStoreFromID, CALL, {Variant(goneId), Variant(16)}); }).contains("MAPI_E_NOT_FOUND"));
}

// ---- profiles: the profile manager, the session's profiles and the logon -------------------------

TEST_F(MapiStandInTest, ProfilesMadeByTheProfileManagerLogOn) {
  RegisterMapiClasses();
  DispatchDriver profiles;
  ASSERT_TRUE(profiles.CreateDispatch(QStringLiteral("ProfMan.Profiles")));
  // SetUp removed the registry file, so no profile exists yet.
  EXPECT_EQ(profiles.GetProperty(0x1).ToInt(), 0);
  DispatchDriver profile = profiles.InvokeObject(0x3, CALL, {Variant("Temp Profile"), Variant(false), Variant(false), Variant(0)});
  EXPECT_EQ(profile.GetProperty(0x1).ToString(), QStringLiteral("Temp Profile"));
  // Profile names collide regardless of case, so this second Add is refused with NO_ACCESS.
  EXPECT_TRUE(FailureOf([&] { profiles.InvokeHelper(0x3, CALL, {Variant("temp profile"), Variant(false), Variant(false), Variant(0)}); })
                  .startsWith("Profiles.Add: MAPI_E_NO_ACCESS"));
  DispatchDriver services = profile.InvokeObject(0x5, GET);
  // Of the two service names tried, only "MSPST MS" is accepted; "MSEMS" gives NOT_FOUND.
  EXPECT_TRUE(FailureOf([&] { services.InvokeHelper(0x3, CALL, {Variant("MSEMS"), Variant("x"), Variant(false), Variant(0)}); }).contains("MAPI_E_NOT_FOUND"));
  DispatchDriver service = services.InvokeObject(0x3, CALL, {Variant("MSPST MS"), Variant("Personal Folders"), Variant(false), Variant(0)});
  DispatchDriver emptyBag;
  ASSERT_TRUE(emptyBag.CreateDispatch(QStringLiteral("ProfMan.PropertyBag")));
  // Configuring with a bag that holds no properties gives UNCONFIGURED.
  EXPECT_TRUE(FailureOf([&] { service.InvokeHelper(0x7, CALL, {Variant(0), Variant(0), Variant(emptyBag.m_lpDispatch)}); })
                  .contains("MAPI_E_UNCONFIGURED (0x8004011C)"));
  DispatchDriver bag;
  // The bag is created from its class id text instead of its name; the calls below use it like the
  // named bag.
  ASSERT_TRUE(bag.CreateDispatch(QStringLiteral("{FC583D50-A2F5-4656-8B1D-360488B183D3}")));
  const QString pst = PathOf(QStringLiteral("SDravik.pst"));
  bag.InvokeHelper(0x3, CALL, {Variant(0x6700001E), Variant(QStringLiteral("wrong"))});
  bag.InvokeHelper(0x3, CALL, {Variant(0x6700001E), Variant(pst)});  // a repeated tag replaces
  // This property becomes the store's display name, as the check after the logon shows.
  bag.InvokeHelper(0x3, CALL, {Variant(0x3001001E), Variant(QStringLiteral("Persönlich"))});
  service.InvokeHelper(0x7, CALL, {Variant(0), Variant(0), Variant(bag.m_lpDispatch)});
  // Configuring only records the path; the PST file appears at the first logon.
  EXPECT_FALSE(QFile::exists(pst));  // made at the first logon
  // The registry file must give no read permission to group or others.
  EXPECT_EQ(QFile(ProfileRegistry::FilePath()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);

  DispatchDriver session = NewSession();
  DispatchDriver sessionProfiles = session.InvokeObject(RdoSession::kProfiles, GET);
  // The session sees the one profile the manager wrote, both as entry 1 and as the default.
  EXPECT_EQ(sessionProfiles.GetProperty(0x60020000).ToInt(), 1);
  EXPECT_EQ(sessionProfiles.InvokeHelper(0x60020002, CALL, {Variant(1)}).ToString(), QStringLiteral("Temp Profile"));
  EXPECT_EQ(sessionProfiles.GetProperty(0x60020004).ToString(), QStringLiteral("Temp Profile"));
  // The name is matched after trimming and regardless of case, so " TEMP profile " logs on to
  // "Temp Profile".
  session.InvokeHelper(RdoSession::kLogon, CALL, {Variant(" TEMP profile "), Variant(""), Variant(1), Variant(1), Variant(0), Variant(1)});
  EXPECT_TRUE(session.GetProperty(RdoSession::kLoggedOn).ToBool());
  EXPECT_TRUE(QFile::exists(pst));
  DispatchDriver stores = session.InvokeObject(RdoSession::kStores, GET);
  EXPECT_EQ(stores.GetProperty(0x2).ToInt(), 1);
  EXPECT_EQ(stores.InvokeObject(0x4, GET).GetProperty(RdoStore::kName).ToString(), QStringLiteral("Persönlich"));
  DispatchDriver user = session.InvokeObject(RdoSession::kCurrentUser, GET);
  // The current user exists after the logon, but the checked property is empty.
  EXPECT_EQ(user.GetProperty(0x7).ToString(), QString());
  EXPECT_EQ(session.InvokeObject(RdoSession::kGetDefaultFolder, CALL, {Variant(6)}).GetProperty(0x0).ToString(),
            QStringLiteral("Inbox"));

  // The profile is deleted while the session still works on its store.
  profile.InvokeHelper(0x3, CALL);
  EXPECT_TRUE(FailureOf([&] { profile.InvokeHelper(0x3, CALL); }).startsWith("Profile.Delete: MAPI_E_NOT_FOUND"));
  EXPECT_EQ(stores.GetProperty(0x2).ToInt(), 1);
  session.InvokeHelper(RdoSession::kLogoff, CALL);
  EXPECT_FALSE(session.GetProperty(RdoSession::kLoggedOn).ToBool());
  EXPECT_EQ(stores.GetProperty(0x2).ToInt(), 0);
  // After the deletion there is no profile at index 1 anymore.
  EXPECT_TRUE(FailureOf([&] { profiles.InvokeHelper(0x4, CALL, {Variant(1)}); }).contains("MAPI_E_NOT_FOUND"));
}

TEST_F(MapiStandInTest, ConcurrentProfileWritersLoseNoProfile) {
  RegisterMapiClasses();
  std::vector<std::thread> threads;
  // Four threads each add ten profiles, all named P<thread>-<index>, so all 40 names are distinct.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      DispatchDriver profiles;
      profiles.CreateDispatch(QStringLiteral("ProfMan.Profiles"));
      for (int i = 0; i < 10; ++i)
        profiles.InvokeHelper(0x3, CALL, {Variant(QStringLiteral("P%1-%2").arg(t).arg(i)), Variant(false), Variant(false), Variant(0)});
    });
  for (std::thread& t : threads) t.join();
  // All 4 × 10 = 40 profiles must be in the registry, so no thread's write replaced another's.
  EXPECT_EQ(ProfileRegistry::Read().profiles.size(), 40u);
}

// ---- items alone: message files, entry identifiers, the address book -----------------------------

TEST_F(MapiStandInTest, StandAloneItemsAndTheAddressBook) {
  DispatchDriver session = NewSession();
  const QString msg = PathOf(QStringLiteral("item.msg"));
  QString error;
  // Writes SourceMessage as a Unicode message file; the first case opens it without a failure.
  ASSERT_TRUE(MsgFileWriter::Write(SourceMessage(QStringLiteral("From a file"), "<f@x>"), msg, MsgFileWriter::Format::Unicode, &error))
      << qPrintable(error);
  QFile garbage(PathOf(QStringLiteral("garbage.msg")));
  garbage.open(QIODevice::WriteOnly);
  garbage.write(QByteArray::fromHex("D0CF11E0A1B11AE1") + QByteArray(100, 'x'));
  garbage.close();
  struct Case {
    QString path;
    QString failure;
  } files[] = {{msg, ""},
               {PathOf("missing.msg"), "Session.GetMessageFromMsgFile: MAPI_E_NOT_FOUND (0x8004010F)"},
               {garbage.fileName(), "MAPI_E_CORRUPT_DATA (0x8004011B)"}};
  for (const Case& c : files) {
    SCOPED_TRACE(qPrintable(c.path));
    const QString failure = FailureOf([&] { session.InvokeHelper(RdoSession::kGetMessageFromMsgFile, CALL, {Variant(c.path), Variant(false)}); });
    // An expected failure may be the full text at the start or only a fragment somewhere within
    // it.
    EXPECT_TRUE(c.failure.isEmpty() ? failure.isEmpty() : failure.startsWith(c.failure) || failure.contains(c.failure)) << qPrintable(failure);
  }
  // Internet messages are told apart by their content, whatever their names; text without
  // headers and binary data are no messages.
  const auto writeFile = [&](const QString& name, const QByteArray& bytes) {
    QFile file(PathOf(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
  };
  const QString eml = writeFile(QStringLiteral("mail.msg"),
      "From: Carol <carol@example.org>\r\nTo: Dan <dan@example.org>, eve@example.org\r\nCc: fay@example.org\r\n"
      "Subject: =?utf-8?B?R3LDvMOfZQ==?=\r\nDate: Tue, 01 Dec 2026 10:00:00 +0000\r\nMessage-ID: <eml-1@example.org>\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b1\r\n\r\n"
      "--b1\r\nContent-Type: multipart/alternative; boundary=b2\r\n\r\n"
      "--b2\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nHall=F6chen\r\n"
      "--b2\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Hallo</p>\r\n--b2--\r\n"
      "--b1\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"data.bin\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nAAECAw==\r\n"
      "--b1\r\nContent-Type: message/rfc822\r\n\r\nSubject: Inner\r\nFrom: x@example.org\r\n\r\nInner body\r\n--b1--\r\n");
  // Plain words without headers and raw binary bytes are both refused as corrupt, despite the .eml
  // names.
  for (const auto& [name, bytes] : {std::pair{QStringLiteral("words.eml"), QByteArray("just some words\n")},
                                    std::pair{QStringLiteral("binary.eml"), QByteArray("\x01\x02\xFF\xFE\x00\x10", 6)}}) {
    const QString path = writeFile(name, bytes);
    EXPECT_TRUE(FailureOf([&] { session.InvokeHelper(RdoSession::kGetMessageFromMsgFile, CALL, {Variant(path), Variant(false)}); })
                    .contains("MAPI_E_CORRUPT_DATA")) << qPrintable(name);
  }
  DispatchDriver mime = session.InvokeObject(RdoSession::kGetMessageFromMsgFile, CALL, {Variant(eml), Variant(false)});
  EXPECT_EQ(mime.InvokeHelper(RdoMail::kFields, GET, {Variant(0x0037001F)}).ToString(), QStringLiteral("Grüße"));
  // The plain-text part is quoted-printable in ISO-8859-1. The result is trimmed because the
  // decoded part ends with a line break.
  EXPECT_EQ(mime.InvokeHelper(RdoMail::kFields, GET, {Variant(0x1000001F)}).ToString().trimmed(), QStringLiteral("Hallöchen"));
  EXPECT_EQ(mime.InvokeHelper(RdoMail::kFields, GET, {Variant(0x1035001F)}).ToString(), QStringLiteral("<eml-1@example.org>"));
  EXPECT_EQ(mime.GetProperty(RdoMail::kSenderName).ToString(), QStringLiteral("Carol"));
  // Two To addresses and one Cc give 3 recipients.
  EXPECT_EQ(mime.InvokeObject(RdoMail::kRecipients, GET).GetProperty(0x50).ToInt(), 3);
  // The cast requires the returned dispatch to be an RdoMail; the message it exposes is inspected
  // directly.
  const MapiMessage& read = static_cast<RdoMail*>(mime.m_lpDispatch)->Message();
  ASSERT_EQ(read.attachments.size(), 2u);
  // The base64 part decodes to four bytes, and the message/rfc822 part becomes the embedded second
  // attachment.
  EXPECT_EQ(read.attachments[0].props.Bytes(PR_ATTACH_DATA), QByteArray("\x00\x01\x02\x03", 4));
  EXPECT_EQ(read.attachments[0].props.Text(PR_ATTACH_LONG_FILENAME), QStringLiteral("data.bin"));
  ASSERT_TRUE(read.attachments[1].embedded);
  EXPECT_EQ(read.attachments[1].embedded->props.Text(PR_SUBJECT), QStringLiteral("Inner"));

  DispatchDriver item = session.InvokeObject(RdoSession::kGetMessageFromMsgFile, CALL, {Variant(msg), Variant(false)});
  EXPECT_EQ(item.InvokeHelper(RdoMail::kFields, GET, {Variant(0x0037001F)}).ToString(), QStringLiteral("From a file"));
  // The item's Session property returns the very session object that opened it.
  EXPECT_EQ(item.InvokeObject(RdoMail::kSession, GET).m_lpDispatch, session.m_lpDispatch);
  // An item opened from a file has no folder, and Save on it is refused with NO_SUPPORT.
  EXPECT_TRUE(FailureOf([&] { item.InvokeHelper(RdoMail::kSave, CALL); }).contains("MAPI_E_NO_SUPPORT"));

  // Sender fields and their entry identifiers.
  item.SetProperty(RdoMail::kSenderName, Variant("Bob"));
  item.SetProperty(RdoMail::kSenderEmailType, Variant("SMTP"));
  item.SetProperty(RdoMail::kSentOnBehalfOfEmailAddress, Variant("bob@example.org"));
  EXPECT_EQ(item.GetProperty(RdoMail::kSenderName).ToString(), QStringLiteral("Bob"));
  EXPECT_EQ(item.GetProperty(RdoMail::kSentOnBehalfOfEmailAddress).ToString(), QStringLiteral("bob@example.org"));
  DispatchDriver book = item.InvokeObject(RdoMail::kSession, GET).InvokeObject(RdoSession::kAddressBook, GET);
  // 0x6003000A builds an entry id from a name, an address type and an address. Only its fixed
  // leading hex is checked here, and it differs between SMTP and EX addresses.
  const QString oneOff = book.InvokeHelper(0x6003000A, CALL, {Variant("Bob"), Variant("SMTP"), Variant("bob@example.org"), Variant(false), Variant(true)}).ToString();
  EXPECT_TRUE(oneOff.startsWith(QStringLiteral("00000000812B1FA4BEA310199D6E00DD010F5402")));
  // The id is set as lower-case hex and is stored as bytes, the same bytes HexBytes gives for the
  // upper-case text.
  item.SetProperty(RdoMail::kSenderEntryID, Variant(oneOff.toLower()));
  EXPECT_EQ(item.InvokeHelper(RdoMail::kFields, GET, {Variant(0x0C190102)}).ToBytes(), *HexBytes(oneOff));
  // The three-character text "abc" is refused as a sender entry id.
  EXPECT_TRUE(FailureOf([&] { item.SetProperty(RdoMail::kSenderEntryID, Variant("abc")); }).contains("MAPI_E_INVALID_PARAMETER"));
  const QString ex = book.InvokeHelper(0x6003000A, CALL, {Variant("Bob"), Variant("EX"), Variant("/o=Org/cn=bob"), Variant(false), Variant(true)}).ToString();
  EXPECT_TRUE(ex.startsWith(QStringLiteral("00000000DCA740C8C042101AB4B908002B2FE182")));
  // An address of only a space is refused.
  EXPECT_TRUE(FailureOf([&] { book.InvokeHelper(0x6003000A, CALL, {Variant("x"), Variant("SMTP"), Variant(" "), Variant(false), Variant(true)}); })
                  .contains("MAPI_E_INVALID_PARAMETER"));
  // Resolving the address finds no entries in the address book.
  EXPECT_EQ(book.InvokeObject(0x6003000b, CALL, {Variant("bob@example.org")}).GetProperty(0x1).ToInt(), 0);
  EXPECT_TRUE(FailureOf([&] { item.InvokeHelper(RdoMail::kGetIDsFromNames, CALL, {Variant("not a guid"), Variant("TarvoxID")}); })
                  .contains("MAPI_E_INVALID_PARAMETER"));
  // This tag is refused when written through Fields.
  EXPECT_TRUE(FailureOf([&] { item.InvokeHelper(RdoMail::kFields, PUT, {Variant(static_cast<int>(0xFFF0001F)), Variant("x")}); })
                  .contains("MAPI_E_INVALID_PARAMETER"));
  EXPECT_TRUE(FailureOf([&] { item.InvokeHelper(RdoMail::kImport, CALL, {Variant(PathOf("none.msg")), Variant(9)}); }).contains("MAPI_E_NOT_FOUND"));
  // Import with 1024 reads the Internet message into the existing item and replaces its subject.
  item.InvokeHelper(RdoMail::kImport, CALL, {Variant(eml), Variant(1024)});
  EXPECT_EQ(item.InvokeHelper(RdoMail::kFields, GET, {Variant(0x0037001F)}).ToString(), QStringLiteral("Grüße"));
  // The same file imported with 9 is refused with NO_SUPPORT, while the message file imported with
  // 3 succeeds.
  EXPECT_TRUE(FailureOf([&] { item.InvokeHelper(RdoMail::kImport, CALL, {Variant(eml), Variant(9)}); }).contains("MAPI_E_NO_SUPPORT"));
  item.InvokeHelper(RdoMail::kImport, CALL, {Variant(msg), Variant(3)});
  // CopyTo accepts neither an item nor a folder here: passing the address book gives the
  // type-mismatch status text.
  EXPECT_TRUE(FailureOf([&] { item.InvokeHelper(RdoMail::kCopyTo, CALL, {Variant(book.m_lpDispatch)}); }) == StatusCodeText(DISP_E_TYPEMISMATCH));
}

}  // namespace
